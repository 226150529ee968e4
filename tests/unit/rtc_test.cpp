// Real-time clock access on the simulated board: the write window, the register order and
// widths of every operation, and what RtcGetTime makes of the registers.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "44b.h"
#include "bal.h"
#include "host_board.h"
#include "rtc.h"

namespace {

using korax_test::HostBoard;

// Every access in the trace as "W1 01d70088=04" / "R1 01d70088", one per line.
std::string Accesses(const sim::Board& b) {
    std::string out;
    for (const sim::Access& a : b.trace()) {
        char line[40];
        if (a.write)
            std::snprintf(line, sizeof line, "W%u %08x=%02x\n", a.width, a.addr, a.value);
        else
            std::snprintf(line, sizeof line, "R%u %08x\n", a.width, a.addr);
        out += line;
    }
    return out;
}

std::string W(uint32_t addr, uint32_t value) {
    char line[40];
    std::snprintf(line, sizeof line, "W1 %08x=%02x\n", addr, value);
    return line;
}

std::string R(uint32_t addr) {
    char line[40];
    std::snprintf(line, sizeof line, "R1 %08x\n", addr);
    return line;
}

const std::string kOpen = W(rRTCCON, 0x01);
const std::string kClose = R(rRTCCON) + W(rRTCCON, 0x00);

struct OrderCase {
    const char* name;
    void (*op)(TIME_STRUC*);
    std::string accesses;
};

TEST(Rtc, EveryOperationTouchesItsRegistersInOrderWithByteAccesses) {
    const OrderCase cases[] = {
        {"RtcSetDay", RtcSetDay,
         kOpen + W(rBCDYEAR, 0x04) + W(rBCDMON, 0x11) + W(rBCDDAY, 0x13) + kClose},
        {"RtcSetWeek", RtcSetWeek, kOpen + W(rBCDDATE, 0x06) + kClose},
        {"RtcSetTime", RtcSetTime,
         kOpen + W(rBCDHOUR, 0x21) + W(rBCDMIN, 0x45) + W(rBCDSEC, 0x09) + kClose},
        {"RtcInit", RtcInit,
         kOpen + W(rBCDYEAR, 0x04) + W(rBCDMON, 0x11) + W(rBCDDAY, 0x13) + W(rBCDDATE, 0x06) +
             W(rBCDHOUR, 0x21) + W(rBCDMIN, 0x45) + W(rBCDSEC, 0x09) + W(rTICINT, 0xff) + kClose},
        {"RtcAlarm", RtcAlarm,
         W(rALMYEAR, 0x04) + W(rALMMON, 0x11) + W(rALMDAY, 0x13) + W(rALMHOUR, 0x21) +
             W(rALMMIN, 0x45) + W(rALMSEC, 0x09) + W(rRTCALM, 0x7f)},
        {"RtcGetTime", RtcGetTime,
         kOpen + R(rBCDYEAR) + R(rBCDDATE) + R(rBCDMON) + R(rBCDDAY) + R(rBCDHOUR) + R(rBCDMIN) +
             R(rBCDSEC) + kClose},
    };
    for (const OrderCase& c : cases) {
        HostBoard hb;
        // A year with a high byte: only the low byte may reach the clock.
        TIME_STRUC t = {0x1204, 0x11, 0x13, 0x06, 0x21, 0x45, 0x09};
        hb.board().set_trace(true);
        hb.Run([&] { c.op(&t); });
        EXPECT_EQ(Accesses(hb.board()), c.accesses) << c.name;
    }
}

// Whatever rRTCCON held before, a windowed operation leaves it with bit 0 clear (its other
// bits were cleared by the opening write); RtcAlarm does not touch it at all.
TEST(Rtc, WindowIsClosedAfterEveryOperation) {
    const std::pair<const char*, void (*)(TIME_STRUC*)> windowed[] = {
        {"RtcSetDay", RtcSetDay}, {"RtcSetWeek", RtcSetWeek}, {"RtcSetTime", RtcSetTime},
        {"RtcInit", RtcInit},     {"RtcGetTime", RtcGetTime},
    };
    for (const auto& entry : windowed) {
        const char* name = entry.first;
        void (*op)(TIME_STRUC*) = entry.second;
        HostBoard hb;
        hb.board().write(rRTCCON, 1, 0x0f);
        TIME_STRUC t = {0x04, 0x11, 0x13, 0x06, 0x21, 0x45, 0x09};
        hb.Run([&] { op(&t); });
        EXPECT_EQ(hb.board().read(rRTCCON, 1), 0x00u) << name;
    }
    HostBoard hb;
    hb.board().write(rRTCCON, 1, 0x0f);
    TIME_STRUC t = {0x04, 0x11, 0x13, 0x06, 0x21, 0x45, 0x09};
    hb.Run([&] { RtcAlarm(&t); });
    EXPECT_EQ(hb.board().read(rRTCCON, 1), 0x0fu);
    EXPECT_EQ(hb.board().read(rRTCALM, 1), 0x7fu);
}

TEST(Rtc, GetTimeGivesTheFullYearAndTheOtherFieldsAsRead) {
    struct Case {
        uint8_t bcd_year;
        unsigned year;
    };
    const Case cases[] = {{0x04, 2004}, {0x00, 2000}, {0x99, 2099}, {0x19, 2019}};
    for (const Case& c : cases) {
        HostBoard hb;
        sim::Board& b = hb.board();
        b.write(rRTCCON, 1, 1);
        b.write(rBCDYEAR, 1, c.bcd_year);
        b.write(rBCDMON, 1, 0x12);
        b.write(rBCDDAY, 1, 0x31);
        b.write(rBCDDATE, 1, 0x07);  // the counter's own value after a Saturday
        b.write(rBCDHOUR, 1, 0x23);
        b.write(rBCDMIN, 1, 0x59);
        b.write(rBCDSEC, 1, 0x58);
        b.write(rRTCCON, 1, 0);
        TIME_STRUC t = {};
        hb.Run([&] { RtcGetTime(&t); });
        EXPECT_EQ(t.year, c.year);
        EXPECT_EQ(t.month, 0x12);
        EXPECT_EQ(t.day, 0x31);
        EXPECT_EQ(t.weekday, 0x07);
        EXPECT_EQ(t.hour, 0x23);
        EXPECT_EQ(t.min, 0x59);
        EXPECT_EQ(t.sec, 0x58);
    }
}

// The setters change only their own fields of the running clock.
TEST(Rtc, SettersLeaveTheOtherFieldsOfTheClockAlone) {
    HostBoard hb;
    hb.board().rtc().set_time({2010, 5, 6, 4, 7, 8, 9});
    TIME_STRUC t = {0x04, 0x11, 0x13, 0x02, 0x21, 0x45, 0x00};
    hb.Run([&] { RtcSetDay(&t); });
    EXPECT_EQ(hb.board().rtc().time(), (sim::RtcTime{2004, 11, 13, 4, 7, 8, 9}));
    hb.Run([&] { RtcSetWeek(&t); });
    EXPECT_EQ(hb.board().rtc().time(), (sim::RtcTime{2004, 11, 13, 2, 7, 8, 9}));
    hb.Run([&] { RtcSetTime(&t); });
    EXPECT_EQ(hb.board().rtc().time(), (sim::RtcTime{2004, 11, 13, 2, 21, 45, 0}));
}

}  // namespace
