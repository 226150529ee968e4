// The boot sequence on the simulated board: the banner byte for byte, the register writes of
// its steps in order, and the console's pacing.
#include <gtest/gtest.h>

#include <string>

#include "44b.h"
#include "host_board.h"
#include "main.h"
#include "node.h"

namespace {

using korax_test::Escape;
using korax_test::HostBoard;

// The console sends a carriage return ahead of each line feed, so expected lines end in both.
std::string Line(const std::string& text) {
    return text + "\r\n";
}

// The text is compared as raw GB2312, where each \xa1\xef pair is one star. It stops before the
// flash lines because those depend on the fitted chip.
std::string ExpectedBannerUpToFlash() {
    const std::string stars = "\xa1\xef\xa1\xef\xa1\xef";
    const std::string asterisks(70, '*');
    return "\r\n\r\n" + Line(asterisks) +
           Line("\t" + stars + "KORAX Board Works  http://www.korax-board.example" + stars) +
           Line("\t  " + stars + "KORAX_BIOS for KORAX\xcf\xb5\xc1\xd0\xbf\xaa\xb7\xa2\xb0\xe5" +
                stars) +
           Line("\t        \xcf\xb5\xcd\xb3\xd6\xf7\xc6\xb5: 64000000Hz") +
           Line("\t        MPU:   SAMSUNG  S3C44B0X") + Line("\t        FLASH: 2M bytes") +
           Line("\t        SDRAM: 8M bytes") + Line(asterisks);
}

// Date and time come from the program's own constants, so the expectation follows each build. The
// prompt has no line end.
std::string ExpectedTail() {
    return Line("IP  address : 192.168.16.8") +
           Line(std::string("Build  date : ") + kBuildDate + "-" + kBuildTime) + "\\>";
}

TEST(Boot, BannerAndIdentityLinesByteForByte) {
    HostBoard hb;
    // Run reports false because Main does not return: with no key typed, the run is stopped once
    // the prompt wants input.
    EXPECT_FALSE(hb.Run(Main));
    const std::string out = hb.TakeOutput();
    const std::string expected = ExpectedBannerUpToFlash() + Line("The Flash is SST39VF1601!") +
                                 Line("Flash ID is : 234b00bf") + ExpectedTail();
    EXPECT_EQ(Escape(out), Escape(expected));
}

// The low half of the ID is the maker and the high half the device: both SST parts end in 00bf and
// differ in 2782 against 234b. An unknown chip must still boot as far as the prompt.
TEST(Boot, FlashLinesNameTheFittedChip) {
    struct Case {
        sim::FlashChip chip;
        const char* lines;
    } cases[] = {
        {sim::FlashChip::SST39VF160, "The Flash is SST39VF/LF160!\r\nFlash ID is : 278200bf\r\n"},
        {sim::FlashChip::MX29LV160, "The Flash is MX29LV160!\r\nFlash ID is : 22c400c2\r\n"},
        {sim::FlashChip::Unknown, "Unknow Flash Type!\r\nFlash ID is : 22490001\r\n"},
    };
    for (const Case& c : cases) {
        HostBoard hb(sim::BoardConfig{c.chip});
        hb.Run(Main);
        const std::string out = hb.TakeOutput();
        const std::string head = ExpectedBannerUpToFlash();
        const std::string expected = head + c.lines + ExpectedTail();
        EXPECT_EQ(Escape(out), Escape(expected));
        // Reading the ID takes the chip out of normal reading. Left that way, later flash reads
        // would return ID data instead of the stored contents.
        EXPECT_TRUE(hb.board().flash().in_read_mode());
    }
}

TEST(Boot, BuildLineHasDateDashTimeWithoutSpaces) {
    // "Nov 13 2004" and "09:44:53", as the compiler writes them.
    EXPECT_EQ(std::string(kBuildDate).size(), 11u);
    EXPECT_EQ(std::string(kBuildTime).size(), 8u);
    EXPECT_EQ(kBuildTime[2], ':');
    EXPECT_EQ(kBuildTime[5], ':');
}

TEST(Boot, RegisterWritesOfTheStepsInOrder) {
    HostBoard hb;
    // Tracing has to be on before Main runs, or the early writes would be missing.
    hb.board().set_trace(true);
    hb.Run(Main);
    struct Write {
        uint32_t addr;
        uint32_t value;
        bool operator==(const Write&) const = default;
    };
    const uint32_t watched[] = {rSYSCFG, rNCACHBE0, rPLLCON, rUBRDIV0, rUBRDIV1, rWTCON};
    std::vector<Write> seen;
    for (const sim::Access& a : hb.board().trace())
        for (uint32_t w : watched)
            if (a.write && a.addr == w)
                seen.push_back({a.addr, a.value});
    // 0x38021 packs the dividers 56, 2 and 1, which make 64 MHz from 8 MHz: 8 x (56 + 8) / ((2 +
    // 2) x 2). The UART divisor 34 is 64000000 / (16 x 115200), about 34.7, rounded to 35 less
    // one. Bit 5 of rWTCON starts the watchdog timer and then stops it again.
    const std::vector<Write> expected = {
        {rSYSCFG, 0x0e},  {rNCACHBE0, 0xc0002000}, {rPLLCON, 0x38021}, {rUBRDIV0, 34},
        {rUBRDIV1, 34},   {rUBRDIV0, 34},          {rUBRDIV1, 34},     {rWTCON, 0x3f10},
        {rWTCON, 0x3f30}, {rWTCON, 0x3f10},
    };
    // Equal sizes are required first because the loop indexes both vectors.
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(seen[i].addr, expected[i].addr) << "write " << i;
        EXPECT_EQ(seen[i].value, expected[i].value) << "write " << i;
    }
}

TEST(Boot, StepsRunInThePartsOrder) {
    // Cache, ports (Port_Init ends with rEXTINT), LED sweep (rPDATE), port G keys, PLL, UARTs,
    // calibration, then the Ethernet interrupt pin (rEXTINT |= 0x4000).
    HostBoard hb;
    hb.board().set_trace(true);
    hb.Run(Main);
    // Matching the value as well as the address tells apart two writes to one register, such as
    // rEXTINT cleared and later set to 0x4000. A write that is not found yields the trace size.
    auto first_write = [&](uint32_t addr, uint32_t value) {
        const auto& t = hb.board().trace();
        for (size_t i = 0; i < t.size(); ++i)
            if (t[i].write && t[i].addr == addr && t[i].value == value)
                return i;
        return t.size();
    };
    const size_t ncachbe = first_write(rNCACHBE0, 0xc0002000);
    const size_t extint_cleared = first_write(rEXTINT, 0x0);
    // The expression is 0x1f7, that is 0x3f7 with bit 9 cleared.
    const size_t leds_dark_beeper_off = first_write(rPDATE, 0x3f7 & 0x1f7);
    const size_t keys_input = first_write(rPCONG, 0x0);
    const size_t pll = first_write(rPLLCON, 0x38021);
    const size_t uart = first_write(rUBRDIV0, 34);
    const size_t calibrate = first_write(rWTCON, 0x3f30);
    const size_t eint3 = first_write(rEXTINT, 0x4000);
    EXPECT_LT(ncachbe, extint_cleared);
    EXPECT_LT(extint_cleared, leds_dark_beeper_off);
    // The key port is tied to the PLL step alone; its order against the LED sweep is left open.
    EXPECT_LT(keys_input, pll);
    EXPECT_LT(leds_dark_beeper_off, pll);
    EXPECT_LT(pll, uart);
    EXPECT_LT(uart, calibrate);
    EXPECT_LT(calibrate, eint3);
    // This closes the chain: a missing step has the trace size as its index and so fails one of
    // these comparisons.
    EXPECT_LT(eint3, hb.board().trace().size());
}

TEST(Boot, EveryByteIsPacedAndLineFeedsCarryTheirCarriageReturn) {
    HostBoard hb;
    hb.Run(Main);
    const std::string& out = hb.console().output();
    const auto& times = hb.console().output_times();
    ASSERT_EQ(out.size(), times.size());
    // The lower bound stops an almost empty output from passing the loop unnoticed.
    ASSERT_GT(out.size(), 400u);
    for (size_t i = 1; i < out.size(); ++i) {
        const uint64_t gap = times[i] - times[i - 1];
        // Times are in picoseconds. A byte follows its predecessor by at least half a millisecond,
        // a carriage return by at least a whole one.
        EXPECT_GE(gap, sim::kPsPerMs / 2) << "byte " << i;
        if (out[i] == '\r') {
            EXPECT_GE(gap, sim::kPsPerMs) << "carriage return " << i;
        }
        if (out[i] == '\n') {
            EXPECT_EQ(out[i - 1], '\r') << "line feed " << i;
        }
    }
}

TEST(Boot, NodeDefaults) {
    HostBoard hb;
    hb.Run(Main);
    EXPECT_EQ(IP_ADDRESS, 0xc0a81008u);
    EXPECT_EQ(MASK_ADDRESS, 0xffffff00u);
    EXPECT_EQ(GATE_ADDRESS, 0xc0a81001u);
    EXPECT_EQ(locnode.ip, IP_ADDRESS);
    EXPECT_EQ(locnode.port, 9000);
    EXPECT_EQ(locnode.mac[0], 0x12);
    EXPECT_EQ(locnode.mac[5], 0xab);
    // The Ethernet interrupt pin: PG3 as EINT3 with its pull-up on, rising edge.
    EXPECT_EQ(hb.board().ports().reg(0x40) & 0xc0, 0xc0u);
    // A cleared bit turns the pull-up on, so bit 3 must read zero for PG3.
    EXPECT_EQ(hb.board().ports().reg(0x48) & 0x08, 0u);
    EXPECT_EQ(hb.board().ports().reg(0x50), 0x4000u);
}

}  // namespace
