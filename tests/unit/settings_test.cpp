// The settings commands on the simulated board: date, time, setweek, clock, setmclk, setbaud and
// ipcfg, run through the command parser as the shell runs them, with whole transcripts and the
// registers they write.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "44b.h"
#include "44blib.h"
#include "arp.h"
#include "bal.h"
#include "host_board.h"
#include "main.h"
#include "node.h"
#include "rtc.h"
#include "shell.h"

namespace {

using korax_test::Escape;
using korax_test::HostBoard;

// The state the boot sequence leaves: PLL at 64 MHz, console at `baud`, node defaults; the
// clock at Thursday 2010-05-06 07:08:09.
void Boot(HostBoard& hb, int baud = 115200) {
    hb.board().rtc().set_time({2010, 5, 6, 4, 7, 8, 9});
    hb.Run([baud] {
        // The three globals and the PLL are set separately, so both must get the same values. The
        // console comes after the PLL because its divisor depends on the clock: 64 MHz / 16 /
        // 115200 is 34.7, which rounds to 35 and is written as 34.
        MCLK_M = 56, MCLK_P = 2, MCLK_S = 1;
        ChangePllValue(56, 2, 1);
        SERIAL_BAUD = static_cast<U32>(baud);
        Uart_Init(0, baud);
        NodeInit();
    });
    hb.TakeOutput();
    // Tracing starts only now, so that writes_to lists the command's own register writes and not
    // those Boot made to the PLL and the console divisor.
    hb.board().set_trace(true);
    hb.board().clear_trace();
}

// Runs one command line as the shell does; returns true when the command returned. At slow
// baud rates waiting for the transmitter takes many console polls: give it more of them.
bool Command(HostBoard& hb, const std::string& line, uint64_t idle_polls = 2000) {
    // The parser gets a writable copy. strncpy adds no terminator when the line fills the space,
    // so the last byte is set by hand; a longer line is cut to MAX_CMD_LEN - 1 characters.
    char buf[MAX_CMD_LEN];
    std::strncpy(buf, line.c_str(), sizeof buf - 1);
    buf[sizeof buf - 1] = 0;
    // The result is false when the command is still polling for input after idle_polls polls,
    // which is how a test sees that a command keeps waiting.
    return hb.Run([&] { ParseCmd(buf, static_cast<int>(std::strlen(buf))); }, idle_polls);
}

// Names the vector type for braced lists, which EXPECT_EQ could not deduce by itself.
std::vector<uint32_t> W(std::initializer_list<uint32_t> v) {
    return v;
}

// Boot leaves weekday 4, shown as THURS. This line prints month and day without a leading zero,
// while the "Set date" reply pads them.
const std::string kCurrentDate = "Current date is 2010-5-6 THURS\r\n";

struct DateCase {
    const char* arg;
    std::string reply;                       // after the current date line
    // The registers take BCD, so day 13 is written as 0x13. An empty list means that the register
    // must not be written at all.
    std::vector<uint32_t> year, month, day;  // writes to rBCDYEAR, rBCDMON, rBCDDAY
};

TEST(DateCommand, AcceptsAndRejects) {
    const std::string kYear = "year error!\r\n", kMonth = "month error!\r\n",
                      kDay = "day error!\r\n";
    // The fields are checked in the order year, month, day, and the reply names the first bad one.
    // Nothing is written until all three pass: 2004-01-32 has a good year and month, yet their
    // lists are empty too. The day is held against 1 to 31 whatever the month, so 2004-2-31 is
    // taken. The weekday is not worked out from the date and stays THURS throughout.
    const DateCase cases[] = {
        {"2004-11-13", "Set date 2004-11-13 THURS\r\n", W({0x04}), W({0x11}), W({0x13})},
        {"2004-1-5", "Set date 2004-01-05 THURS\r\n", W({0x04}), W({0x01}), W({0x05})},
        {"2000-12-31", "Set date 2000-12-31 THURS\r\n", W({0x00}), W({0x12}), W({0x31})},
        {"2099-09-09", "Set date 2099-09-09 THURS\r\n", W({0x99}), W({0x09}), W({0x09})},
        {"2004-2-31", "Set date 2004-02-31 THURS\r\n", W({0x04}), W({0x02}), W({0x31})},
        {"1999-01-01", kYear, {}, {}, {}},
        {"20x4-01-01", kYear, {}, {}, {}},
        {"2004/01/01", kYear, {}, {}, {}},
        {"2100-01-01", kYear, {}, {}, {}},  // the clock has two year digits
        {"9999-01-01", kYear, {}, {}, {}},
        {"2004", kYear, {}, {}, {}},
        {"200", kYear, {}, {}, {}},
        {"2004-13-01", kMonth, {}, {}, {}},
        {"2004-00-10", kMonth, {}, {}, {}},
        {"2004-123-1", kMonth, {}, {}, {}},
        {"2004--1", kMonth, {}, {}, {}},
        {"2004-1a-01", kMonth, {}, {}, {}},
        {"2004-", kMonth, {}, {}, {}},
        {"2004-1", kMonth, {}, {}, {}},
        {"2004-01-32", kDay, {}, {}, {}},
        {"2004-01-00", kDay, {}, {}, {}},
        {"2004-01-", kDay, {}, {}, {}},  // an empty day is no day
        {"2004-01-123", kDay, {}, {}, {}},
        {"2004-01-1x", kDay, {}, {}, {}},
        {"2004-01-1-", kDay, {}, {}, {}},
    };
    for (const DateCase& c : cases) {
        // A new board for each case, so neither the clock nor the trace carries over from the one
        // before.
        HostBoard hb;
        Boot(hb);
        EXPECT_TRUE(Command(hb, std::string("date ") + c.arg)) << c.arg;
        EXPECT_EQ(Escape(hb.TakeOutput()), Escape(kCurrentDate + c.reply)) << c.arg;
        EXPECT_EQ(hb.board().writes_to(rBCDYEAR), c.year) << c.arg;
        EXPECT_EQ(hb.board().writes_to(rBCDMON), c.month) << c.arg;
        EXPECT_EQ(hb.board().writes_to(rBCDDAY), c.day) << c.arg;
        // The date command leaves the day of the week alone; setweek is the command that writes
        // it.
        EXPECT_EQ(hb.board().writes_to(rBCDDATE), W({})) << c.arg;
        // Bit 0 opens the clock registers for writing and must be clear again after a refused date
        // as well as an accepted one.
        EXPECT_EQ(hb.board().read(rRTCCON, 1) & 1, 0u) << c.arg;
    }
}

TEST(DateCommand, ShowsAndSetsTheRunningClock) {
    HostBoard hb;
    Boot(hb);
    EXPECT_TRUE(Command(hb, "date"));
    EXPECT_TRUE(Command(hb, "date 2004-11-13"));
    EXPECT_TRUE(Command(hb, "date"));
    EXPECT_EQ(Escape(hb.TakeOutput()), Escape(kCurrentDate + kCurrentDate +
                                              "Set date 2004-11-13 THURS\r\n"
                                              "Current date is 2004-11-13 THURS\r\n"));
    const sim::RtcTime t = hb.board().rtc().time();
    // Packs the date into one number: 2004 * 10000 + 11 * 100 + 13.
    EXPECT_EQ(t.year * 10000 + t.month * 100 + t.day, 20041113);
    EXPECT_EQ(t.weekday, 4);
}

// The day-of-week register may hold what no command wrote: the clock's own Sunday after a
// Saturday (7), or anything a faulty clock returns. No name is read from past the table.
TEST(DateCommand, WeekdayNamesForEveryRegisterValue) {
    struct Case {
        uint32_t weekday;
        const char* name;
    };
    const Case cases[] = {{0, "SUN"},   {1, "MON"},    {2, "TUES"},  {3, "WED"},
                          {4, "THURS"}, {5, "FRI"},    {6, "SAT"},   {7, "SUN"},
                          {8, "???"},   {0x80, "???"}, {0xff, "???"}};
    for (const Case& c : cases) {
        HostBoard hb;
        Boot(hb);
        const uint32_t weekday = c.weekday;
        // The override stands in for the register on reads, which allows values such as 0x80 that
        // the running clock would not hold. The lambda keeps its own copy of the value,
        // independent of the loop variable.
        hb.board().override_read(rBCDDATE, [weekday] { return weekday; });
        EXPECT_TRUE(Command(hb, "date 2004-11-13"));
        EXPECT_EQ(Escape(hb.TakeOutput()),
                  Escape(std::string("Current date is 2010-5-6 ") + c.name +
                         "\r\nSet date 2004-11-13 " + c.name + "\r\n"))
            << c.weekday;
    }
}

TEST(DateCommand, SaturdayRollsIntoTheClocksOwnSunday) {
    HostBoard hb;
    Boot(hb);
    hb.board().rtc().set_time({2004, 11, 13, 6, 23, 59, 59});
    // The clock is moved to an absolute time, hence now plus one second. That step crosses
    // midnight from Saturday the 13th, and the name must follow although no command set a weekday.
    hb.board().clock().advance_to_ps(hb.board().clock().now_ps() + sim::kPsPerSecond);
    EXPECT_TRUE(Command(hb, "date"));
    EXPECT_EQ(Escape(hb.TakeOutput()), Escape("Current date is 2004-11-14 SUN\r\n"));
}

struct TimeCase {
    const char* arg;
    std::string reply;  // after the current time line
    // BCD values as written, one per register; an empty list means no write.
    std::vector<uint32_t> hour, min, sec;
};

TEST(TimeCommand, AcceptsAndRejects) {
    const std::string kHour = "hour error!\r\n", kMin = "minute error!\r\n",
                      kSec = "second error!\r\n";
    // Hour, minute and second are checked in turn, and a bad one leaves all three registers
    // unwritten. Hour and minute each need the colon after them, so "12" is an hour error and
    // "12:5" a minute error. An empty field is an error in each place. The reply prints the
    // numbers without padding, 9:5:0, whereas the current time line shows two digits.
    const TimeCase cases[] = {
        {"9:5:0", "Set time 9:5:0\r\n", W({0x09}), W({0x05}), W({0x00})},
        {"23:59:59", "Set time 23:59:59\r\n", W({0x23}), W({0x59}), W({0x59})},
        {"00:00:00", "Set time 0:0:0\r\n", W({0x00}), W({0x00}), W({0x00})},
        {"24:00:00", kHour, {}, {}, {}},
        {"123:00:00", kHour, {}, {}, {}},
        {":00:00", kHour, {}, {}, {}},
        {"1a:00:00", kHour, {}, {}, {}},
        {"12", kHour, {}, {}, {}},
        {"12:60:00", kMin, {}, {}, {}},
        {"12:5", kMin, {}, {}, {}},
        {"12::00", kMin, {}, {}, {}},
        {"12:123:00", kMin, {}, {}, {}},
        {"12:00:60", kSec, {}, {}, {}},
        {"12:00:", kSec, {}, {}, {}},  // an empty second is an error, not 0
        {"12:00:123", kSec, {}, {}, {}},
        {"12:00:5x", kSec, {}, {}, {}},
    };
    for (const TimeCase& c : cases) {
        HostBoard hb;
        Boot(hb);
        EXPECT_TRUE(Command(hb, std::string("time ") + c.arg)) << c.arg;
        EXPECT_EQ(Escape(hb.TakeOutput()), Escape("Current time is 07:08:09\r\n" + c.reply))
            << c.arg;
        EXPECT_EQ(hb.board().writes_to(rBCDHOUR), c.hour) << c.arg;
        EXPECT_EQ(hb.board().writes_to(rBCDMIN), c.min) << c.arg;
        EXPECT_EQ(hb.board().writes_to(rBCDSEC), c.sec) << c.arg;
        // Setting the time must not disturb the date.
        EXPECT_EQ(hb.board().writes_to(rBCDDAY), W({})) << c.arg;
        EXPECT_EQ(hb.board().read(rRTCCON, 1) & 1, 0u) << c.arg;
    }
}

TEST(TimeCommand, TheSetTimeRunsOn) {
    HostBoard hb;
    Boot(hb);
    EXPECT_TRUE(Command(hb, "time 23:59:58"));
    // Two seconds from 23:59:58 reach midnight, so the day must also go from the 6th to the 7th.
    hb.board().clock().advance_to_ps(hb.board().clock().now_ps() + 2 * sim::kPsPerSecond);
    // Drops the reply of the set command, leaving only the second command's line to compare.
    hb.TakeOutput();
    EXPECT_TRUE(Command(hb, "time"));
    EXPECT_EQ(Escape(hb.TakeOutput()), Escape("Current time is 00:00:00\r\n"));
    EXPECT_EQ(hb.board().rtc().time().day, 7);
}

const std::string kWeekMenu =
    "Please enter weekday\r\n0 : Sunday\r\n1 : Monday\r\n2 : Tuesday\r\n3 : Wednesday\r\n"
    "4 : Thursday\r\n5 : Friday\r\n6 : Satday\r\n";

TEST(SetWeekCommand, SetsOrShowsTheMenu) {
    struct Case {
        const char* line;
        std::string reply;
        std::vector<uint32_t> written;
    };
    // The first character of the argument decides: 3x sets 3, and -1 is refused for its minus
    // sign. Anything outside 0 to 6 shows the menu and returns without waiting for a key or
    // writing the register. That includes 7, even though the clock itself can count to it.
    const Case cases[] = {
        {"setweek 6", "Set to SAT\r\n", W({6})},
        {"setweek 0", "Set to SUN\r\n", W({0})},
        {"setweek 3x", "Set to WED\r\n", W({3})},
        {"setweek 7", kWeekMenu, {}},
        {"setweek x", kWeekMenu, {}},
        {"setweek", kWeekMenu, {}},
        {"setweek -1", kWeekMenu, {}},
    };
    for (const Case& c : cases) {
        HostBoard hb;
        Boot(hb);
        EXPECT_TRUE(Command(hb, c.line)) << c.line;
        EXPECT_EQ(Escape(hb.TakeOutput()), Escape(c.reply)) << c.line;
        EXPECT_EQ(hb.board().writes_to(rBCDDATE), c.written) << c.line;
        EXPECT_EQ(hb.board().writes_to(rBCDDAY), W({})) << c.line;
        EXPECT_EQ(hb.board().read(rRTCCON, 1) & 1, 0u) << c.line;
    }
}

TEST(ClockCommand, ShowsMclk) {
    HostBoard hb;
    Boot(hb);
    EXPECT_TRUE(Command(hb, "clock"));
    // Words after the command are ignored, so both lines of output are the same.
    EXPECT_TRUE(Command(hb, "clock with words"));
    EXPECT_EQ(Escape(hb.TakeOutput()),
              Escape("System is running @ 64000000Hz\r\nSystem is running @ 64000000Hz\r\n"));
}

// Ends at the first prompt, because the echo of the typed keys comes next and belongs to each
// case's reply.
const std::string kMclkHead =
    "This function is for adjust system running clock!!!\r\n"
    "Current clock is 64000000Hz\r\n"
    "Please enter the PLL parameter to use, mdiv[0-255], pdiv[0-63], sdiv[0-3]\r\n"
    "mdiv: ";

struct MclkCase {
    // All keys are queued before the command starts; each \r ends one entry.
    const char* typed;
    std::string reply;  // after the head
    std::vector<uint32_t> pllcon;
    int mclk;
    // For a refused entry these stay at the 11, 22, 3 that the test puts in beforehand.
    int m, p, s;                    // MCLK_M, MCLK_P, MCLK_S after
    std::vector<uint32_t> divisor;  // rUBRDIV0 writes
};

TEST(SetMclkCommand, AcceptsAndRejects) {
    // The clock works out as 8 MHz * (mdiv + 8) / ((pdiv + 2) * 2^sdiv): 52, 2, 1 gives 8 * 60 /
    // (4 * 2) = 60 MHz. The register holds mdiv from bit 12, pdiv from bit 4 and sdiv at the
    // bottom, so 56, 2, 1 becomes 0x38000 + 0x20 + 1 = 0x38021. The divisor is the rounded clock /
    // 16 / 115200, less one: 60 MHz gives 32.55, so 33 and then 32.
    const MclkCase cases[] = {
        {"56\r2\r1\r",
         "56\r\npdiv: 2\r\nsdiv: 1\r\nYou set System clock mdiv = 56, pdiv = 2, sdiv = 1\r\n"
         "Current clock is 64000000Hz\r\n",
         W({0x38021}), 64000000, 56, 2, 1, W({34})},
        {"52\r2\r1\r",
         "52\r\npdiv: 2\r\nsdiv: 1\r\nYou set System clock mdiv = 52, pdiv = 2, sdiv = 1\r\n"
         "Current clock is 60000000Hz\r\n",
         W({0x34021}), 60000000, 52, 2, 1, W({32})},
        // empty entries count as 0
        {"\r\r\r",
         "\r\npdiv: \r\nsdiv: \r\nYou set System clock mdiv = 0, pdiv = 0, sdiv = 0\r\n"
         "Current clock is 32000000Hz\r\n",
         W({0x00000}), 32000000, 0, 0, 0, W({16})},
        {"255\r63\r3\r",
         "255\r\npdiv: 63\r\nsdiv: 3\r\nYou set System clock mdiv = 255, pdiv = 63, sdiv = 3\r\n"
         "Current clock is 4046153Hz\r\n",
         W({0xff3f3}), 4046153, 255, 63, 3, W({1})},
        // the entry takes three characters; a fourth is neither stored nor echoed
        {"0568\r2\r1\r",
         "056\r\npdiv: 2\r\nsdiv: 1\r\nYou set System clock mdiv = 56, pdiv = 2, sdiv = 1\r\n"
         "Current clock is 64000000Hz\r\n",
         W({0x38021}), 64000000, 56, 2, 1, W({34})},
        // a failure after the first value changes nothing
        {"56\rx\r", "56\r\npdiv: x\r\nget pdiv Error!\r\n", {}, 64000000, 11, 22, 3, {}},
        {"56\r2\r1x\r",
         "56\r\npdiv: 2\r\nsdiv: 1x\r\nget sdiv Error!\r\n",
         {},
         64000000,
         11,
         22,
         3,
         {}},
        {"x\r", "x\r\nget mdiv Error!\r\n", {}, 64000000, 11, 22, 3, {}},
        // values beyond the PLL's field widths are refused
        {"256\r", "256\r\nget mdiv Error!\r\n", {}, 64000000, 11, 22, 3, {}},
        {"56\r64\r", "56\r\npdiv: 64\r\nget pdiv Error!\r\n", {}, 64000000, 11, 22, 3, {}},
        {"56\r2\r4\r",
         "56\r\npdiv: 2\r\nsdiv: 4\r\nget sdiv Error!\r\n",
         {},
         64000000,
         11,
         22,
         3,
         {}},
        {"999\r", "999\r\nget mdiv Error!\r\n", {}, 64000000, 11, 22, 3, {}},
    };
    for (const MclkCase& c : cases) {
        HostBoard hb;
        Boot(hb);
        // Marks the globals with values that no case types. After Boot alone they would hold 56,
        // 2, 1, and a refused entry could not be told from one that stored the same numbers. The
        // PLL itself is not touched, so the clock stays at 64 MHz.
        hb.Run([] { MCLK_M = 11, MCLK_P = 22, MCLK_S = 3; });
        hb.console().type(c.typed);
        EXPECT_TRUE(Command(hb, "setmclk")) << Escape(c.typed);
        EXPECT_EQ(Escape(hb.TakeOutput()), Escape(kMclkHead + c.reply)) << Escape(c.typed);
        EXPECT_EQ(hb.board().writes_to(rPLLCON), c.pllcon) << Escape(c.typed);
        EXPECT_EQ(hb.board().writes_to(rUBRDIV0), c.divisor) << Escape(c.typed);
        // The firmware's own figure for the clock; the next check compares the simulated board's
        // real one, and the two must agree.
        EXPECT_EQ(MCLK, c.mclk) << Escape(c.typed);
        EXPECT_EQ(hb.board().clock().hz(), static_cast<uint32_t>(c.mclk)) << Escape(c.typed);
        EXPECT_EQ(MCLK_M, c.m) << Escape(c.typed);
        EXPECT_EQ(MCLK_P, c.p) << Escape(c.typed);
        EXPECT_EQ(MCLK_S, c.s) << Escape(c.typed);
    }
}

// After a PLL change every access costs the same cycles but a different guest time, and the
// console divisor follows the new clock so the baud rate stays about the same.
TEST(SetMclkCommand, GuestTimeAndConsoleFollowTheNewClock) {
    struct Case {
        const char* typed;
        // The expected times amount to four clock cycles a read: at 64 MHz a cycle lasts 15625 ps,
        // and 1000 * 4 * 15625 = 62500000.
        uint64_t ps_per_1000_reads;
        // The rate the divisor really yields, clock / 16 / (divisor + 1): 64 MHz / 16 / 35 =
        // 114285.
        uint32_t baud;
    };
    const Case cases[] = {
        {"56\r2\r1\r", 62500000, 114285},   // 64 MHz, divisor 34
        {"52\r2\r1\r", 66666666, 113636},   // 60 MHz, divisor 32
        {"\r\r\r", 125000000, 117647},      // 32 MHz, divisor 16
        {"24\r2\r1\r", 125000000, 117647},  // 32 MHz again
    };
    for (const Case& c : cases) {
        HostBoard hb;
        Boot(hb);
        hb.console().type(c.typed);
        EXPECT_TRUE(Command(hb, "setmclk")) << Escape(c.typed);
        EXPECT_EQ(hb.console().baud(), c.baud) << Escape(c.typed);
        uint64_t took = 0;
        hb.Run([&] {
            // Both time stamps are taken inside the run, so that only the reads lie between them.
            const uint64_t start = hb.board().clock().now_ps();
            for (int i = 0; i < 1000; i++) BalRead8(rBCDSEC);
            took = hb.board().clock().now_ps() - start;
        });
        // One picosecond of tolerance covers 60 MHz, whose cycle is not a whole number of
        // picoseconds.
        EXPECT_NEAR(static_cast<double>(took), static_cast<double>(c.ps_per_1000_reads), 1.0)
            << Escape(c.typed);
        // The console still works at the new clock.
        hb.TakeOutput();
        EXPECT_TRUE(Command(hb, "clock"));
        // Compares just the fixed 20 characters, since the frequency after them differs from case
        // to case.
        EXPECT_EQ(hb.TakeOutput().substr(0, 20), "System is running @ ");
    }
}

// The clock under the console and its divisor change only once the last character has left
// the transmitter, even at a slow rate where one character outlasts the fixed busy-wait.
TEST(SettingsCommands, ConsoleIsReprogrammedOnlyWhenTheTransmitterIsEmpty) {
    struct Case {
        const char* line;
        const char* typed;
        uint32_t reg;
    };
    // Each command is paired with the register whose write ends the old console timing. In "5x"
    // the 5 is the choice and x the key to continue.
    const Case cases[] = {{"setmclk", "56\r2\r1\r", rPLLCON}, {"setbaud", "5x", rUBRDIV0}};
    for (const Case& c : cases) {
        HostBoard hb;
        Boot(hb, 4800);
        const uint64_t char_ps = hb.console().char_time_ps();
        hb.console().type(c.typed);
        EXPECT_TRUE(Command(hb, c.line, 20000000)) << c.line << " " << hb.halt_reason();
        // Zero stands for no write found, which the assertion after the loop rejects before the
        // value is used. If the register is written more than once, the last write counts.
        uint64_t changed_at = 0;
        for (const sim::Access& a : hb.board().trace())
            if (a.write && a.addr == c.reg)
                changed_at = a.ps;
        ASSERT_NE(changed_at, 0u) << c.line;
        const std::vector<uint64_t>& sent = hb.console().output_times();
        // Finds the last character sent before the change. Text printed at the new setting comes
        // later and must not take part.
        uint64_t last_before = 0;
        for (uint64_t t : sent)
            if (t < changed_at)
                last_before = t;
        // One whole character time has to pass between that output and the register write, or the
        // character would be cut off or sent at a changed rate.
        EXPECT_LE(last_before + char_ps, changed_at) << c.line << " " << c.reg;
    }
}

const std::string kBaudMenu =
    "0 : 4800\r\n1 : 9600\r\n2 : 19200\r\n3 : 38400\r\n4 : 57600\r\n5 : 115200\r\n"
    "Please enter choice : ";

TEST(SetBaudCommand, TakesTheFirstOfferedKey) {
    struct Case {
        const char* typed;
        uint32_t baud;
        uint32_t divisor;
    };
    // Keys outside 0 to 5 are skipped: in "69a5x" the 5 is the first that counts. The key after
    // the choice is the one to continue, and \r serves as well as x. Divisors follow 64 MHz / 16 /
    // baud, rounded, less one: 4800 gives 833.3, so 833 and then 832.
    const Case cases[] = {
        {"5x", 115200, 34},  {"69a5x", 115200, 34}, {"0x", 4800, 832},
        {"3\r", 38400, 103}, {"4x", 57600, 68},     {"1x", 9600, 416},
    };
    for (const Case& c : cases) {
        HostBoard hb;
        // None of the cases chooses 19200, so the stored rate has to change in each of them.
        Boot(hb, 19200);
        hb.console().type(c.typed);
        EXPECT_TRUE(Command(hb, "setbaud")) << c.typed;
        EXPECT_EQ(Escape(hb.TakeOutput()),
                  Escape(kBaudMenu + "Baud rate set to : " + std::to_string(c.baud) +
                         "\r\nPress any key to continue\r\n"))
            << c.typed;
        EXPECT_EQ(SERIAL_BAUD, c.baud) << c.typed;
        // Comparing the whole list also requires that the divisor is written exactly once.
        EXPECT_EQ(hb.board().writes_to(rUBRDIV0), W({c.divisor})) << c.typed;
        EXPECT_FALSE(hb.console().input_pending()) << c.typed;  // the key to continue was read
    }
}

TEST(SetBaudCommand, KeysNotOfferedAreIgnoredAndItKeepsWaiting) {
    HostBoard hb;
    Boot(hb);
    // Enter and space are no choice either; there is no default that Enter would accept.
    hb.console().type("69a\r ");
    // False because the command is still polling for a key when the idle limit stops the run.
    EXPECT_FALSE(Command(hb, "setbaud"));
    EXPECT_EQ(Escape(hb.TakeOutput()), Escape(kBaudMenu));
    EXPECT_EQ(SERIAL_BAUD, 115200u);
    EXPECT_EQ(hb.board().writes_to(rUBRDIV0), W({}));
}

struct IpCase {
    const char* arg;
    std::string reply;
    // The command has to keep both copies of the address equal, so one expected value serves for
    // the two.
    uint32_t ip;  // IP_ADDRESS and locnode.ip after
};

TEST(IpcfgCommand, AcceptsAndRejects) {
    const std::string kError = "IP address error\r\n";
    const uint32_t kBefore = 0x0a000001;  // 10.0.0.1
    const IpCase cases[] = {
        {"192.168.16.8", "Set IP address : 192.168.16.8\r\n", 0xc0a81008},
        {"0.0.0.0", "Set IP address : 0.0.0.0\r\n", 0},
        {"254.254.254.254", "Set IP address : 254.254.254.254\r\n", 0xfefefefe},
        {"010.001.002.003", "Set IP address : 10.1.2.3\r\n", 0x0a010203},
        {"192.168.1.255", kError, kBefore},
        {"255.1.1.1", kError, kBefore},
        {"192.168.1", kError, kBefore},
        {"1921.168.1.8", kError, kBefore},
        {"192.168.1.8.", kError, kBefore},
        {"192.168.1.8x", kError, kBefore},
        {"192.168.1.1234", kError, kBefore},
        {"192..1.8", kError, kBefore},
        {".1.2.3", kError, kBefore},
        {"192.168.1.", kError, kBefore},
        {"a.b.c.d", kError, kBefore},
        {"192.168.-1.8", kError, kBefore},
        {"192,168,1,8", kError, kBefore},
    };
    for (const IpCase& c : cases) {
        HostBoard hb;
        Boot(hb);
        // Two of the six bytes are nonzero, so the three cache entries below hold six nonzero
        // bytes in all.
        const U8 mac[MACLEN] = {0x02, 0, 0, 0, 0, 0x09};
        hb.Run([&] {
            IP_ADDRESS = locnode.ip = kBefore;
            // Starts from an empty cache, so that the entries counted later are just the three
            // added here.
            ArpInit();
            ArpAddCache(0x0a000002, mac);
            ArpAddCache(0x0a000003, mac);
            ArpAddCache(0xc0a81001, mac);
        });
        // Saved before the command runs, since an accepted address must not move the replacement
        // position.
        const int cur = arp_chche_cur;
        const bool accepted = c.reply != kError;
        EXPECT_TRUE(Command(hb, std::string("ipcfg ") + c.arg)) << c.arg;
        EXPECT_EQ(Escape(hb.TakeOutput()), Escape(c.reply)) << c.arg;
        // A new address empties the ARP cache (the next entry to replace stays where it was);
        // a refused one leaves it as it was.
        int filled = 0, nonzero_mac = 0;
        // An entry with IP address 0 counts as free. The MAC bytes are counted separately, which
        // shows that clearing covers the whole entry and not only its address.
        for (const ARP_ENTRY& e : arp_cache) {
            filled += e.ip != 0;
            for (U8 b : e.mac) nonzero_mac += b != 0;
        }
        EXPECT_EQ(filled, accepted ? 0 : 3) << c.arg;
        EXPECT_EQ(nonzero_mac, accepted ? 0 : 6) << c.arg;
        EXPECT_EQ(arp_chche_cur, cur) << c.arg;
        EXPECT_EQ(IP_ADDRESS, c.ip) << c.arg;
        EXPECT_EQ(locnode.ip, c.ip) << c.arg;
        EXPECT_EQ(locnode.mask, 0xffffff00u) << c.arg;
        EXPECT_EQ(locnode.gate, 0xc0a81001u) << c.arg;
    }
}

TEST(IpcfgCommand, ShowsTheAddress) {
    HostBoard hb;
    Boot(hb);
    EXPECT_TRUE(Command(hb, "ipcfg"));
    EXPECT_TRUE(Command(hb, "ipcfg 10.20.30.40"));
    // Asks again after the change, so the answer comes from the stored address and not from the
    // set command's own reply.
    EXPECT_TRUE(Command(hb, "ipcfg"));
    EXPECT_EQ(Escape(hb.TakeOutput()), Escape("IP address : 192.168.16.8\r\n"
                                              "Set IP address : 10.20.30.40\r\n"
                                              "IP address : 10.20.30.40\r\n"));
}

}  // namespace
