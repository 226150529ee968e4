// The S3C44B0X I/O ports A to G with the board's wiring: LEDs on PE4..PE7 (low = lit), the
// beeper on PE3 (high = sounding), four keys on PG4..PG7 (pressed = low), the Ethernet
// controller's reset line on PC14.
#pragma once
#include <cstdint>
#include <functional>

#include "sim/device.h"
#include "sim/register_bank.h"

namespace sim {

class Ports : public Device {
   public:
    Ports();
    std::string_view name() const override { return "ports"; }
    uint32_t read(uint32_t offset, unsigned width) override;
    // Reads change nothing.
    void repeat_reads(uint32_t, unsigned, uint64_t) override {}
    void write(uint32_t offset, unsigned width, uint32_t value) override;
    void reset();

    // Board keys 1..4 are PG4..PG7.
    void set_key(int key, bool pressed);
    bool key_pressed(int key) const;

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
    RegisterBank regs_;
    uint32_t key_levels_ = 0xff;  // PG0..PG7 input levels, pulled up
    std::function<void()> listener_;
};

}  // namespace sim
