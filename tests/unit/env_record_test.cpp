// "senv" and "lenv": the environment record in the flash sector below the application entry
// branch, saved from and loaded into the running values.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "44b.h"
#include "44blib.h"
#include "flash.h"
#include "host_board.h"
#include "main.h"
#include "shell.h"

namespace {

using korax_test::Escape;
using korax_test::HostBoard;

constexpr uint32_t kSector = 0x1fd000;
constexpr uint32_t kRecord = 0x1fdf00;
constexpr uint32_t kScratch = 0x0c008000;
constexpr uint32_t kStartupNcachbe0 = 0xc0002000;

char kCmdName[] = "senv";
char* kArgv[] = {kCmdName, nullptr};

void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

struct Values {
    uint32_t ip, gate, mask, baud;
    uint8_t m, p, s;
};

void SetRunning(const Values& v) {
    IP_ADDRESS = v.ip;
    GATE_ADDRESS = v.gate;
    MASK_ADDRESS = v.mask;
    locnode.ip = v.ip;
    locnode.gate = v.gate;
    locnode.mask = v.mask;
    SERIAL_BAUD = v.baud;
    MCLK_M = v.m;
    MCLK_P = v.p;
    MCLK_S = v.s;
}

void ExpectRunning(const Values& v) {
    EXPECT_EQ(IP_ADDRESS, v.ip);
    EXPECT_EQ(GATE_ADDRESS, v.gate);
    EXPECT_EQ(MASK_ADDRESS, v.mask);
    EXPECT_EQ(SERIAL_BAUD, v.baud);
    EXPECT_EQ(MCLK_M, v.m);
    EXPECT_EQ(MCLK_P, v.p);
    EXPECT_EQ(MCLK_S, v.s);
    EXPECT_EQ(locnode.ip, v.ip);
    EXPECT_EQ(locnode.gate, v.gate);
    EXPECT_EQ(locnode.mask, v.mask);
}

// Stores a record image directly in the flash (the words as given, little-endian).
void StoreRecord(HostBoard& hb, const std::vector<uint32_t>& words) {
    uint8_t* p = hb.board().flash().data() + kRecord;
    for (size_t i = 0; i < words.size(); ++i) PutLe32(p + 4 * i, words[i]);
}

std::string ShownLines(const char* ip, const char* gate, const char* mask, const char* baud,
                       const char* clock) {
    return std::string("IP address : ") + ip + "\r\nIP address : " + gate +
           "\r\nIP address : " + mask + "\r\nSerial baud : " + baud + "\r\nClock : " + clock +
           "Hz\r\nLoad enviroment value from flash [y/n]";
}

bool BracketHoldsEveryFlashAccess(const sim::Board& board, uint32_t saved) {
    const auto& t = board.trace();
    size_t open = t.size(), close = t.size();
    for (size_t i = 0; i < t.size(); ++i) {
        if (!t[i].write || t[i].addr != rNCACHBE0)
            continue;
        if (t[i].value == NCACHBE0_FLASH && open == t.size())
            open = i;
        if (t[i].value == saved && open != t.size())
            close = i;
    }
    if (open == t.size() || close == t.size())
        return false;
    for (size_t i = 0; i < t.size(); ++i)
        if (t[i].addr < __ROM_SIZE && (i < open || i > close))
            return false;
    return true;
}

const Values kStored = {0x0a010203, 0x0a0102fe, 0xffff0000, 57600, 0x20, 2, 1};

TEST(EnvRecord, SaveThenLoadReproducesTheSevenRunningValues) {
    HostBoard hb;
    hb.board().write(rNCACHBE0, 4, kStartupNcachbe0);
    SetRunning(kStored);
    hb.board().set_trace(true);
    ASSERT_TRUE(hb.Run([] { EXPECT_EQ(SaveEnv(1, kArgv), 0); }));
    EXPECT_EQ(Escape(hb.TakeOutput()), Escape("Erase sector 0x1fd000\tok\r\nprogram ok\r\n"));
    EXPECT_TRUE(BracketHoldsEveryFlashAccess(hb.board(), kStartupNcachbe0));
    EXPECT_EQ(hb.board().read(rNCACHBE0, 4), kStartupNcachbe0);

    SetRunning({0xc0a81008, 0xc0a81001, 0xffffff00, 115200, 56, 2, 1});
    hb.board().clear_trace();
    hb.console().type("yk");
    int result = -1;
    ASSERT_TRUE(hb.Run([&] { result = LoadEnv(1, kArgv); })) << hb.halt_reason();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(
        Escape(hb.TakeOutput()),
        Escape(ShownLines("10.1.2.3", "10.1.2.254", "255.255.0.0", "57600", "40000000") + "y\r\n"));
    ExpectRunning(kStored);
    EXPECT_EQ(MCLK, 40000000);
    EXPECT_EQ(hb.board().clock().hz(), 40000000u);
    EXPECT_NEAR(static_cast<double>(hb.console().baud()), 57600.0, 57600 * 0.03);
    EXPECT_FALSE(hb.console().input_pending()) << "the key after the answer was taken";
    EXPECT_TRUE(BracketHoldsEveryFlashAccess(hb.board(), kStartupNcachbe0));
}

TEST(EnvRecord, SaveKeepsTheRestOfTheSectorAndWritesTheRecordLittleEndian) {
    HostBoard hb;
    uint8_t* flash = hb.board().flash().data();
    for (uint32_t i = 0; i < 0x1000; ++i) flash[kSector + i] = static_cast<uint8_t>(i * 13 + 7);
    PutLe32(flash + 0x1fdffc, 0xea0fc7ff);  // the application entry branch
    const std::vector<uint8_t> before(flash + kSector, flash + kSector + 0x1000);
    std::memset(flash + kSector - 0x1000, 0x11, 0x1000);  // neighbours stay as they are
    std::memset(flash + kSector + 0x1000, 0x22, 0x1000);
    SetRunning({0xc0a80102, 0xc0a80101, 0xffffff00, 38400, 0x48, 3, 1});
    ASSERT_TRUE(hb.Run([] { SaveEnv(1, kArgv); }));
    const uint8_t record[28] = {0x02, 0x01, 0xa8, 0xc0, 0x01, 0x01, 0xa8, 0xc0, 0x00, 0xff,
                                0xff, 0xff, 0x00, 0x96, 0x00, 0x00, 0x48, 0x00, 0x00, 0x00,
                                0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
    for (uint32_t i = 0; i < 0x1000; ++i) {
        const uint32_t a = kSector + i;
        const uint8_t expected =
            (a >= kRecord && a < kRecord + 28) ? record[a - kRecord] : before[i];
        ASSERT_EQ(flash[a], expected) << "at 0x" << std::hex << a;
    }
    for (uint32_t i = 0; i < 0x1000; ++i) {
        ASSERT_EQ(flash[kSector - 0x1000 + i], 0x11) << i;
        ASSERT_EQ(flash[kSector + 0x1000 + i], 0x22) << i;
    }
}

TEST(EnvRecord, ErasedRecordIsShownAndRefusalChangesNothing) {
    HostBoard hb;
    hb.board().write(rNCACHBE0, 4, kStartupNcachbe0);
    const Values running = {0xc0a81008, 0xc0a81001, 0xffffff00, 115200, 56, 2, 1};
    SetRunning(running);
    std::memset(hb.board().sdram(kScratch, 0x2000), 0x77, 0x2000);  // a downloaded image
    hb.board().set_trace(true);
    hb.console().type("n");
    ASSERT_TRUE(hb.Run([] { LoadEnv(1, kArgv); })) << hb.halt_reason();
    EXPECT_EQ(Escape(hb.TakeOutput()), Escape(ShownLines("255.255.255.255", "255.255.255.255",
                                                         "255.255.255.255", "-1", "0") +
                                              "n\r\n"));
    ExpectRunning(running);
    EXPECT_EQ(hb.board().clock().hz(), 51200000u) << "the PLL was not touched";
    // The scratch buffer now holds the sector; SDRAM above it is untouched.
    const uint8_t* scratch = hb.board().sdram(kScratch, 0x2000);
    for (uint32_t i = 0; i < 0x1000; ++i) ASSERT_EQ(scratch[i], 0xff) << i;
    EXPECT_EQ(scratch[0x1000], 0x77);
    EXPECT_TRUE(BracketHoldsEveryFlashAccess(hb.board(), kStartupNcachbe0));
    // The register is restored straight after the read, before anything is printed.
    size_t restore = 0, first_output = 0;
    const auto& t = hb.board().trace();
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i].write && t[i].addr == rNCACHBE0)
            restore = i;
        if (t[i].write && t[i].addr == rUTXH0 && !first_output)
            first_output = i;
    }
    EXPECT_LT(restore, first_output);
}

TEST(EnvRecord, ClockLineFollowsTheStoredPllSettingWithoutFaulting) {
    struct Case {
        uint32_t m, p, s;
        const char* clock;
    } cases[] = {
        {56, 2, 1, "64000000"},
        {0x138, 0xff02, 0x12345601, "64000000"},  // upper bytes of the words are ignored
        {0, 0, 0, "32000000"},
        {0x20, 2, 1, "40000000"},
        {56, 2, 32, "0"},  // 2^32 is 0 in 32 bits
        {56, 2, 255, "0"},
        {255, 254, 24, "0"},  // 256 x 2^24 is 0 in 32 bits
        {56, 0, 30, "0"},     // a divisor of 2^31 goes negative in 32 bits
    };
    for (const Case& c : cases) {
        HostBoard hb;
        StoreRecord(hb, {0x01020304, 0x05060708, 0xffffff00, 9600, c.m, c.p, c.s});
        hb.console().type("N");
        ASSERT_TRUE(hb.Run([] { LoadEnv(1, kArgv); })) << hb.halt_reason();
        EXPECT_EQ(
            Escape(hb.TakeOutput()),
            Escape(ShownLines("1.2.3.4", "5.6.7.8", "255.255.255.0", "9600", c.clock) + "N\r\n"));
    }
}

TEST(EnvRecord, ErasedRecordAppliedWhenConfirmedDoesNotFault) {
    HostBoard hb;
    SetRunning({0xc0a81008, 0xc0a81001, 0xffffff00, 115200, 56, 2, 1});
    hb.console().type("Yk");
    ASSERT_TRUE(hb.Run([] { LoadEnv(1, kArgv); })) << hb.halt_reason();
    ExpectRunning({0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff, 255, 255, 255});
    // The PLL takes the dividers to its field widths: M 255, P 63, S 3.
    EXPECT_EQ(MCLK, 263 * 8000000 / (65 * 8));
    EXPECT_EQ(hb.board().read(rPLLCON, 4), (0xffu << 12) | (0x3fu << 4) | 3u);
}

TEST(EnvRecord, LoadWaitsForOneKeyAfterTheAnswer) {
    HostBoard hb;
    StoreRecord(hb, {0x01020304, 0x05060708, 0xffffff00, 115200, 56, 2, 1});
    hb.console().type("y");
    EXPECT_FALSE(hb.Run([] { LoadEnv(1, kArgv); }));
    EXPECT_EQ(hb.halt_reason(), "console input exhausted");
    EXPECT_EQ(IP_ADDRESS, 0x01020304u) << "applied before the wait";
}

}  // namespace
