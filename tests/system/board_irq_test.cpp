// Guest programs on the emulated board that take the board's interrupts through the monitor's
// handler table: a timer tick, UART receive, a key on EINT, the RTC alarm, two simultaneous
// requests in priority order; and a program that polls the UART too slowly for the line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine.h"
#include "elf_symbols.h"
#include "emu_fixture.h"

namespace {

using korax_system::BiosImage;
using korax_system::ReadBinary;
using korax_system::SetWord;
using korax_system::Word;

const std::string kGuestDir = KORAX_GUEST_DIR;
constexpr uint32_t kLog = 0x0c4ff000;
constexpr uint32_t kParam = 0x0c4ff100;

struct Program {
    const char* name;
    uint32_t base;
};

// The monitor started from flash 0 up to its prompt (PLL at 64 MHz, the console set up), then
// one guest program up to its wait loop.
class BoardIrq : public testing::Test {
   protected:
    void SetUp() override {
        if (!korax_system::MissingImages().empty())
            GTEST_SKIP() << korax_system::MissingImages();
        ASSERT_TRUE(korax_system::BootToPrompt(m_));
    }

    void Start(const Program& p, uint32_t param = 0) {
        const std::vector<uint8_t> code = ReadBinary(kGuestDir + "/" + p.name + ".bin");
        const uint32_t wait =
            korax_system::ReadElfSymbols(kGuestDir + "/" + p.name + ".elf")["wait"];
        ASSERT_FALSE(code.empty()) << p.name;
        ASSERT_NE(wait, 0u) << p.name;
        ASSERT_TRUE(m_.load(p.base, code));
        SetWord(m_, kParam, param);
        m_.cpu().set_reg(emu::PC, p.base);
        ASSERT_TRUE(m_.run_to(wait, sim::kPsPerMs)) << p.name;
    }

    std::vector<uint32_t> Logged() {
        std::vector<uint32_t> entries;
        const uint32_t n = Word(m_, kLog);
        for (uint32_t i = 1; i <= n && i < 256; ++i) entries.push_back(Word(m_, kLog + 4 * i));
        return entries;
    }

    emu::Machine m_{{}, emu::MakeCpu};
};

TEST_F(BoardIrq, TimerTicksAThousandTimesInOneGuestSecond) {
    Start({"timer_tick", 0x0c400000});
    // Half a tick in, then one second: the ticks at 1 ms .. 1000 ms after the start.
    ASSERT_TRUE(m_.run_for(sim::kPsPerMs / 2));
    EXPECT_EQ(Word(m_, kLog), 0u);
    const uint64_t instructions = m_.instructions();
    ASSERT_TRUE(m_.run_for(sim::kPsPerSecond));
    EXPECT_EQ(Word(m_, kLog), 1000u);
    EXPECT_EQ(m_.stats().irqs, 1000u);
    // MCLK 64 MHz, two cycles an instruction: the guest ran all the while.
    EXPECT_GE(m_.instructions() - instructions, 31'900'000u);
}

TEST_F(BoardIrq, ReceiveInterruptEchoesEachByte) {
    Start({"uart_echo", 0x0c410000});
    m_.board().uart(0).clear_output();
    m_.board().uart(0).send("hello, board");
    ASSERT_TRUE(m_.run_for(5 * sim::kPsPerMs));
    EXPECT_EQ(m_.board().uart(0).output(), "hello, board");
    EXPECT_EQ(Logged().size(), 12u);
    EXPECT_EQ(m_.board().uart(0).overruns(), 0u);
}

TEST_F(BoardIrq, KeyPressReachesEint4567WithItsPendingBit) {
    Start({"key_eint", 0x0c430000});
    const struct {
        int key;
        uint32_t extintpnd;
    } presses[] = {{1, 0x1}, {3, 0x4}, {4, 0x8}};
    std::vector<uint32_t> expected;
    for (const auto& p : presses) {
        m_.board().ports().set_key(p.key, true);
        ASSERT_TRUE(m_.run_for(sim::kPsPerMs));
        m_.board().ports().set_key(p.key, false);  // a release is no falling edge
        ASSERT_TRUE(m_.run_for(sim::kPsPerMs));
        expected.push_back(p.extintpnd);
    }
    EXPECT_EQ(Logged(), expected);
}

TEST_F(BoardIrq, RtcAlarmAtItsSecond) {
    m_.board().rtc().set_time({2004, 11, 13, 6, 9, 44, 50});
    Start({"rtc_alarm", 0x0c440000}, 0x53);
    ASSERT_TRUE(m_.run_for(2 * sim::kPsPerSecond + sim::kPsPerSecond / 2));
    EXPECT_TRUE(Logged().empty()) << "09:44:52 is no match";
    ASSERT_TRUE(m_.run_for(sim::kPsPerSecond));
    EXPECT_EQ(Logged(), std::vector<uint32_t>{0x53});
    ASSERT_TRUE(m_.run_for(10 * sim::kPsPerSecond));
    EXPECT_EQ(Logged(), std::vector<uint32_t>{0x53}) << "once a minute";
}

TEST_F(BoardIrq, SimultaneousRequestsServedInPriorityOrder) {
    const struct {
        uint32_t pslv;
        std::vector<uint32_t> served;
    } cases[] = {{0x1b1b1b1b, {13, 12}}, {0x1b1b1b4b, {12, 13}}};
    for (const auto& c : cases) {
        SetUp();
        Start({"irq_priority", 0x0c450000}, c.pslv);
        ASSERT_TRUE(m_.run_for(5 * sim::kPsPerMs));
        EXPECT_EQ(Logged(), c.served) << std::hex << c.pslv;
    }
}

// The line carries a byte every 87 us at 115200 baud; a reader that needs longer per byte
// loses bytes, and UERSTAT tells it.
TEST_F(BoardIrq, ReaderSlowerThanTheLineSeesOverruns) {
    const struct {
        uint32_t spin;  // loop iterations after each byte
        bool overruns;
    } cases[] = {{10, false}, {3000, true}};
    for (const auto& c : cases) {
        SetUp();
        Start({"slow_reader", 0x0c420000}, c.spin);
        m_.board().uart(0).send("0123456789");
        ASSERT_TRUE(m_.run_for(20 * sim::kPsPerMs));
        const std::vector<uint32_t> log = Logged();
        std::string bytes;
        uint32_t errors = 0;
        for (size_t i = 0; i + 1 < log.size(); i += 2) {
            bytes += static_cast<char>(log[i]);
            errors |= log[i + 1];
        }
        if (!c.overruns) {
            EXPECT_EQ(bytes, "0123456789");
            EXPECT_EQ(errors, 0u);
            continue;
        }
        EXPECT_LT(bytes.size(), 10u) << bytes;
        EXPECT_EQ(bytes.back(), '9') << "the last byte is never overwritten";
        EXPECT_EQ(errors & 1, 1u) << "overrun seen in UERSTAT";
        EXPECT_EQ(m_.board().uart(0).overruns(), 10 - bytes.size());
    }
}

}  // namespace
