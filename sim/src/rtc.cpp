#include "sim/rtc.h"

namespace sim {
namespace {

// Offsets from 0x01d70040. `mask` is the register's width in bits; `gated` registers take a
// write only while RTCCON bit 0 (write enable) is set.
struct RtcRegister {
    uint32_t offset;
    const char* name;
    uint8_t mask;
    uint8_t reset;
    bool gated;
};

constexpr RtcRegister kRegisters[] = {
    {0x00, "RTCCON", 0x0f, 0x00, false},  {0x10, "RTCALM", 0x7f, 0x00, false},
    {0x14, "ALMSEC", 0x7f, 0x00, false},  {0x18, "ALMMIN", 0x7f, 0x00, false},
    {0x1c, "ALMHOUR", 0x3f, 0x00, false}, {0x20, "ALMDAY", 0x3f, 0x01, false},
    {0x24, "ALMMON", 0x1f, 0x01, false},  {0x28, "ALMYEAR", 0xff, 0x00, false},
    {0x2c, "RTCRST", 0x0f, 0x00, false},  {0x30, "BCDSEC", 0x7f, 0x00, true},
    {0x34, "BCDMIN", 0x7f, 0x00, true},   {0x38, "BCDHOUR", 0x3f, 0x00, true},
    {0x3c, "BCDDAY", 0x3f, 0x01, true},   {0x40, "BCDDATE", 0x07, 0x06, true},
    {0x44, "BCDMON", 0x1f, 0x01, true},   {0x48, "BCDYEAR", 0xff, 0x00, true},
    {0x4c, "TICINT", 0xff, 0x00, false},
};

constexpr uint32_t kRtcCon = 0x00;
constexpr uint32_t kBcdSec = 0x30;
constexpr uint32_t kBcdMin = 0x34;
constexpr uint32_t kBcdHour = 0x38;
constexpr uint32_t kBcdDay = 0x3c;
constexpr uint32_t kBcdDate = 0x40;
constexpr uint32_t kBcdMon = 0x44;
constexpr uint32_t kBcdYear = 0x48;
constexpr uint8_t kWriteEnable = 0x01;
constexpr uint64_t kSecondsPerDay = 86400;

const RtcRegister* Find(uint32_t offset) {
    for (const RtcRegister& r : kRegisters)
        if (r.offset == offset)
            return &r;
    return nullptr;
}

bool IsBcd(uint8_t v) {
    return (v & 0x0f) <= 9 && (v >> 4) <= 9;
}
int FromBcd(uint8_t v) {
    return (v >> 4) * 10 + (v & 0x0f);
}
uint8_t ToBcd(int n) {
    return static_cast<uint8_t>(((n / 10) << 4) | (n % 10));
}

// One count of a BCD field running from `first` to `last`: returns true on the carry.
bool StepBcd(uint8_t& v, int first, int last) {
    if (!IsBcd(v) || FromBcd(v) >= last) {
        v = ToBcd(first);
        return true;
    }
    v = ToBcd(FromBcd(v) + 1);
    return false;
}

bool InRange(uint8_t v, int last) {
    return IsBcd(v) && FromBcd(v) <= last;
}

int DaysInMonth(uint8_t bcd_month, uint8_t bcd_year) {
    switch (IsBcd(bcd_month) ? FromBcd(bcd_month) : 0) {
        case 2:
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

int Wrap(int v, int first, int count) {
    return first + ((v - first) % count + count) % count;
}

}  // namespace

Rtc::Rtc(const Clock& clock) : clock_(clock) {
    for (const RtcRegister& r : kRegisters) regs_[r.offset / 4] = r.reset;
    last_ps_ = clock_.now_ps();
}

uint8_t Rtc::reg(uint32_t offset) const {
    return offset % 4 == 0 && offset / 4 < regs_.size() ? regs_[offset / 4] : 0;
}

uint32_t Rtc::read(uint32_t offset, unsigned) {
    if (!Find(offset))
        return 0;
    catch_up();
    return regs_[offset / 4];
}

void Rtc::write(uint32_t offset, unsigned, uint32_t value) {
    const RtcRegister* r = Find(offset);
    if (!r)
        return;
    if (r->gated && !(regs_[kRtcCon / 4] & kWriteEnable))
        return;
    catch_up();
    regs_[offset / 4] = static_cast<uint8_t>(value & r->mask);
    if (offset == kBcdSec)
        phase_ps_ = 0;  // the second just written lasts a whole second
}

void Rtc::set_time(const RtcTime& t) {
    catch_up();
    regs_[kBcdYear / 4] = ToBcd(Wrap(t.year, 0, 100));
    regs_[kBcdMon / 4] = ToBcd(Wrap(t.month, 1, 12));
    regs_[kBcdDay / 4] = ToBcd(Wrap(t.day, 1, 31));
    regs_[kBcdDate / 4] = static_cast<uint8_t>(t.weekday & 0x07);
    regs_[kBcdHour / 4] = ToBcd(Wrap(t.hour, 0, 24));
    regs_[kBcdMin / 4] = ToBcd(Wrap(t.minute, 0, 60));
    regs_[kBcdSec / 4] = ToBcd(Wrap(t.second, 0, 60));
    phase_ps_ = 0;
}

RtcTime Rtc::time() {
    catch_up();
    RtcTime t;
    t.year = 2000 + FromBcd(regs_[kBcdYear / 4]);
    t.month = FromBcd(regs_[kBcdMon / 4]);
    t.day = FromBcd(regs_[kBcdDay / 4]);
    t.weekday = regs_[kBcdDate / 4];
    t.hour = FromBcd(regs_[kBcdHour / 4]);
    t.minute = FromBcd(regs_[kBcdMin / 4]);
    t.second = FromBcd(regs_[kBcdSec / 4]);
    return t;
}

uint64_t Rtc::next_event_ps() const {
    const uint64_t first = last_ps_ + (kPsPerSecond - phase_ps_);
    const uint64_t now = clock_.now_ps();
    if (first > now)
        return first;
    return first + ((now - first) / kPsPerSecond + 1) * kPsPerSecond;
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
        const bool valid_time = InRange(regs_[kBcdSec / 4], 59) &&
                                InRange(regs_[kBcdMin / 4], 59) && InRange(regs_[kBcdHour / 4], 23);
        if (seconds >= kSecondsPerDay && valid_time) {
            step_day();
            seconds -= kSecondsPerDay;
        } else {
            step_second();
            --seconds;
        }
    }
}

void Rtc::step_second() {
    if (!StepBcd(regs_[kBcdSec / 4], 0, 59))
        return;
    if (!StepBcd(regs_[kBcdMin / 4], 0, 59))
        return;
    if (!StepBcd(regs_[kBcdHour / 4], 0, 23))
        return;
    step_day();
}

void Rtc::step_day() {
    uint8_t& date = regs_[kBcdDate / 4];
    date = date >= 7 ? 1 : date + 1;
    const int last = DaysInMonth(regs_[kBcdMon / 4], regs_[kBcdYear / 4]);
    if (!StepBcd(regs_[kBcdDay / 4], 1, last))
        return;
    if (!StepBcd(regs_[kBcdMon / 4], 1, 12))
        return;
    StepBcd(regs_[kBcdYear / 4], 0, 99);
}

}  // namespace sim
