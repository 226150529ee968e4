// Guest time and board events on the emulated board: the cycle model in ARM and Thumb state,
// the watchdog's reset, and the LEDs and beeper as the front end sees them.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "engine/engine.h"
#include "emu_fixture.h"

namespace {

using korax_system::BiosImage;
using korax_system::SetWord;

constexpr uint32_t kCode = 0x0c010000;

void Put16(emu::Machine& m, uint32_t addr, std::vector<uint16_t> halves) {
    std::vector<uint8_t> bytes;
    for (uint16_t h : halves) {
        bytes.push_back(static_cast<uint8_t>(h));
        bytes.push_back(static_cast<uint8_t>(h >> 8));
    }
    ASSERT_TRUE(m.load(addr, bytes));
}

TEST(CycleModel, EveryInstructionCostsTwoClocksInArmAndThumbState) {
    const struct {
        const char* state;
        bool thumb;
        uint32_t end;  // address of the final "b ."
    } kCases[] = {{"ARM", false, kCode + 8}, {"Thumb", true, kCode + 4}};
    for (const auto& c : kCases) {
        emu::Machine m({}, emu::MakeCpu);
        m.power_on();
        if (c.thumb) {
            Put16(m, kCode, {0x3801, 0xd1fd, 0xe7fe});  // subs r0, #1; bne; b .
        } else {
            SetWord(m, kCode, 0xe2500001);      // subs r0, r0, #1
            SetWord(m, kCode + 4, 0x1afffffd);  // bne back
            SetWord(m, kCode + 8, 0xeafffffe);  // b .
        }
        const uint32_t loops = 100000;
        m.cpu().set_cpsr(0x13 | 0xc0 | (c.thumb ? 0x20 : 0));
        m.cpu().set_reg(emu::R0, loops);
        m.cpu().set_reg(emu::PC, kCode);
        const uint64_t ps_before = m.now_ps();
        ASSERT_TRUE(m.run_to(c.end, sim::kPsPerSecond)) << c.state;
        EXPECT_EQ(m.instructions(), 2ull * loops) << c.state;
        EXPECT_EQ(m.cpu().reg(emu::R0), 0u) << c.state;
        // At the PLL's reset value (51.2 MHz): 2 clocks per instruction.
        const uint64_t expected_ps = 2ull * 2 * loops * sim::kPsPerSecond / m.board().clock().hz();
        const uint64_t elapsed = m.now_ps() - ps_before;
        EXPECT_LE(elapsed > expected_ps ? elapsed - expected_ps : expected_ps - elapsed, 1000u)
            << c.state;
    }
}

TEST(BoardEvents, WatchdogTimeoutResetsTheBoardAndTheMonitorStartsAgain) {
    if (!korax_system::MissingImages().empty())
        GTEST_SKIP() << korax_system::MissingImages();
    emu::Machine m({}, emu::MakeCpu);
    ASSERT_TRUE(korax_system::BootToPrompt(m));
    const std::string first = korax_system::Output(m);
    m.board().uart(0).clear_output();
    SetWord(m, 0x0c100000, 0x12345678);    // SDRAM survives a watchdog reset
    m.board().write(0x01d30008, 4, 0x10);  // WTCNT: a short count
    m.board().write(0x01d30000, 4, 0x21);  // running, reset output on
    ASSERT_TRUE(korax_system::RunToPrompt(m));
    EXPECT_EQ(m.stats().resets, 2u);
    EXPECT_EQ(korax_system::Output(m), first);
    EXPECT_EQ(korax_system::Word(m, 0x0c100000), 0x12345678u);
}

TEST(BoardEvents, WarmResetKeepsSdramPowerOnClearsIt) {
    emu::Machine m({}, emu::MakeCpu);
    m.power_on();
    SetWord(m, 0x0c400000, 0xcafef00d);
    m.cpu().set_reg(emu::PC, 0x0c400000);
    m.warm_reset();
    EXPECT_EQ(korax_system::Word(m, 0x0c400000), 0xcafef00du);
    EXPECT_EQ(m.cpu().reg(emu::PC), 0u);
    EXPECT_EQ(m.cpu().cpsr() & 0xff, 0xd3u);  // supervisor, IRQ and FIQ off
    m.power_on();
    EXPECT_EQ(korax_system::Word(m, 0x0c400000), 0u);
}

TEST(BoardEvents, LedSweepAndBeeperAtStart) {
    if (!korax_system::MissingImages().empty())
        GTEST_SKIP() << korax_system::MissingImages();
    emu::Machine m({}, emu::MakeCpu);
    ASSERT_TRUE(m.load(0, BiosImage()));
    m.power_on();
    std::vector<std::pair<unsigned, bool>> seen;
    m.set_board_listener([&](unsigned leds, bool beeper) { seen.emplace_back(leds, beeper); });
    ASSERT_TRUE(korax_system::RunToPrompt(m));
    // The LED run-through with the beeper sounding, then all dark and quiet.
    std::vector<unsigned> sweep;
    for (const auto& [leds, beeper] : seen)
        if (beeper)
            sweep.push_back(leds);
    EXPECT_EQ(sweep, (std::vector<unsigned>{8, 4, 2, 1, 2, 4, 8}));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), std::make_pair(0u, false));
}

}  // namespace

namespace {

// "setbaud" changes the divisor; the console line then runs at the new rate: bytes leave no
// faster than one character time at it.
TEST(BoardEvents, ConsoleFollowsTheGuestsBaudRate) {
    if (!korax_system::MissingImages().empty())
        GTEST_SKIP() << korax_system::MissingImages();
    emu::Machine m({}, emu::MakeCpu);
    ASSERT_TRUE(korax_system::BootToPrompt(m));
    sim::Uart& uart = m.board().uart(0);
    EXPECT_NEAR(uart.baud(), 115200, 115200 / 50);
    uart.type("setbaud\r");
    ASSERT_TRUE(m.run_until(
        [&] { return korax_system::Output(m).find("Please enter choice : ") != std::string::npos; },
        sim::kPsPerSecond));
    const std::string menu = korax_system::Output(m);
    const size_t at = menu.find(" : 9600\r\n");
    ASSERT_NE(at, std::string::npos) << menu;
    uart.type(std::string(1, menu[at - 1]));
    ASSERT_TRUE(m.run_until(
        [&] { return korax_system::Output(m).find("Press any key") != std::string::npos; },
        sim::kPsPerSecond));
    uart.type("\r");  // any key
    ASSERT_TRUE(korax_system::RunToPrompt(m, 2 * sim::kPsPerSecond));
    EXPECT_NEAR(uart.baud(), 9600, 9600 / 50);
    // An empty line: the next prompt goes out at the new rate.
    const size_t before = uart.output().size();
    uart.type("\r");
    ASSERT_TRUE(
        m.run_until([&] { return uart.output().size() > before + 2 && korax_system::AtPrompt(m); },
                    2 * sim::kPsPerSecond));
    const auto& times = uart.output_times();
    const uint64_t char_ps = 10 * sim::kPsPerSecond / 9600;
    for (size_t i = before + 1; i < times.size(); ++i)
        EXPECT_GE(times[i] - times[i - 1], char_ps * 98 / 100) << "byte " << i;
}

}  // namespace
