#include "sim/ports.h"

#include <array>

namespace sim {
namespace {

constexpr std::array<RegisterInfo, 22> kRegisters{{
    {0x00, "PCONA", 0x3ff},   {0x04, "PDATA", 0x000}, {0x08, "PCONB", 0x7ff},
    {0x0c, "PDATB", 0x000},   {0x10, "PCONC", 0x0},   {0x14, "PDATC", 0x0},
    {0x18, "PUPC", 0x0},      {0x1c, "PCOND", 0x0},   {0x20, "PDATD", 0x0},
    {0x24, "PUPD", 0x0},      {0x28, "PCONE", 0x0},   {0x2c, "PDATE", 0x0},
    {0x30, "PUPE", 0x0},      {0x34, "PCONF", 0x0},   {0x38, "PDATF", 0x0},
    {0x3c, "PUPF", 0x0},      {0x40, "PCONG", 0x0},   {0x44, "PDATG", 0x0},
    {0x48, "PUPG", 0x0},      {0x4c, "SPUCR", 0x4},   {0x50, "EXTINT", 0x0},
    {0x54, "EXTINTPND", 0x0},
}};

constexpr uint32_t kPconG = 0x40;
constexpr uint32_t kPdatG = 0x44;
constexpr uint32_t kPdatE = 0x2c;
constexpr uint32_t kPconC = 0x10;
constexpr uint32_t kPdatC = 0x14;

}  // namespace

Ports::Ports() : regs_(kRegisters) {}

void Ports::reset() {
    regs_.reset();
    if (listener_)
        listener_();
}

uint32_t Ports::read(uint32_t offset, unsigned /*width*/) {
    if (offset == kPdatG) {
        // Pins configured as outputs (control field 01) read their latch, all others the pin.
        const uint32_t pcon = regs_.get(kPconG);
        const uint32_t latch = regs_.get(kPdatG);
        uint32_t value = 0;
        for (int pin = 0; pin < 8; ++pin) {
            const bool output = ((pcon >> (2 * pin)) & 3) == 1;
            const uint32_t bit = output ? (latch >> pin) & 1 : (key_levels_ >> pin) & 1;
            value |= bit << pin;
        }
        return value;
    }
    return regs_.get(offset);
}

void Ports::write(uint32_t offset, unsigned /*width*/, uint32_t value) {
    if (offset == 0x54) {
        regs_.set(offset, regs_.get(offset) & ~value);  // write 1 to clear
    } else {
        regs_.set(offset, value);
    }
    if (listener_)
        listener_();
}

void Ports::set_key(int key, bool pressed) {
    if (key < 1 || key > 4)
        return;
    const uint32_t bit = 1u << (3 + key);
    key_levels_ = pressed ? (key_levels_ & ~bit) : (key_levels_ | bit);
}

bool Ports::key_pressed(int key) const {
    if (key < 1 || key > 4)
        return false;
    return !((key_levels_ >> (3 + key)) & 1);
}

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
    const bool output = ((regs_.get(kPconC) >> 28) & 3) == 1;
    return output && ((regs_.get(kPdatC) >> 14) & 1);
}

}  // namespace sim
