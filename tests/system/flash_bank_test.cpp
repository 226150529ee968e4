// The flash bank as the emulated CPU reaches it: plain reads from memory, commands and status
// reads through the chip model, and stores that never change the contents by themselves. While
// the flash is programmed the bank is device space, answered by the chip without a stop per
// store: the guest sees exactly what it sees with a stop per store, and code in the bank runs.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "elf_symbols.h"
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
    explicit FlashBank(emu::MachineConfig config = {}) : m_(config, emu::MakeCpu) {}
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
    emu::Machine m_{{}, emu::MakeCpu};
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

// What a guest program or the monitor did, as far as anyone can tell: the instruction count and
// guest time of every write cycle that reached the chip, the console bytes with their times.
struct Seen {
    std::vector<std::pair<uint64_t, uint64_t>> cycles;  // (instructions, time << 32 | word, value)
    std::vector<std::pair<uint64_t, uint8_t>> console;
    std::vector<uint8_t> flash;
    emu::MachineStats stats;
    void Record(emu::Machine& m) {
        m.board().flash().set_cycle_listener([this, &m](uint32_t word, uint16_t value) {
            cycles.emplace_back(m.instructions(), m.now_ps() << 32 ^ word << 16 ^ value);
        });
        m.board().uart(0).set_tx_listener(
            [this](uint8_t byte, uint64_t at) { console.emplace_back(at, byte); });
    }
    void Finish(emu::Machine& m) {
        flash.assign(m.board().flash().data(), m.board().flash().data() + sim::NorFlash::kSize);
        stats = m.stats();
    }
};

emu::MachineConfig BankAsDevice(bool on) {
    emu::MachineConfig config;
    config.flash_bank_as_device = on;
    return config;
}

// The guest program's code in the bank, with and without the bank turning into device space.
struct CodeInBank {
    const char* what;
    uint32_t op;
    uint32_t result;
    uint64_t exceptions;
    uint64_t most_switches;
};

Seen RunCodeInBank(const CodeInBank& c, bool bank_as_device, uint32_t done) {
    emu::Machine m(BankAsDevice(bank_as_device), emu::MakeCpu);
    m.power_on();
    Seen seen;
    if (!m.load(kProgram, ReadBinary(std::string(KORAX_GUEST_DIR) + "/flash_ops.bin")) ||
        !m.load(0x08, {0x0e, 0xf0, 0xb0, 0xe1}))  // movs pc, lr: the SWI vector returns
        return seen;
    SetWord(m, kParam, c.op);
    m.cpu().set_reg(emu::PC, kProgram);
    seen.Record(m);
    EXPECT_TRUE(m.run_to(done, 100 * sim::kPsPerMs)) << c.what;
    seen.cycles.emplace_back(m.instructions(), m.now_ps());
    EXPECT_EQ(Word(m, kResult), c.result) << c.what;
    EXPECT_EQ(m.cpu().cpsr() & emu::kModeMask, emu::kModeSvc) << c.what;
    seen.Finish(m);
    return seen;
}

// A fetch from the bank while it is device space (code the guest has just programmed, an
// exception vector) runs from memory: no abort, the same instructions at the same counts. A
// guest that keeps calling into the bank between its stores makes it switch a few times only.
TEST(FlashBankCode, RunsFromMemoryAgainWhenFetchedFromDeviceSpace) {
    const auto symbols =
        korax_system::ReadElfSymbols(std::string(KORAX_GUEST_DIR) + "/flash_ops.elf");
    if (symbols.empty())
        GTEST_SKIP() << "no guest programs";
    const CodeInBank kCases[] = {
        {"a call into code it programmed", 7, 0x5a, 0, 1},
        {"an exception vector", 8, 1, 1, 1},
        {"a call after each of 256 words", 9, 256 * 0x5a, 0, 4},
    };
    for (const CodeInBank& c : kCases) {
        const Seen device = RunCodeInBank(c, true, symbols.at("done"));
        const Seen stops = RunCodeInBank(c, false, symbols.at("done"));
        EXPECT_GE(device.stats.bank_switches, 1u) << c.what;
        EXPECT_LE(device.stats.bank_switches, c.most_switches) << c.what;
        EXPECT_EQ(device.stats.bank_fetch_returns, device.stats.bank_switches) << c.what;
        EXPECT_EQ(stops.stats.bank_switches, 0u) << c.what;
        EXPECT_EQ(device.stats.exceptions, c.exceptions) << c.what;
        EXPECT_EQ(stops.stats.exceptions, c.exceptions) << c.what;
        EXPECT_EQ(device.stats.flash_stores, stops.stats.flash_stores) << c.what;
        EXPECT_TRUE(device.cycles == stops.cycles) << c.what << ": the write cycles differ";
        EXPECT_TRUE(device.flash == stops.flash) << c.what << ": the flash differs";
    }
}

// The monitor's prog of four sectors: the same console bytes at the same guest times, every
// write cycle at the same instruction count and time, the same flash, with the bank turning
// into device space as with a stop per store; and the device space spares the stops.
TEST(FlashBankCode, MonitorsProgSeesTheSameInDeviceSpace) {
    if (!korax_system::MissingImages().empty())
        GTEST_SKIP() << korax_system::MissingImages();
    std::vector<uint8_t> data(0x4000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + 5);
    const auto prog = [&data](bool bank_as_device) {
        emu::Machine m(BankAsDevice(bank_as_device), emu::MakeCpu);
        m.load(0, korax_system::BiosImage());
        m.power_on();
        m.load(0x0c008000, data);
        Seen seen;
        seen.Record(m);
        EXPECT_TRUE(korax_system::RunToPrompt(m));
        sim::Uart& uart = m.board().uart(0);
        uart.type("prog 100000 c008000 4000\r");
        EXPECT_TRUE(m.run_until([&] { return uart.output().find("[y/n]") != std::string::npos; },
                                sim::kPsPerSecond));
        const uint64_t runs = m.stats().engine_runs;
        const uint64_t stores = m.stats().flash_stores;
        uart.type("y");
        EXPECT_TRUE(m.run_until(
            [&] { return uart.output().find("program ok\r\n\\>") != std::string::npos; },
            2 * sim::kPsPerSecond));
        EXPECT_TRUE(korax_system::RunToPrompt(m));
        seen.Finish(m);
        seen.stats.engine_runs -= runs;  // those of the command
        seen.stats.flash_stores -= stores;
        return seen;
    };
    const Seen device = prog(true);
    const Seen stops = prog(false);
    ASSERT_FALSE(device.cycles.empty());
    EXPECT_TRUE(device.cycles == stops.cycles) << "the write cycles differ";
    EXPECT_TRUE(device.console == stops.console) << "the console differs";
    EXPECT_TRUE(device.flash == stops.flash) << "the flash differs";
    EXPECT_TRUE(std::equal(data.begin(), data.end(), device.flash.begin() + 0x100000));
    EXPECT_EQ(device.stats.flash_stores, stops.stats.flash_stores);
    EXPECT_EQ(device.stats.bank_switches, 1u);
    EXPECT_EQ(stops.stats.bank_switches, 0u);
    EXPECT_LT(device.stats.engine_runs, device.stats.flash_stores / 2);
    EXPECT_GT(stops.stats.engine_runs, stops.stats.flash_stores);
}

}  // namespace
