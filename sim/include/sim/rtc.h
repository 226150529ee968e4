// The real-time clock's BCD registers.
// (First cut: registers hold what was written. Running time comes with the clock work.)
#pragma once
#include <array>
#include <cstdint>

#include "sim/clock.h"
#include "sim/device.h"

namespace sim {

class Rtc : public Device {
public:
    explicit Rtc(const Clock& clock) : clock_(clock) { regs_.fill(0); }
    std::string_view name() const override { return "rtc"; }
    uint32_t read(uint32_t offset, unsigned) override { return regs_[(offset / 4) % regs_.size()]; }
    void write(uint32_t offset, unsigned, uint32_t value) override {
        regs_[(offset / 4) % regs_.size()] = value & 0xff;
    }

private:
    const Clock& clock_;
    std::array<uint32_t, 20> regs_;  // offsets 0x00..0x4c from 0x01d70040
};

}  // namespace sim
