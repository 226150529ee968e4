// The simulated real-time clock: calendar counting in guest time, the write enable, the alarm
// and tick registers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "sim/board.h"

namespace {

constexpr uint32_t kRtcCon = 0x01d70040;
constexpr uint32_t kRtcAlm = 0x01d70050;
constexpr uint32_t kAlmSec = 0x01d70054;
constexpr uint32_t kAlmYear = 0x01d70068;
constexpr uint32_t kBcdSec = 0x01d70070;
constexpr uint32_t kBcdMin = 0x01d70074;
constexpr uint32_t kBcdHour = 0x01d70078;
constexpr uint32_t kBcdDay = 0x01d7007c;
constexpr uint32_t kBcdDate = 0x01d70080;
constexpr uint32_t kBcdMon = 0x01d70084;
constexpr uint32_t kBcdYear = 0x01d70088;
constexpr uint32_t kTicInt = 0x01d7008c;
constexpr uint32_t kPllcon = 0x01d80000;

void Wait(sim::Board& b, uint64_t ps) {
    b.clock().advance_to_ps(b.clock().now_ps() + ps);
}
void WaitSeconds(sim::Board& b, uint64_t s) {
    Wait(b, s * sim::kPsPerSecond);
}

std::string Show(const sim::RtcTime& t) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d w%d %02d:%02d:%02d", t.year, t.month, t.day,
                  t.weekday, t.hour, t.minute, t.second);
    return buf;
}

// The registers as the guest reads them, BCD as stored.
std::string ShowRegisters(sim::Board& b) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02x-%02x-%02x w%x %02x:%02x:%02x", b.read(kBcdYear, 1),
                  b.read(kBcdMon, 1), b.read(kBcdDay, 1), b.read(kBcdDate, 1), b.read(kBcdHour, 1),
                  b.read(kBcdMin, 1), b.read(kBcdSec, 1));
    return buf;
}

struct RollCase {
    sim::RtcTime from;
    uint64_t seconds;
    sim::RtcTime to;
};

TEST(SimRtc, CalendarCarries) {
    const RollCase cases[] = {
        // seconds into minutes into hours
        {{2004, 11, 13, 6, 12, 0, 59}, 1, {2004, 11, 13, 6, 12, 1, 0}},
        {{2004, 11, 13, 6, 12, 59, 59}, 1, {2004, 11, 13, 6, 13, 0, 0}},
        {{2004, 11, 13, 6, 9, 5, 0}, 3661, {2004, 11, 13, 6, 10, 6, 1}},
        // month ends
        {{2004, 1, 31, 6, 23, 59, 59}, 1, {2004, 2, 1, 7, 0, 0, 0}},
        {{2004, 4, 30, 5, 23, 59, 59}, 1, {2004, 5, 1, 6, 0, 0, 0}},
        {{2004, 6, 30, 3, 23, 59, 59}, 1, {2004, 7, 1, 4, 0, 0, 0}},
        {{2004, 7, 31, 6, 23, 59, 59}, 1, {2004, 8, 1, 7, 0, 0, 0}},
        {{2004, 8, 30, 1, 23, 59, 59}, 1, {2004, 8, 31, 2, 0, 0, 0}},
        {{2004, 9, 30, 4, 23, 59, 59}, 1, {2004, 10, 1, 5, 0, 0, 0}},
        {{2004, 11, 30, 2, 23, 59, 59}, 1, {2004, 12, 1, 3, 0, 0, 0}},
        {{2004, 12, 31, 5, 23, 59, 59}, 1, {2005, 1, 1, 6, 0, 0, 0}},
        // February, leap years every fourth year including 2000
        {{2003, 2, 28, 5, 23, 59, 59}, 1, {2003, 3, 1, 6, 0, 0, 0}},
        {{2004, 2, 28, 6, 23, 59, 59}, 1, {2004, 2, 29, 7, 0, 0, 0}},
        {{2004, 2, 29, 7, 23, 59, 59}, 1, {2004, 3, 1, 1, 0, 0, 0}},
        {{2000, 2, 28, 1, 23, 59, 59}, 1, {2000, 2, 29, 2, 0, 0, 0}},
        {{2099, 2, 28, 6, 23, 59, 59}, 1, {2099, 3, 1, 7, 0, 0, 0}},
        // no century: the year after 2099 reads as 2000, a leap year again
        {{2099, 12, 31, 4, 23, 59, 59}, 1, {2000, 1, 1, 5, 0, 0, 0}},
        {{2099, 12, 31, 4, 23, 59, 59}, 59 * 86400 + 1, {2000, 2, 29, 1, 0, 0, 0}},
    };
    for (const RollCase& c : cases) {
        sim::Board b;
        b.rtc().set_time(c.from);
        WaitSeconds(b, c.seconds);
        EXPECT_EQ(Show(b.rtc().time()), Show(c.to)) << "from " << Show(c.from);
    }
}

TEST(SimRtc, DayOfWeekCountsOneToSevenAndTakesZeroAsTheStartOfTheWeek) {
    sim::Board b;
    // The monitor's Sunday is 0; the counter steps it to 1 and wraps from 7 to 1.
    b.rtc().set_time({2004, 11, 14, 0, 23, 59, 59});
    std::string seen;
    for (int day = 0; day < 9; ++day) {
        seen += std::to_string(b.read(kBcdDate, 1));
        WaitSeconds(b, 86400);
    }
    EXPECT_EQ(seen, "012345671");
}

// Counting a long stretch in one go (whole days at once) ends where a civil calendar says
// (guest time itself spans about 200 days).
TEST(SimRtc, LongStretchMatchesTheCivilCalendar) {
    using namespace std::chrono;
    const sys_days start = sys_days{year{2003} / 11 / 27};
    struct Case {
        uint64_t days, extra_seconds;
    };
    const Case cases[] = {{0, 5}, {1, 0}, {40, 3661}, {95, 0}, {190, 86399}};
    for (const Case& c : cases) {
        sim::Board b;
        b.rtc().set_time({2003, 11, 27, 4, 12, 34, 56});
        WaitSeconds(b, c.days * 86400 + c.extra_seconds);
        const uint64_t secs = (12 * 60 + 34) * 60 + 56 + c.extra_seconds;
        const year_month_day ymd{start + days{c.days + secs / 86400}};
        const uint64_t tod = secs % 86400;
        ASSERT_LT(ymd.year(), year{2100});
        // Thursday as the counter holds it (4), then 1 to 7.
        const int weekday = static_cast<int>((4 - 1 + c.days + secs / 86400) % 7) + 1;
        const sim::RtcTime want{static_cast<int>(ymd.year()),
                                static_cast<int>(static_cast<unsigned>(ymd.month())),
                                static_cast<int>(static_cast<unsigned>(ymd.day())),
                                weekday,
                                static_cast<int>(tod / 3600),
                                static_cast<int>(tod / 60 % 60),
                                static_cast<int>(tod % 60)};
        EXPECT_EQ(Show(b.rtc().time()), Show(want)) << c.days << " days";
    }
}

TEST(SimRtc, GuestWritesNeedTheWriteEnable) {
    sim::Board b;
    b.rtc().set_time({2004, 11, 13, 6, 12, 0, 0});
    b.write(kBcdYear, 1, 0x19);
    b.write(kBcdHour, 1, 0x08);
    EXPECT_EQ(ShowRegisters(b), "04-11-13 w6 12:00:00");
    b.write(kRtcCon, 1, 0x01);
    b.write(kBcdYear, 1, 0x19);
    b.write(kBcdMon, 1, 0x02);
    b.write(kBcdDay, 1, 0x28);
    b.write(kBcdDate, 1, 0x04);
    b.write(kBcdHour, 1, 0x23);
    b.write(kBcdMin, 1, 0x59);
    b.write(kBcdSec, 1, 0x58);
    b.write(kRtcCon, 1, 0x00);
    b.write(kBcdSec, 1, 0x00);  // closed again: ignored
    EXPECT_EQ(ShowRegisters(b), "19-02-28 w4 23:59:58");
    WaitSeconds(b, 2);
    EXPECT_EQ(ShowRegisters(b), "19-03-01 w5 00:00:00");
}

TEST(SimRtc, RegistersKeepTheirHardwareWidths) {
    sim::Board b;
    b.write(kRtcCon, 1, 0xff);
    EXPECT_EQ(b.read(kRtcCon, 1), 0x0fu);
    b.write(kBcdDate, 1, 0xff);  // three bits
    b.write(kBcdSec, 1, 0xff);
    b.write(kBcdHour, 1, 0xff);
    b.write(kBcdMon, 1, 0xff);
    b.write(kBcdYear, 1, 0xff);
    EXPECT_EQ(b.read(kBcdDate, 1), 0x07u);
    EXPECT_EQ(b.read(kBcdSec, 1), 0x7fu);
    EXPECT_EQ(b.read(kBcdHour, 1), 0x3fu);
    EXPECT_EQ(b.read(kBcdMon, 1), 0x1fu);
    EXPECT_EQ(b.read(kBcdYear, 1), 0xffu);
}

// Values outside a field's range carry at the next count as if the field were at its end.
TEST(SimRtc, OutOfRangeFieldsCarryAtTheNextCount) {
    sim::Board b;
    b.write(kRtcCon, 1, 0x01);
    b.write(kBcdYear, 1, 0x04);
    b.write(kBcdMon, 1, 0x13);
    b.write(kBcdDay, 1, 0x3a);
    b.write(kBcdDate, 1, 0x07);
    b.write(kBcdHour, 1, 0x2f);
    b.write(kBcdMin, 1, 0x5a);
    b.write(kBcdSec, 1, 0x60);
    b.write(kRtcCon, 1, 0x00);
    WaitSeconds(b, 1);
    EXPECT_EQ(ShowRegisters(b), "05-01-01 w1 00:00:00");
}

// A day-long wait over a time of day that is not valid counts second by second, so the field
// carries on its own schedule rather than being carried over whole days.
TEST(SimRtc, LongWaitFromAnInvalidTimeOfDay) {
    sim::Board b;
    b.rtc().set_time({2004, 11, 13, 6, 0, 0, 0});
    b.write(kRtcCon, 1, 0x01);
    b.write(kBcdHour, 1, 0x2f);
    b.write(kRtcCon, 1, 0x00);
    WaitSeconds(b, 2 * 86400);
    EXPECT_EQ(ShowRegisters(b), "04-11-15 w1 23:00:00");
}

TEST(SimRtc, AlarmAndTickRegistersAreStoredWithoutTheWriteEnable) {
    sim::Board b;
    b.write(kAlmSec, 1, 0x30);
    b.write(kAlmYear, 1, 0x04);
    b.write(kRtcAlm, 1, 0x7f);
    b.write(kTicInt, 1, 0xff);
    EXPECT_EQ(b.read(kAlmSec, 1), 0x30u);
    EXPECT_EQ(b.read(kAlmYear, 1), 0x04u);
    EXPECT_EQ(b.read(kRtcAlm, 1), 0x7fu);
    EXPECT_EQ(b.read(kTicInt, 1), 0xffu);
    EXPECT_EQ(b.read(kRtcCon, 1), 0x00u);
}

TEST(SimRtc, WritingTheSecondsRestartsTheSecond) {
    sim::Board b;
    b.rtc().set_time({2004, 11, 13, 6, 12, 0, 0});
    Wait(b, sim::kPsPerSecond * 9 / 10);
    b.write(kRtcCon, 1, 0x01);
    b.write(kBcdSec, 1, 0x30);
    b.write(kRtcCon, 1, 0x00);
    Wait(b, sim::kPsPerSecond * 9 / 10);
    EXPECT_EQ(b.read(kBcdSec, 1), 0x30u);
    Wait(b, sim::kPsPerSecond / 5);
    EXPECT_EQ(b.read(kBcdSec, 1), 0x31u);
}

// The clock counts guest time, not cycles: a slower MCLK needs fewer cycles per second.
TEST(SimRtc, CountsGuestTimeWhateverTheProcessorClock) {
    sim::Board b;
    b.write(kPllcon, 4, 0x38021);  // 64 MHz
    b.rtc().set_time({2004, 11, 13, 6, 12, 0, 0});
    b.advance(64000000);
    EXPECT_EQ(b.read(kBcdSec, 1), 0x01u);
    b.write(kPllcon, 4, 0x00000);  // 32 MHz
    b.advance(64000000);
    EXPECT_EQ(b.read(kBcdSec, 1), 0x03u);
    b.advance(31999999);
    EXPECT_EQ(b.read(kBcdSec, 1), 0x03u);
    b.advance(1);
    EXPECT_EQ(b.read(kBcdSec, 1), 0x04u);
}

TEST(SimRtc, SetTimeWrapsFieldsIntoTheirRanges) {
    sim::Board b;
    b.rtc().set_time({2123, 13, 32, 9, 24, 61, -1});
    EXPECT_EQ(Show(b.rtc().time()), "2023-01-01 w1 00:01:59");
}

TEST(SimRtc, ResetsLeaveTheClockRunning) {
    sim::Board b;
    b.rtc().set_time({2004, 11, 13, 6, 12, 0, 0});
    WaitSeconds(b, 5);
    b.warm_reset();
    b.power_on_reset();
    EXPECT_EQ(Show(b.rtc().time()), "2004-11-13 w6 12:00:05");
}

}  // namespace
