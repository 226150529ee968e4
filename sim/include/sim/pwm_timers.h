// The PWM timers 0 to 5: 16-bit down-counters clocked at MCLK / (prescaler + 1) / divider
// (prescaler 0 for timers 0 and 1, 1 for 2 and 3, 2 for 4 and 5; dividers 1/2 to 1/32).
//
// A manual update (its TCON bit set) loads the count and compare buffers into the timer and
// holds it there; with the start bit set and the update bit clear the counter runs. Each time
// it passes 0 (count + 1 input clocks after it was loaded) the timer requests its interrupt
// and, with auto-reload, loads TCNTBn again (the value the buffer holds then) and goes on; a
// one-shot timer stops at 0. TCNTOn shows the count. The dead zone and the output inverters
// shape only the TOUT pins, which nothing on the board uses: they are stored, they change no
// count. External clock inputs (divider 1/32 and up on timers 4 and 5 select TCLK/EXTCLK) are
// not wired on this board: such a timer does not count.
//
// Counting is computed from elapsed MCLK cycles, so it is exact across PLL changes, and costs
// nothing while the timer runs: underflows are found when the board is brought up to date,
// and the board asks next_request_ps() when the next one is due. An underflow while the
// timer's interrupt is still pending changes nothing but the count (the request is a pulse
// into a bit already set): only a read of TCNTOn sees those, so only such a read makes each
// step of the count an event.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>

#include "sim/clock.h"
#include "sim/interrupt_controller.h"
#include "sim/register_table.h"

namespace sim {

class PwmTimers : public Device {
   public:
    static constexpr int kTimers = 6;

    PwmTimers(const Clock& clock, InterruptController& interrupts);
    std::string_view name() const override { return "pwm-timers"; }
    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, unsigned width, uint32_t value) override;
    void reset();
    // Bring the counters up to the current guest time (requesting the interrupts that fell due).
    void sync();
    // Guest time of the next underflow of a running timer whose interrupt is in `sources` and
    // not pending yet, or kNoEvent.
    uint64_t next_request_ps(uint32_t sources) const;
    // The next underflow that requests an interrupt (any source, masked or not).
    uint64_t next_event_ps() const override;
    // For TCNTOn of a running timer, its next step as well.
    uint64_t next_read_change_ps(uint32_t offset) const override;
    // Reads change nothing but bring the counters up to date.
    void repeat_reads(uint32_t, unsigned, uint64_t) override { sync(); }

    uint32_t count(int timer);
    bool running(int timer) const { return timers_[timer].running; }
    // Underflows of each timer since reset (for tests and statistics).
    uint64_t underflows(int timer) const { return timers_[timer].underflows; }
    uint32_t reg(uint32_t offset) const { return regs_.get(offset); }

   private:
    struct Timer {
        bool running = false;
        uint32_t count = 0;     // counter value at `base`
        uint64_t base = 0;      // MCLK cycle at which `count` held
        uint64_t per_tick = 2;  // MCLK cycles per input clock
        uint32_t compare = 0;
        bool started = false;  // TCON start bit as last written
        bool held = false;     // TCON manual-update bit as last written
        uint64_t underflows = 0;
    };
    static const Register<PwmTimers> kRegisters[];

    uint64_t cycles_per_tick(int timer) const;
    void advance(int timer, uint64_t now);
    void apply_control();
    void rebase();
    uint32_t read_count0() { return count(0); }
    uint32_t read_count1() { return count(1); }
    uint32_t read_count2() { return count(2); }
    uint32_t read_count3() { return count(3); }
    uint32_t read_count4() { return count(4); }
    uint32_t read_count5() { return count(5); }
    void on_config(uint32_t) { rebase(); }
    void on_control(uint32_t) { apply_control(); }

    const Clock& clock_;
    InterruptController& interrupts_;
    RegisterFile<PwmTimers> regs_;
    std::array<Timer, kTimers> timers_{};
};

}  // namespace sim
