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
#include "node.h"
#include "shell.h"

namespace {

using korax_test::Escape;
using korax_test::HostBoard;

// The sector is 0x1000 bytes long and the record starts 0xf00 into it, as seven little-endian
// words.
constexpr uint32_t kSector = 0x1fd000;
constexpr uint32_t kRecord = 0x1fdf00;
// LoadEnv copies the whole sector to this SDRAM address before looking at the record.
constexpr uint32_t kScratch = 0x0c008000;
// The commands must put this value back when they finish with the flash. Tests that check it write
// it themselves, since they call the commands without booting through Main.
constexpr uint32_t kStartupNcachbe0 = 0xc0002000;

char kCmdName[] = "senv";
// One argument vector serves both commands, so LoadEnv is also called under the name "senv".
char* kArgv[] = {kCmdName, nullptr};

void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The members stand in the order of the record's words, and the brace initialisers below rely on
// that order.
struct Values {
    uint32_t ip, gate, mask, baud;
    uint8_t m, p, s;
};

// This sets variables and leaves the hardware alone: neither the PLL nor the UART is programmed.
// The addresses are kept twice, as globals and in locnode, and both copies have to agree.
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

// Both copies of each address are checked, so a load that updates just one of them fails. MCLK and
// the simulated clock are left to the tests.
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
    // The bytes go straight into the flash model's storage, so no erase or program command is
    // needed first.
    uint8_t* p = hb.board().flash().data() + kRecord;
    for (size_t i = 0; i < words.size(); ++i) PutLe32(p + 4 * i, words[i]);
}

// What lenv shows before its question; `refused` holds the lines of values it will not apply.
std::string ShownLines(const char* ip, const char* gate, const char* mask, const char* baud,
                       const char* clock, const std::string& refused = "") {
    // All three addresses carry the same label, so their order alone tells gateway and mask from
    // the IP.
    return std::string("IP address : ") + ip + "\r\nIP address : " + gate +
           "\r\nIP address : " + mask + "\r\nSerial baud : " + baud + "\r\nClock : " + clock +
           "Hz\r\n" + refused + "Load enviroment value from flash [y/n]";
}

std::string ClockRefused(int m, int p, int s) {
    return "Clock setting mdiv " + std::to_string(m) + ", pdiv " + std::to_string(p) + ", sdiv " +
           std::to_string(s) + " is not one setmclk takes: not loaded!\r\n";
}

// The rate is passed as text because it is shown signed: 0xffffffff appears as -1.
std::string BaudRefused(const char* baud) {
    return std::string("Serial baud ") + baud + " is not one setbaud offers: not loaded!\r\n";
}

// The bracket opens at the first write of NCACHBE0_FLASH and closes at the last later write of the
// saved value. Any access below __ROM_SIZE outside that span, read or write, makes the result
// false.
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
    // Without both ends there is no bracket, even if the flash was not accessed at all.
    if (open == t.size() || close == t.size())
        return false;
    for (size_t i = 0; i < t.size(); ++i)
        if (t[i].addr < __ROM_SIZE && (i < open || i > close))
            return false;
    return true;
}

// With m = 0x20 the clock is 8 MHz x (32 + 8) / ((2 + 2) x 2) = 40 MHz, which differs from the 64
// MHz of the values set before loading.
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

    // Other addresses, baud rate and m go in before the load, so it cannot pass by leaving the
    // variables as they were.
    SetRunning({0xc0a81008, 0xc0a81001, 0xffffff00, 115200, 56, 2, 1});
    // The trace is emptied so that the second bracket check sees just the load's accesses and not
    // the bracket of the save.
    hb.board().clear_trace();
    // The "y" answers the question and the "k" is the key LoadEnv waits for afterwards; without it
    // the run would halt.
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
    // The divisor is a whole number, so the rate is not exact: 40 MHz / (16 x 43) is about 58140
    // baud, roughly 1% above 57600.
    EXPECT_NEAR(static_cast<double>(hb.console().baud()), 57600.0, 57600 * 0.03);
    EXPECT_FALSE(hb.console().input_pending()) << "the key after the answer was taken";
    EXPECT_TRUE(BracketHoldsEveryFlashAccess(hb.board(), kStartupNcachbe0));
}

TEST(EnvRecord, SaveKeepsTheRestOfTheSectorAndWritesTheRecordLittleEndian) {
    HostBoard hb;
    uint8_t* flash = hb.board().flash().data();
    // Because 13 is odd, any 256 neighbouring bytes all differ, so data shifted by less than that
    // shows up.
    for (uint32_t i = 0; i < 0x1000; ++i) flash[kSector + i] = static_cast<uint8_t>(i * 13 + 7);
    PutLe32(flash + 0x1fdffc, 0xea0fc7ff);  // the application entry branch
    // The copy is taken after the branch word is placed, so those last four bytes of the sector
    // must survive the erase as well.
    const std::vector<uint8_t> before(flash + kSector, flash + kSector + 0x1000);
    std::memset(flash + kSector - 0x1000, 0x11, 0x1000);  // neighbours stay as they are
    std::memset(flash + kSector + 0x1000, 0x22, 0x1000);
    SetRunning({0xc0a80102, 0xc0a80101, 0xffffff00, 38400, 0x48, 3, 1});
    ASSERT_TRUE(hb.Run([] { SaveEnv(1, kArgv); }));
    // 38400 is 0x9600 and is stored as 00 96 00 00. The one-byte dividers each take a full word,
    // with zeros above.
    const uint8_t record[28] = {0x02, 0x01, 0xa8, 0xc0, 0x01, 0x01, 0xa8, 0xc0, 0x00, 0xff,
                                0xff, 0xff, 0x00, 0x96, 0x00, 0x00, 0x48, 0x00, 0x00, 0x00,
                                0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
    for (uint32_t i = 0; i < 0x1000; ++i) {
        const uint32_t a = kSector + i;
        // Offsets 0xf00 to 0xf1b must hold the new record, and all others what the sector held
        // before the save.
        const uint8_t expected =
            (a >= kRecord && a < kRecord + 28) ? record[a - kRecord] : before[i];
        ASSERT_EQ(flash[a], expected) << "at 0x" << std::hex << a;
    }
    for (uint32_t i = 0; i < 0x1000; ++i) {
        ASSERT_EQ(flash[kSector - 0x1000 + i], 0x11) << i;
        ASSERT_EQ(flash[kSector + 0x1000 + i], 0x22) << i;
    }
}

// An erased sector holds no record: nothing is shown as one, no question, nothing applied.
TEST(EnvRecord, ErasedRecordIsNoSavedEnvironment) {
    HostBoard hb;
    hb.board().write(rNCACHBE0, 4, kStartupNcachbe0);
    const Values running = {0xc0a81008, 0xc0a81001, 0xffffff00, 115200, 56, 2, 1};
    SetRunning(running);
    // The fill covers twice the sector size, so a copy that runs past 0x1000 bytes would overwrite
    // some of the 0x77.
    std::memset(hb.board().sdram(kScratch, 0x2000), 0x77, 0x2000);  // a downloaded image
    hb.board().set_trace(true);
    hb.console().type("y");
    ASSERT_TRUE(hb.Run([] { LoadEnv(1, kArgv); })) << hb.halt_reason();
    EXPECT_EQ(Escape(hb.TakeOutput()), Escape("No saved environment in flash!\r\n"));
    ExpectRunning(running);
    // SetRunning did not program the PLL, so the simulated clock still has the board's starting
    // 51.2 MHz, although the variables say 64 MHz.
    EXPECT_EQ(hb.board().clock().hz(), 51200000u) << "the PLL was not touched";
    EXPECT_TRUE(hb.board().writes_to(rUBRDIV0).empty()) << "the console was not touched";
    char key = 0;
    // The "y" typed earlier must still be waiting. Had LoadEnv asked its question, this read would
    // find no key.
    ASSERT_TRUE(hb.Run([&] { key = Uart_GetKey(); }));
    EXPECT_EQ(key, 'y') << "no key was taken";
    // The scratch buffer now holds the sector; SDRAM above it is untouched.
    const uint8_t* scratch = hb.board().sdram(kScratch, 0x2000);
    for (uint32_t i = 0; i < 0x1000; ++i) ASSERT_EQ(scratch[i], 0xff) << i;
    EXPECT_EQ(scratch[0x1000], 0x77);
    EXPECT_TRUE(BracketHoldsEveryFlashAccess(hb.board(), kStartupNcachbe0));
}

TEST(EnvRecord, RefusalChangesNothing) {
    HostBoard hb;
    const Values running = {0xc0a81008, 0xc0a81001, 0xffffff00, 115200, 56, 2, 1};
    SetRunning(running);
    StoreRecord(hb, {0x01020304, 0x05060708, 0xffffff00, 9600, 0x20, 2, 1});
    hb.board().write(rNCACHBE0, 4, kStartupNcachbe0);
    hb.board().set_trace(true);
    // One key is enough here: a refusal returns without the further wait that follows a load.
    hb.console().type("n");
    ASSERT_TRUE(hb.Run([] { LoadEnv(1, kArgv); })) << hb.halt_reason();
    EXPECT_EQ(
        Escape(hb.TakeOutput()),
        Escape(ShownLines("1.2.3.4", "5.6.7.8", "255.255.255.0", "9600", "40000000") + "n\r\n"));
    ExpectRunning(running);
    EXPECT_EQ(hb.board().clock().hz(), 51200000u) << "the PLL was not touched";
    // The register is restored straight after the read, before anything is printed.
    size_t restore = 0, first_output = 0;
    const auto& t = hb.board().trace();
    for (size_t i = 0; i < t.size(); ++i) {
        // This keeps the last write to the register but the first byte sent, so the comparison
        // covers every restore. Zero stands for no output seen yet.
        if (t[i].write && t[i].addr == rNCACHBE0)
            restore = i;
        if (t[i].write && t[i].addr == rUTXH0 && !first_output)
            first_output = i;
    }
    EXPECT_LT(restore, first_output);
}

// A baud rate setbaud does not offer, or PLL dividers setmclk refuses, would leave the console
// unusable: those are shown, refused with a line, and kept; the rest of the record is applied.
TEST(EnvRecord, ValuesTheConsoleCannotRunWithAreRefusedTheRestApplied) {
    const Values running = {0xc0a81008, 0xc0a81001, 0xffffff00, 115200, 56, 2, 1};
    // Baud rate and dividers are judged separately: a refused one keeps its running value while
    // the other is still applied. The clock is shown even when refused, such as 8 MHz x 64 / (66 x
    // 2) = 3878787 for pdiv 64.
    const struct {
        const char* what;
        uint32_t baud, m, p, s;
        const char* baud_text;
        const char* clock;
        std::string refused;
        Values applied;
    } cases[] = {
        {"baud not in the menu",
         12345,
         0x20,
         2,
         1,
         "12345",
         "40000000",
         BaudRefused("12345"),
         {0x01020304, 0x05060708, 0xffffff00, 115200, 0x20, 2, 1}},
        {"baud -1",
         0xffffffff,
         0x20,
         2,
         1,
         "-1",
         "40000000",
         BaudRefused("-1"),
         {0x01020304, 0x05060708, 0xffffff00, 115200, 0x20, 2, 1}},
        {"pdiv beyond 63",
         57600,
         56,
         64,
         1,
         "57600",
         "3878787",
         ClockRefused(56, 64, 1),
         {0x01020304, 0x05060708, 0xffffff00, 57600, 56, 2, 1}},
        {"sdiv beyond 3",
         57600,
         56,
         2,
         4,
         "57600",
         "8000000",
         ClockRefused(56, 2, 4),
         {0x01020304, 0x05060708, 0xffffff00, 57600, 56, 2, 1}},
        {"both",
         0,
         0xff,
         0xff,
         0xff,
         "0",
         "0",
         BaudRefused("0") + ClockRefused(255, 255, 255),
         {0x01020304, 0x05060708, 0xffffff00, 115200, 56, 2, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HostBoard hb;
        SetRunning(running);
        // The simulated PLL is brought to the running 64 MHz first. Otherwise, where the clock is
        // refused, the board would stay at its starting speed and not match MCLK.
        ChangePllValue(56, 2, 1);
        StoreRecord(hb, {0x01020304, 0x05060708, 0xffffff00, c.baud, c.m, c.p, c.s});
        hb.board().set_trace(true);
        hb.console().type("yk");
        ASSERT_TRUE(hb.Run([] { LoadEnv(1, kArgv); })) << hb.halt_reason();
        EXPECT_EQ(Escape(hb.TakeOutput()), Escape(ShownLines("1.2.3.4", "5.6.7.8", "255.255.255.0",
                                                             c.baud_text, c.clock, c.refused) +
                                                  "y\r\n"));
        ExpectRunning(c.applied);
        EXPECT_EQ(MCLK, PllClockHz(c.applied.m, c.applied.p, c.applied.s));
        EXPECT_EQ(hb.board().clock().hz(), static_cast<uint64_t>(MCLK));
        const std::vector<uint32_t> divisor = hb.board().writes_to(rUBRDIV0);
        ASSERT_FALSE(divisor.empty());
        // A kept baud rate still needs a new divisor when the clock changes: for 115200 baud,
        // 40000000 / (16 x 115200) is about 21.7, against 34.7 at 64 MHz. The last write is the
        // one in force.
        EXPECT_EQ(divisor.back(), static_cast<uint32_t>(UartDivisor(MCLK, c.applied.baud)));
    }
}

TEST(EnvRecord, ClockLineFollowsTheStoredPllSettingWithoutFaulting) {
    // The shown clock is worked out in 32 bits, and a divisor that becomes zero or negative must
    // give "0" instead of a division fault. Dividers of 0, 0, 0 are valid: 8 MHz x 8 / (2 x 1) =
    // 32 MHz.
    struct Case {
        uint32_t m, p, s;
        const char* clock;
        bool refused;  // dividers setmclk does not take
    } cases[] = {
        {56, 2, 1, "64000000", false},
        {0x138, 0xff02, 0x12345601, "64000000", false},  // upper bytes of the words are ignored
        {0, 0, 0, "32000000", false},
        {0x20, 2, 1, "40000000", false},
        {56, 2, 32, "0", true},  // 2^32 is 0 in 32 bits
        {56, 2, 255, "0", true},
        {255, 254, 24, "0", true},  // 256 x 2^24 is 0 in 32 bits
        {56, 0, 30, "0", true},     // a divisor of 2^31 goes negative in 32 bits
    };
    for (const Case& c : cases) {
        HostBoard hb;
        StoreRecord(hb, {0x01020304, 0x05060708, 0xffffff00, 9600, c.m, c.p, c.s});
        // A capital N refuses too and is echoed as typed.
        hb.console().type("N");
        ASSERT_TRUE(hb.Run([] { LoadEnv(1, kArgv); })) << hb.halt_reason();
        // The refusal names the low byte of each word, since that is all LoadEnv uses: 0x138
        // counts as 0x38, which is 56.
        const std::string refused =
            c.refused ? ClockRefused(static_cast<int>(c.m & 0xff), static_cast<int>(c.p & 0xff),
                                     static_cast<int>(c.s & 0xff))
                      : "";
        EXPECT_EQ(Escape(hb.TakeOutput()), Escape(ShownLines("1.2.3.4", "5.6.7.8", "255.255.255.0",
                                                             "9600", c.clock, refused) +
                                                  "N\r\n"));
    }
}

TEST(EnvRecord, LoadWaitsForOneKeyAfterTheAnswer) {
    HostBoard hb;
    StoreRecord(hb, {0x01020304, 0x05060708, 0xffffff00, 115200, 56, 2, 1});
    // The second key is left out on purpose, so the run stops inside the wait and the state at
    // that moment can be checked.
    hb.console().type("y");
    EXPECT_FALSE(hb.Run([] { LoadEnv(1, kArgv); }));
    EXPECT_EQ(hb.halt_reason(), "console input exhausted");
    EXPECT_EQ(IP_ADDRESS, 0x01020304u) << "applied before the wait";
}

}  // namespace
