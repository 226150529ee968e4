// The watchdog timer: a 16-bit down-counter clocked at MCLK / (prescaler + 1) / (16 << select).
// Counting is computed from elapsed cycles, so it stays exact across PLL changes.
#pragma once
#include <cstdint>

#include "sim/clock.h"
#include "sim/interrupt_controller.h"
#include "sim/register_table.h"

namespace sim {

class Watchdog : public Device {
   public:
    Watchdog(const Clock& clock, InterruptController& interrupts);
    std::string_view name() const override { return "watchdog"; }
    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, unsigned width, uint32_t value) override;
    void reset();

    // True once the counter reached 0 with the reset output enabled.
    bool reset_requested() const { return reset_requested_; }
    void clear_reset_request() { reset_requested_ = false; }
    // True once the counter reached 0 with the interrupt enabled (until cleared).
    bool interrupt_pending() const { return interrupt_pending_; }
    void clear_interrupt() { interrupt_pending_ = false; }
    void sync() { (void)counter(); }
    // Guest time at which the counter next reaches 0 while it runs with its reset output or
    // (for a source in `sources`) its interrupt on, or kNoEvent.
    uint64_t next_request_ps(uint32_t sources) const;
    // Reaching 0 with an output on: the steps before it show only in WTCNT.
    uint64_t next_event_ps() const override;
    // For WTCNT of a running counter, its next step.
    uint64_t next_read_change_ps(uint32_t offset) const override;
    // Reads change nothing (the counter is computed from the clock).
    void repeat_reads(uint32_t, unsigned, uint64_t) override {}

   private:
    static const Register<Watchdog> kRegisters[];

    uint64_t cycles_per_tick() const;
    uint32_t counter();
    void restart_from(uint32_t count);
    void on_control(uint32_t value);
    void on_count(uint32_t value) { restart_from(value); }

    const Clock& clock_;
    InterruptController& interrupts_;
    RegisterFile<Watchdog> regs_;
    uint32_t wtcon_ = 0;  // as it applies to the count since start_cycles_
    uint32_t count_at_start_ = 0;
    uint64_t start_cycles_ = 0;
    bool reset_requested_ = false;
    bool interrupt_pending_ = false;
};

}  // namespace sim
