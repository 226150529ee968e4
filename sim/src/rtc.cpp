#include "sim/rtc.h"

namespace sim {
namespace {

constexpr uint32_t kRtcCon = 0x00;
constexpr uint32_t kBcdSec = 0x30;
constexpr uint32_t kBcdMin = 0x34;
constexpr uint32_t kBcdHour = 0x38;
constexpr uint32_t kBcdDay = 0x3c;
constexpr uint32_t kBcdDate = 0x40;
constexpr uint32_t kBcdMon = 0x44;
constexpr uint32_t kBcdYear = 0x48;
constexpr uint32_t kRtcAlm = 0x10;
constexpr uint32_t kTicInt = 0x4c;
constexpr uint8_t kWriteEnable = 0x01;
constexpr uint32_t kAlarmOn = 0x40;
constexpr uint32_t kTickOn = 0x80;
constexpr uint64_t kSecondsPerDay = 86400;
constexpr uint32_t kAnyChange = 1u << 31;

// Alarm enable bit, alarm register and counter of each compared field.
struct AlarmField {
    uint32_t enable;
    uint32_t alarm;
    uint32_t counter;
};
constexpr AlarmField kAlarmFields[] = {
    {0x01, 0x14, kBcdSec}, {0x02, 0x18, kBcdMin}, {0x04, 0x1c, kBcdHour},
    {0x08, 0x20, kBcdDay}, {0x10, 0x24, kBcdMon}, {0x20, 0x28, kBcdYear},
};

bool Gated(uint32_t offset) {
    return offset >= kBcdSec && offset <= kBcdYear;
}

bool IsBcd(uint32_t v) {
    return (v & 0x0f) <= 9 && (v >> 4) <= 9;
}
int FromBcd(uint32_t v) {
    return (v >> 4) * 10 + (v & 0x0f);
}
uint8_t ToBcd(int n) {
    return static_cast<uint8_t>(((n / 10) << 4) | (n % 10));
}

// One count of a BCD field running from `first` to `last`: returns true on the carry.
bool StepBcd(uint32_t& v, int first, int last) {
    // Software can write digits that aren't BCD, so such a value restarts at `first` with a carry,
    // like one at or past `last`. From 0 to 59, 0x09 becomes 0x10 and 0x59 becomes 0x00 with a
    // carry.
    if (!IsBcd(v) || FromBcd(v) >= last) {
        v = ToBcd(first);
        return true;
    }
    v = ToBcd(FromBcd(v) + 1);
    return false;
}

bool InRange(uint32_t v, int last) {
    return IsBcd(v) && FromBcd(v) <= last;
}

int DaysInMonth(uint32_t bcd_month, uint32_t bcd_year) {
    switch (IsBcd(bcd_month) ? FromBcd(bcd_month) : 0) {
        case 2:
            // Two year digits are enough for the years 2000 to 2099, where each fourth year is a
            // leap year, 2000 included.
            return IsBcd(bcd_year) && FromBcd(bcd_year) % 4 == 0 ? 29 : 28;
        case 4:
        case 6:
        case 9:
        case 11:
            return 30;
        default:
            return 31;
    }
}

// Brings a value into `count` steps from `first`, negative distances included: month 13 becomes 1,
// month 0 becomes 12 and year 2024 becomes 24.
int Wrap(int v, int first, int count) {
    return first + ((v - first) % count + count) % count;
}

}  // namespace

const Register<Rtc> Rtc::kRegisters[] = {
    {0x00, "RTCCON", 0x00, 0x0f},
    {0x10, "RTCALM", 0x00, 0x7f},
    {0x14, "ALMSEC", 0x00, 0x7f},
    {0x18, "ALMMIN", 0x00, 0x7f},
    {0x1c, "ALMHOUR", 0x00, 0x3f},
    {0x20, "ALMDAY", 0x01, 0x3f},
    {0x24, "ALMMON", 0x01, 0x1f},
    {0x28, "ALMYEAR", 0x00, 0xff},
    {0x2c, "RTCRST", 0x00, 0x0f},
    {0x30, "BCDSEC", 0x00, 0x7f},
    {0x34, "BCDMIN", 0x00, 0x7f},
    {0x38, "BCDHOUR", 0x00, 0x3f},
    {0x3c, "BCDDAY", 0x01, 0x3f},
    {0x40, "BCDDATE", 0x06, 0x07},
    {0x44, "BCDMON", 0x01, 0x1f},
    {0x48, "BCDYEAR", 0x00, 0xff},
    {0x4c, "TICINT", 0x00, 0xff, 0, nullptr, &Rtc::on_tick_control},
};

Rtc::Rtc(const Clock& clock, InterruptController& interrupts)
    : clock_(clock), interrupts_(interrupts), regs_(*this, kRegisters) {
    // Counting begins at construction; time already on the clock isn't added.
    last_ps_ = clock_.now_ps();
}

uint8_t Rtc::reg(uint32_t offset) const {
    return static_cast<uint8_t>(regs_.get(offset));
}

uint32_t Rtc::read(uint32_t offset, unsigned) {
    sync();
    return regs_.read(offset);
}

void Rtc::write(uint32_t offset, unsigned, uint32_t value) {
    sync();
    // The counters take writes only while RTCCON enables them (the part ignores the others).
    if (Gated(offset) && regs_.row(offset) && !(regs_.get(kRtcCon) & kWriteEnable))
        return;
    regs_.write(offset, value);
    if (offset == kBcdSec)
        phase_ps_ = 0;  // the second just written lasts a whole second
}

// A write to TICINT restarts the tick period from now.
void Rtc::on_tick_control(uint32_t) {
    tick_base_ps_ = clock_.now_ps();
}

// The period is (n + 1) / 128 s: n = 127 gives one second, n = 0 gives 7.8125 ms.
uint64_t Rtc::tick_period_ps() const {
    return ((regs_.get(kTicInt) & 0x7f) + 1) * (kPsPerSecond / 128);
}

void Rtc::catch_up_ticks() {
    if (!(regs_.get(kTicInt) & kTickOn))
        return;
    const uint64_t now = clock_.now_ps();
    const uint64_t period = tick_period_ps();
    if (now < tick_base_ps_ + period)
        return;
    // Moves on by whole periods to keep the rhythm: after 2.5 periods the base advances by 2 and
    // half a period remains. Several missed ticks raise one interrupt.
    tick_base_ps_ += (now - tick_base_ps_) / period * period;
    interrupts_.raise(kIrqTick);
}

void Rtc::sync() {
    catch_up();
    catch_up_ticks();
}

uint64_t Rtc::next_request_ps(uint32_t sources) const {
    uint64_t next = kNoEvent;
    // A tick while the last one is still pending changes nothing the guest can see.
    const bool tick = (sources >> kIrqTick) & 1 && !((interrupts_.pending() >> kIrqTick) & 1);
    if ((regs_.get(kTicInt) & kTickOn) && tick) {
        // The first tick after now (ticks not yet counted fall due at once).
        const uint64_t period = tick_period_ps();
        const uint64_t now = clock_.now_ps();
        const uint64_t first = tick_base_ps_ + period;
        next = first > now ? first : first + (now - first) / period * period;
    }
    if ((sources & kAnyChange) || (alarm_on() && ((sources >> kIrqRtc) & 1)))
        next = std::min(next, next_second_ps());
    return next;
}

bool Rtc::alarm_on() const {
    return regs_.get(kRtcAlm) & kAlarmOn;
}

bool Rtc::alarm_matches() const {
    const uint32_t enables = regs_.get(kRtcAlm);
    // Fields that aren't enabled are skipped, so with none enabled the alarm matches each second.
    for (const AlarmField& f : kAlarmFields)
        if ((enables & f.enable) && regs_.get(f.alarm) != regs_.get(f.counter))
            return false;
    return true;
}

void Rtc::set_time(const RtcTime& t) {
    // Catching up first moves last_ps_ to now; otherwise time already elapsed would be added to
    // the new setting. RTCCON isn't consulted here.
    catch_up();
    r(kBcdYear) = ToBcd(Wrap(t.year, 0, 100));
    r(kBcdMon) = ToBcd(Wrap(t.month, 1, 12));
    r(kBcdDay) = ToBcd(Wrap(t.day, 1, 31));
    r(kBcdDate) = static_cast<uint8_t>(t.weekday & 0x07);
    r(kBcdHour) = ToBcd(Wrap(t.hour, 0, 24));
    r(kBcdMin) = ToBcd(Wrap(t.minute, 0, 60));
    r(kBcdSec) = ToBcd(Wrap(t.second, 0, 60));
    phase_ps_ = 0;
}

RtcTime Rtc::time() {
    catch_up();
    RtcTime t;
    t.year = 2000 + FromBcd(r(kBcdYear));
    t.month = FromBcd(r(kBcdMon));
    t.day = FromBcd(r(kBcdDay));
    t.weekday = r(kBcdDate);
    t.hour = FromBcd(r(kBcdHour));
    t.minute = FromBcd(r(kBcdMin));
    t.second = FromBcd(r(kBcdSec));
    return t;
}

// The result lies strictly after now, even if the counters lag behind. With a phase of 0.3 s at
// time 0 and now at 2.0 s, seconds fall at 0.7, 1.7 and 2.7, and 2.7 is returned.
uint64_t Rtc::next_second_ps() const {
    const uint64_t first = last_ps_ + (kPsPerSecond - phase_ps_);
    const uint64_t now = clock_.now_ps();
    if (first > now)
        return first;
    return first + ((now - first) / kPsPerSecond + 1) * kPsPerSecond;
}

uint64_t Rtc::next_event_ps() const {
    return next_request_ps(InterruptController::kSourceMask);
}

uint64_t Rtc::next_read_change_ps(uint32_t) const {
    return next_request_ps(~0u);
}

void Rtc::catch_up() {
    const uint64_t now = clock_.now_ps();
    if (now <= last_ps_)
        return;
    const uint64_t total = phase_ps_ + (now - last_ps_);
    uint64_t seconds = total / kPsPerSecond;
    phase_ps_ = total % kPsPerSecond;
    last_ps_ = now;
    while (seconds > 0) {
        // Whole days at once while the time of day is a valid one: it comes back unchanged.
        const bool valid_time =
            InRange(r(kBcdSec), 59) && InRange(r(kBcdMin), 59) && InRange(r(kBcdHour), 23);
        // An armed alarm rules out the shortcut, since a skipped day could contain a match.
        // Without one, 90000 s take one day step and 3600 second steps. An invalid time is stepped
        // by seconds until it becomes valid.
        if (seconds >= kSecondsPerDay && valid_time && !alarm_on()) {
            step_day();
            seconds -= kSecondsPerDay;
        } else {
            step_second();
            --seconds;
        }
    }
}

void Rtc::step_second() {
    const bool carry = StepBcd(r(kBcdSec), 0, 59);
    // The && chain passes the carry upward: minutes step only when seconds wrap, and hours only
    // when minutes do. The alarm is compared after the whole carry, so it sees a consistent time.
    if (carry && StepBcd(r(kBcdMin), 0, 59) && StepBcd(r(kBcdHour), 0, 23))
        step_day();
    if (alarm_on() && alarm_matches())
        interrupts_.raise(kIrqRtc);
}

void Rtc::step_day() {
    uint32_t& date = r(kBcdDate);
    date = date >= 7 ? 1 : date + 1;
    // Taken before the month and year step, as the length of the month now ending decides the
    // wrap. The carry out of year 99 is dropped.
    const int last = DaysInMonth(r(kBcdMon), r(kBcdYear));
    if (!StepBcd(r(kBcdDay), 1, last))
        return;
    if (!StepBcd(r(kBcdMon), 1, 12))
        return;
    StepBcd(r(kBcdYear), 0, 99);
}

}  // namespace sim
