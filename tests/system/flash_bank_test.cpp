// The flash bank as the emulated CPU reaches it: plain reads from memory, commands and status
// reads through the chip model, and stores that never change the contents by themselves.
#include <gtest/gtest.h>

#include "emu_fixture.h"

namespace {

using korax_system::ReadBinary;
using korax_system::SetWord;
using korax_system::Word;

constexpr uint32_t kProgram = 0x0c200000;
constexpr uint32_t kParam = 0x0c2ff000;
constexpr uint32_t kResult = 0x0c2ff100;

class FlashBank : public testing::Test {
   protected:
    void SetUp() override {
        program_ = ReadBinary(std::string(KORAX_GUEST_DIR) + "/flash_ops.bin");
        if (program_.empty())
            GTEST_SKIP() << "no guest programs";
        m_.power_on();
    }
    void Run(uint32_t op) {
        ASSERT_TRUE(m_.load(kProgram, program_));
        SetWord(m_, kParam, op);
        m_.cpu().set_reg(emu::PC, kProgram);
        ASSERT_TRUE(
            m_.run_until([this] { return Word(m_, kResult + 60) == 1; }, 100 * sim::kPsPerMs));
    }
    uint16_t FlashHalf(uint32_t addr) {
        return static_cast<uint16_t>(m_.board().flash().data()[addr] |
                                     m_.board().flash().data()[addr + 1] << 8);
    }
    emu::Machine m_;
    std::vector<uint8_t> program_;
};

TEST_F(FlashBank, ProgrammingShowsBusyStatusThenTheData) {
    Run(1);
    const uint32_t first = Word(m_, kResult), second = Word(m_, kResult + 4);
    // Busy: bit 7 the complement of the data's bit 7 (0x34: 0), bit 6 toggling.
    EXPECT_EQ(first & 0x80, 0x80u);
    EXPECT_EQ((first ^ second) & 0x40, 0x40u);
    EXPECT_EQ(Word(m_, kResult + 8), 0x1234u);
    EXPECT_GE(Word(m_, kResult + 12), 2u) << "the poll loop saw the chip busy";
    EXPECT_EQ(FlashHalf(0x100000), 0x1234);
    EXPECT_EQ(m_.stats().flash_stores, 4u);
    EXPECT_TRUE(m_.board().flash().in_read_mode());
}

TEST_F(FlashBank, StoresWithoutACommandChangeNothing) {
    Run(2);
    for (uint32_t a = 0x100000; a < 0x100020; a += 2) EXPECT_EQ(FlashHalf(a), 0xffff) << a;
    EXPECT_EQ(Word(m_, kResult + 8), 0xffffffffu);
    // The stores were stepped over with their base write-back.
    EXPECT_EQ(Word(m_, kResult), 0x100012u);
    EXPECT_EQ(Word(m_, kResult + 4), 0x10001au);
}

TEST_F(FlashBank, ProductIdModeAnswersFromTheChipAndExitReturnsData) {
    const struct {
        const char* state;
        uint32_t op;
    } kCases[] = {{"ARM", 3}, {"Thumb", 4}};
    for (const auto& c : kCases) {
        SetWord(m_, 0, 0x5aa55aa5);
        SetWord(m_, kResult + 60, 0);
        Run(c.op);
        EXPECT_EQ(Word(m_, kResult), m_.board().flash().manufacturer_code()) << c.state;
        EXPECT_EQ(Word(m_, kResult + 4), m_.board().flash().device_code()) << c.state;
        EXPECT_EQ(Word(m_, kResult + 8), 0x5aa5u) << c.state;
        EXPECT_EQ(Word(m_, 0), 0x5aa55aa5u) << c.state << ": the contents under the ID reads";
        EXPECT_TRUE(m_.board().flash().in_read_mode()) << c.state;
    }
    EXPECT_EQ(m_.stats().flash_stores, 8u);
}

// The first command store follows a RAM store of the same instruction form through the same
// registers in the same block: only the store the processor is at may reach the chip.
TEST_F(FlashBank, CommandStoresFromOneBlockReachTheChipOneByOne) {
    std::vector<std::pair<uint32_t, uint16_t>> cycles;
    m_.board().flash().set_cycle_listener(
        [&cycles](uint32_t word, uint16_t value) { cycles.emplace_back(word, value); });
    Run(5);
    const std::vector<std::pair<uint32_t, uint16_t>> expected = {
        {0x5555, 0xaa}, {0x2aaa, 0x55}, {0x5555, 0x90}, {0, 0xf0}};
    EXPECT_EQ(cycles, expected);
    EXPECT_EQ(Word(m_, kResult), m_.board().flash().manufacturer_code());
    EXPECT_EQ(Word(m_, kResult + 4), m_.board().flash().device_code());
    EXPECT_EQ(Word(m_, kResult + 32) & 0xffff, 0xaau) << "the RAM store happened once";
    EXPECT_EQ(m_.stats().flash_stores, 4u);
}

// The bank cannot carry out a swap: a data abort whose return address is the swap's plus 8,
// though the swap is not the first instruction of its block.
TEST_F(FlashBank, ASwapIntoTheBankAbortsAtTheSwap) {
    ASSERT_TRUE(m_.load(kProgram, program_));
    SetWord(m_, kParam, 6);
    m_.cpu().set_reg(emu::PC, kProgram);
    ASSERT_TRUE(m_.run_to(0x10, 10 * sim::kPsPerMs));
    const uint32_t swap = Word(m_, kResult + 16);
    ASSERT_GT(swap, kProgram);
    EXPECT_EQ(m_.cpu().cpsr() & emu::kModeMask, emu::kModeAbort);
    EXPECT_EQ(m_.cpu().reg(emu::LR), swap + 8);
    EXPECT_EQ(m_.cpu().reg(2), 0x100000u) << "registers as the swap left them: untouched";
    EXPECT_EQ(FlashHalf(0x100000), 0xffff);
    EXPECT_EQ(m_.stats().flash_stores, 0u);
}

}  // namespace
