// The real-time clock: BCD date, time and day-of-week counters that run on their own in guest
// time, a write enable in RTCCON that gates writes to them, and the alarm and tick registers.
//
// What the counters do, field by field (registers keep only their hardware widths):
// - second, minute, hour: BCD, carrying at 59, 59 and 23;
// - day of the month: 1 to the month's length (February 29 days in a year divisible by 4);
// - month: 1 to 12, carrying into the year;
// - year: two BCD digits; 99 carries to 00 (the clock has no century, so 00 counts as a leap
//   year, right for 2000);
// - day of the week: three bits counting 1 to 7 and wrapping to 1; a 0 (the monitor's Sunday)
//   steps to 1, so software that counts Sunday as 0 finds 7 after its Saturday.
// A field holding a value the guest wrote outside its range (not BCD, or too large) carries at
// the next step as if it had reached its last value.
//
// Interrupts: the tick (TICINT bit 7 on, every (count + 1) / 128 s from the write that set it)
// requests TICK; the alarm (RTCALM bit 6 on) requests RTC at each second step after which every
// field enabled in RTCALM bits 5..0 (year, month, day, hour, minute, second) equals its alarm
// register.
#pragma once
#include <cstdint>

#include "sim/clock.h"
#include "sim/interrupt_controller.h"
#include "sim/register_table.h"

namespace sim {

// Calendar time in plain numbers, for the user of the simulator.
struct RtcTime {
    int year = 2000;  // 2000 to 2099
    int month = 1;    // 1 to 12
    int day = 1;      // 1 to 31
    int weekday = 6;  // the day-of-week register as it counts, 0 to 7 (2000-01-01 is 6)
    int hour = 0;
    int minute = 0;
    int second = 0;
    bool operator==(const RtcTime&) const = default;
};

class Rtc : public Device {
   public:
    Rtc(const Clock& clock, InterruptController& interrupts);
    std::string_view name() const override { return "rtc"; }
    uint32_t read(uint32_t offset, unsigned width) override;
    void write(uint32_t offset, unsigned width, uint32_t value) override;

    // Set the counters as if the clock had been set to `t` now (the sub-second phase restarts).
    // Fields are taken modulo their ranges; years outside 2000..2099 keep their last two digits.
    void set_time(const RtcTime& t);
    // The counters as they stand at the current guest time.
    RtcTime time();
    // Bring the counters up to the current guest time (requesting the interrupts due).
    void sync();
    // Guest time of the next tick (unless one is pending) or alarm check for the interrupt
    // `sources` (bit 31: the next step of the counters), or kNoEvent.
    uint64_t next_request_ps(uint32_t sources) const;
    // The next tick or alarm check: the steps of the counters show only in their registers.
    uint64_t next_event_ps() const override;
    // A read of any register: the next step of the counters as well.
    uint64_t next_read_change_ps(uint32_t offset) const override;
    // Reads change nothing.
    void repeat_reads(uint32_t, unsigned, uint64_t) override {}

    uint8_t reg(uint32_t offset) const;  // raw register by offset, without catching up

   private:
    static const Register<Rtc> kRegisters[];

    uint32_t& r(uint32_t offset) { return regs_.at(offset); }
    void catch_up();
    void catch_up_ticks();
    void step_second();
    void step_day();
    bool alarm_on() const;
    bool alarm_matches() const;
    uint64_t tick_period_ps() const;
    uint64_t next_second_ps() const;
    void on_tick_control(uint32_t);

    const Clock& clock_;
    InterruptController& interrupts_;
    RegisterFile<Rtc> regs_;
    uint64_t last_ps_ = 0;       // guest time up to which the counters are current
    uint64_t phase_ps_ = 0;      // time into the current second at last_ps_
    uint64_t tick_base_ps_ = 0;  // the last tick (or the write that started the ticks)
};

}  // namespace sim
