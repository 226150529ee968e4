/*
 * Models a block of I/O port registers and the external interrupts on port G. Keys and the network
 * chip change pin_levels_, and update_eint() compares these with last_levels_ under the PCONG and
 * EXTINT settings to drive the interrupt controller. In the other direction, the LEDs, the beeper
 * and pin PC14 are decoded from the registers on request, and a listener is called after register
 * writes and a reset.
 */
#include "sim/ports.h"

namespace sim {
namespace {

constexpr uint32_t kPconC = 0x10;
constexpr uint32_t kPdatC = 0x14;
constexpr uint32_t kPdatE = 0x2c;
constexpr uint32_t kPconG = 0x40;
constexpr uint32_t kPdatG = 0x44;
constexpr uint32_t kExtInt = 0x50;
constexpr uint32_t kExtIntPnd = 0x54;

constexpr uint32_t kNicPin = 1u << 3;

}  // namespace

const Register<Ports> Ports::kRegisters[] = {
    {0x00, "PCONA", 0x3ff, 0x3ff},
    {0x04, "PDATA", 0x000, 0x3ff},
    {0x08, "PCONB", 0x7ff, 0x7ff},
    {0x0c, "PDATB", 0x000, 0x7ff},
    {0x10, "PCONC", 0x0, 0xffffffff},
    {0x14, "PDATC", 0x0, 0xffff},
    {0x18, "PUPC", 0x0, 0xffff},
    {0x1c, "PCOND", 0x0, 0xffff},
    {0x20, "PDATD", 0x0, 0xff},
    {0x24, "PUPD", 0x0, 0xff},
    {0x28, "PCONE", 0x0, 0x3ffff},
    {0x2c, "PDATE", 0x0, 0x1ff},
    {0x30, "PUPE", 0x0, 0xff},
    {0x34, "PCONF", 0x0, 0x3fffff},
    {0x38, "PDATF", 0x0, 0x1ff},
    {0x3c, "PUPF", 0x0, 0x1ff},
    {0x40, "PCONG", 0x0, 0xffff, 0, nullptr, &Ports::on_write},
    {0x44, "PDATG", 0x0, 0xff, 0, &Ports::read_port_g},
    {0x48, "PUPG", 0x0, 0xff},
    {0x4c, "SPUCR", 0x4, 0x7},
    {0x50, "EXTINT", 0x0, 0x77777777, 0, nullptr, &Ports::on_write},
    {0x54, "EXTINTPND", 0x0, 0, 0xf, nullptr, &Ports::on_write},
};

Ports::Ports(InterruptController& interrupts) : interrupts_(interrupts), regs_(*this, kRegisters) {}

void Ports::reset() {
    regs_.reset();
    // Levels held across the reset become the reference, so they don't look like edges afterwards.
    last_levels_ = pin_levels_;
    update_eint();
    if (listener_)
        listener_();
}

// Pins configured as outputs (control field 01) read their latch, all others the pin.
uint32_t Ports::read_port_g() {
    const uint32_t pcon = regs_.get(kPconG);
    const uint32_t latch = regs_.get(kPdatG);
    uint32_t value = 0;
    for (int pin = 0; pin < 8; ++pin) {
        const bool output = ((pcon >> (2 * pin)) & 3) == 1;
        const uint32_t bit = output ? (latch >> pin) & 1 : (pin_levels_ >> pin) & 1;
        value |= bit << pin;
    }
    return value;
}

void Ports::update_eint() {
    const uint32_t pcon = regs_.get(kPconG);
    const uint32_t mode = regs_.get(kExtInt);
    uint32_t& pnd = regs_.at(kExtIntPnd);
    for (unsigned pin = 0; pin < 8; ++pin) {
        const bool now = (pin_levels_ >> pin) & 1;
        const bool before = (last_levels_ >> pin) & 1;
        const bool eint = ((pcon >> (2 * pin)) & 3) == 3;
        // Mode 0 is active on a low level and 1 on a high one; 2 and 3 take the falling edge, 4
        // and 5 the rising edge, 6 and 7 both. A key press pulls its pin low, so mode 2 reports
        // the press and mode 4 the release.
        const unsigned m = (mode >> (4 * pin)) & 7;
        const bool level = m < 2;
        const bool active =
            level ? now == (m == 1) : (now != before) && ((m >= 6) || (now == (m >= 4)));
        if (pin < 4) {
            const unsigned source = kIrqEint0 - pin;
            interrupts_.set_level(source, eint && level && active);
            if (eint && !level && active)
                interrupts_.raise(source);
        } else if (eint && active) {
            // Pins 4 to 7 share one interrupt source, so the pending bit records which pin it was:
            // pin 6 sets bit 2. This code doesn't clear the bit when the pin goes back.
            pnd |= 1u << (pin - 4);
        }
    }
    // Updated last, so an edge counts once; a later call with unchanged pins finds none.
    last_levels_ = pin_levels_;
    interrupts_.set_level(kIrqEint4567, (pnd & 0xf) != 0);
}

uint32_t Ports::read(uint32_t offset, unsigned /*width*/) {
    return regs_.read(offset);
}

void Ports::write(uint32_t offset, unsigned /*width*/, uint32_t value) {
    regs_.write(offset, value);
    if (listener_)
        listener_();
}

void Ports::set_key(int key, bool pressed) {
    if (key < 1 || key > 4)
        return;
    // Keys 1 to 4 sit on pins 4 to 7 and are active low.
    const uint32_t bit = 1u << (3 + key);
    pin_levels_ = pressed ? (pin_levels_ & ~bit) : (pin_levels_ | bit);
    update_eint();
}

void Ports::set_nic_interrupt(bool high) {
    const uint32_t levels = high ? (pin_levels_ | kNicPin) : (pin_levels_ & ~kNicPin);
    if (levels == pin_levels_)
        return;
    pin_levels_ = levels;
    update_eint();
}

bool Ports::key_pressed(int key) const {
    if (key < 1 || key > 4)
        return false;
    return !((pin_levels_ >> (3 + key)) & 1);
}

// The LEDs are active low and in reverse order, pin 7 being status bit 0: PDATE 0x70 gives 1, and
// its reset value 0 lights all four.
unsigned Ports::leds() const {
    const uint32_t e = regs_.get(kPdatE);
    unsigned lit = 0;
    for (unsigned status_bit = 0; status_bit < 4; ++status_bit) {
        const unsigned pin = 7 - status_bit;
        if (!((e >> pin) & 1))
            lit |= 1u << status_bit;
    }
    return lit;
}

bool Ports::beeper() const {
    return (regs_.get(kPdatE) >> 3) & 1;
}

bool Ports::pc14_high() const {
    // The pin counts as high only when its control field is 01 (output); otherwise the latch is
    // ignored.
    const bool output = ((regs_.get(kPconC) >> 28) & 3) == 1;
    return output && ((regs_.get(kPdatC) >> 14) & 1);
}

}  // namespace sim
