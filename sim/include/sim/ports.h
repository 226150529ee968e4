// The S3C44B0X I/O ports A to G with the board's wiring: LEDs on PE4..PE7 (low = lit), the
// beeper on PE3 (high = sounding), four keys on PG4..PG7 (pressed = low, each with a pull-up),
// the Ethernet controller's interrupt output on PG3 (high = request), the Ethernet
// controller's reset line on PC14. PG0..PG2 are not connected and read high.
//
// External interrupts: a port G pin set to its EINT function (PCONG field 11) signals EINT0..7
// as EXTINT selects for it: low level (000), high level (001), falling edge (01x), rising
// edge (10x) or both edges (11x). EINT0..3 request their own sources; EINT4..7 set their bit
// in EXTINTPND (cleared by writing 1) and share the EINT4567 source while a bit is set. A
// level-triggered pin requests for as long as the level holds.
#pragma once
#include <cstdint>
#include <functional>

#include "sim/interrupt_controller.h"
#include "sim/register_table.h"

namespace sim {

class Ports : public Device {
   public:
    explicit Ports(InterruptController& interrupts);
    std::string_view name() const override { return "ports"; }
    uint32_t read(uint32_t offset, unsigned width) override;
    // Reads change nothing.
    void repeat_reads(uint32_t, unsigned, uint64_t) override {}
    void write(uint32_t offset, unsigned width, uint32_t value) override;
    void reset();

    // Board keys 1..4 are PG4..PG7.
    void set_key(int key, bool pressed);
    bool key_pressed(int key) const;
    // The Ethernet controller's interrupt output, on PG3.
    void set_nic_interrupt(bool high);

    // Bit i set: the LED of status bit i is lit (status bit 0 = PE7 ... bit 3 = PE4).
    unsigned leds() const;
    bool beeper() const;
    // Level driven on PC14 (the Ethernet controller's reset input): high only when the pin is
    // an output and its latch bit is 1.
    bool pc14_high() const;

    // Called after every write to a port register (LEDs, beeper and PC14 observers).
    void set_change_listener(std::function<void()> listener) { listener_ = std::move(listener); }

    uint32_t reg(uint32_t offset) const { return regs_.get(offset); }

   private:
    static const Register<Ports> kRegisters[];

    uint32_t read_port_g();
    void on_write(uint32_t) { update_eint(); }
    void update_eint();

    InterruptController& interrupts_;
    RegisterFile<Ports> regs_;
    uint32_t pin_levels_ = 0xf7;   // PG0..PG7 as driven from outside
    uint32_t last_levels_ = 0xf7;  // as the edge detectors last saw them
    std::function<void()> listener_;
};

}  // namespace sim
