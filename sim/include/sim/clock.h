// Guest time of the simulated board. Everything on the board is clocked from MCLK; time only
// moves when the CPU (the emulator, or the host build's access costs) spends cycles.
#pragma once
#include <cstdint>

namespace sim {

constexpr uint64_t kPsPerSecond = 1000000000000ull;
constexpr uint64_t kPsPerMs = 1000000000ull;
constexpr uint64_t kPsPerUs = 1000000ull;
constexpr uint32_t kCrystalHz = 8000000;
// No event scheduled (see Device::next_event_ps).
constexpr uint64_t kNoEvent = ~0ull;

class Clock {
   public:
    uint64_t cycles() const { return cycles_; }
    uint64_t now_ps() const { return ps_; }
    uint32_t hz() const { return hz_; }

    // Spend `n` cycles of MCLK. Picoseconds are carried exactly across frequency changes. The
    // quotient and remainder of a step are kept for the next call with the same `n` (the host
    // build charges the same few cycles for every access), so that most steps divide nothing.
    void advance(uint64_t n) {
        cycles_ += n;
        if (n != step_cycles_)
            set_step(n);
        ps_ += step_ps_;
        rem_ += step_rem_;
        if (rem_ >= hz_) {
            rem_ -= hz_;
            ++ps_;
        }
    }

    // Move time forward to `ps` without cycles (the CPU idles, e.g. waiting for an event).
    void advance_to_ps(uint64_t ps) {
        if (ps > ps_) {
            const unsigned __int128 scaled =
                static_cast<unsigned __int128>(ps - ps_) * hz_ + kPsPerSecond - 1;
            const uint64_t n = static_cast<uint64_t>(scaled / kPsPerSecond);
            advance(n ? n : 1);
        }
    }

    void set_hz(uint32_t hz) {
        hz_ = hz ? hz : 1;
        rem_ = 0;
        step_cycles_ = 0;  // a step of 0 cycles is 0 ps at any frequency
        step_ps_ = 0;
        step_rem_ = 0;
    }

    // Picoseconds that `n` cycles take at the current frequency.
    uint64_t cycles_to_ps(uint64_t n) const { return n * kPsPerSecond / hz_; }
    // Guest time at which the count of cycles reaches `cycle` (rounded down; now if passed).
    uint64_t ps_at_cycle(uint64_t cycle) const {
        if (cycle <= cycles_)
            return ps_;
        const unsigned __int128 ps = static_cast<unsigned __int128>(cycle - cycles_) * kPsPerSecond;
        return ps_ + static_cast<uint64_t>(ps / hz_);
    }

   private:
    // n * kPsPerSecond / hz as quotient and remainder; 64-bit arithmetic while it fits.
    void set_step(uint64_t n) {
        step_cycles_ = n;
        if (n <= ~0ull / kPsPerSecond) {
            step_ps_ = n * kPsPerSecond / hz_;
            step_rem_ = n * kPsPerSecond % hz_;
        } else {
            const unsigned __int128 total = static_cast<unsigned __int128>(n) * kPsPerSecond;
            step_ps_ = static_cast<uint64_t>(total / hz_);
            step_rem_ = static_cast<uint64_t>(total % hz_);
        }
    }

    uint64_t cycles_ = 0;
    uint64_t ps_ = 0;
    uint64_t rem_ = 0;
    uint32_t hz_ = 51200000;  // PLLCON reset value 0x38080 with the 8 MHz crystal
    uint64_t step_cycles_ = 0;
    uint64_t step_ps_ = 0;
    uint64_t step_rem_ = 0;
};

}  // namespace sim
