// Exceptions that reach a handler-table slot no program has attached, and a board key on a
// board without an application: the real image reports what happened and where, restarts
// through the reset path in supervisor mode, and the shell works as after a reset.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "emu_fixture.h"
#include "host_board.h"

namespace {

using korax_system::BiosImage;
using korax_system::kBootLimitPs;
using korax_system::TakeOutput;
using korax_test::Escape;

constexpr uint32_t kProgram = 0x0c008000;
constexpr uint64_t kPsPerMs = sim::kPsPerMs;

// Keys at the prompt, back at it within the time a boot may take.
std::string Keys(emu::Machine& m, const std::string& keys) {
    return korax_system::Keys(m, keys, kBootLimitPs);
}

class Unattached : public testing::Test {
   protected:
    void SetUp() override {
        if (!korax_system::MissingImages().empty())
            GTEST_SKIP() << korax_system::MissingImages();
        ASSERT_TRUE(korax_system::BootToPrompt(m_));
        boot_ = TakeOutput(m_);  // banner and prompt of a start from reset
        help_ = Keys(m_, "help\r");
        ASSERT_EQ(help_.rfind("help\r\nhelp\t------\tshow help\r\n", 0), 0u) << Escape(help_);
    }
    // After a restart: the same banner as from reset, supervisor mode, and a working shell.
    void ExpectCleanRestart(const std::string& after) {
        EXPECT_EQ(Escape(after), Escape(boot_));
        EXPECT_EQ(m_.cpu().cpsr() & 0x1f, 0x13u) << "supervisor mode";
        EXPECT_EQ(Escape(Keys(m_, "help\r")), Escape(help_));
    }
    emu::Machine m_{{}, emu::MakeCpu};
    std::string boot_, help_;
};

struct FaultCase {
    const char* name;
    std::vector<uint32_t> code;  // at 0x0c008000, started by "run"
    std::string report;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class LoadedProgramFaults : public Unattached, public testing::WithParamInterface<FaultCase> {};

TEST_P(LoadedProgramFaults, ReportNameAndReturnAddressThenRestart) {
    const FaultCase& c = GetParam();
    std::vector<uint8_t> bytes;
    for (uint32_t w : c.code)
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
    ASSERT_TRUE(m_.load(kProgram, bytes));
    const uint64_t exceptions = m_.stats().exceptions;
    const std::string out = Keys(m_, "run\ry");
    const std::string head =
        "run\r\nRun program from 0xc008000, are you aure? [y/n]y\r\n\r\n" + c.report + "\r\n";
    ASSERT_EQ(Escape(out.substr(0, head.size())), Escape(head));
    EXPECT_EQ(m_.stats().exceptions, exceptions + 1);
    ExpectCleanRestart(out.substr(head.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Exceptions, LoadedProgramFaults,
    testing::Values(
        FaultCase{"UndefinedInstruction",
                  {0xe7f000f0},
                  "Undefined instruction! Return address 0xc008004, restart the monitor..."},
        // mov pc, #0x01c00000: nothing to fetch in the register space
        FaultCase{"PrefetchAbort",
                  {0xe3a0f507},
                  "Prefetch abort! Return address 0x1c00004, restart the monitor..."},
        // mov r1, #0x1000; b 1f; 1: swp r0, r0, [r1]: a swap on the flash is refused. The swap
        // starts a block of its own, so its return address is exact.
        FaultCase{"DataAbort",
                  {0xe3a01a01, 0xeaffffff, 0xe1010090},
                  "Data abort! Return address 0xc008010, restart the monitor..."},
        FaultCase{"SoftwareInterrupt",
                  {0xef000012},
                  "Software interrupt! Return address 0xc008004, restart the monitor..."}),
    [](const testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

// What md shows from `start` on this board: the flash's words where the flash is, 0 from the
// space no bank answers at (the address wraps past 0xffffffff, as the processor's does).
std::string MdReply(emu::Machine& m, const std::string& line, uint32_t start) {
    std::string out = line.substr(0, line.size() - 1) + "\r\n";
    const uint8_t* flash = m.board().flash().data();
    for (uint32_t row = 0; row < 22; ++row) {
        char text[64];
        const uint32_t at = start + 16 * row;
        std::snprintf(text, sizeof text, "0x%08x:", at);
        out += text;
        for (uint32_t i = 0; i < 4; ++i) {
            const uint32_t a = at + 4 * i;
            uint32_t word = 0;
            if (a < sim::NorFlash::kSize)
                word = flash[a] | flash[a + 1] << 8 | flash[a + 2] << 16 |
                       static_cast<uint32_t>(flash[a + 3]) << 24;
            std::snprintf(text, sizeof text, " %08x", word);
            out += text;
        }
        out += " \r\n";
    }
    return out + "\\>";
}

// No access aborts on this chip: the likeliest typo (a bad hex digit reads as 0xffffffff, md
// starts at 0xfffffffc), stores to the top of the address space and reads anywhere up there
// show the board's unmapped space (reads 0, stores ignored) and keep the board as it was.
TEST_F(Unattached, TheTopOfTheAddressSpaceIsTheBoardsUnmappedSpace) {
    const uint64_t resets = m_.stats().resets;
    const uint64_t exceptions = m_.stats().exceptions;
    const struct {
        std::string line;
        uint32_t md_start;  // 0: the reply is `reply`
        std::string reply;
    } kCases[] = {
        {"md 0x100\r", 0xfffffffc, ""},
        {"move 0 fffffffc 4\r", 0, "move 0 fffffffc 4\r\nmove finished!\r\n\\>"},
        {"md ffff0000\r", 0xffff0000, ""},
        {"move 0 ffff0000 10\r", 0, "move 0 ffff0000 10\r\nmove finished!\r\n\\>"},
        {"md ffff0000\r", 0xffff0000, ""},
        {"md ffff4f00\r", 0xffff4f00, ""},
        {"md fffe0000\r", 0xfffe0000, ""},
        {"move 0 fffe0000 10\r", 0, "move 0 fffe0000 10\r\nmove finished!\r\n\\>"},
        {"md fffe0000\r", 0xfffe0000, ""},
        {"md ffff0000\r", 0xffff0000, ""},
        {"md fffffff0\r", 0xfffffff0, ""},
    };
    for (const auto& c : kCases) {
        const std::string expected = c.md_start ? MdReply(m_, c.line, c.md_start) : c.reply;
        EXPECT_EQ(Escape(Keys(m_, c.line)), Escape(expected));
    }
    EXPECT_EQ(m_.stats().resets, resets);
    EXPECT_EQ(m_.stats().exceptions, exceptions);
    // The flash is still the chip's: a program of the environment goes through it as on a
    // fresh board.
    emu::Machine fresh({}, emu::MakeCpu);
    ASSERT_TRUE(korax_system::BootToPrompt(fresh));
    TakeOutput(fresh);
    EXPECT_EQ(Escape(Keys(m_, "senv\r")),
              Escape(korax_system::Keys(fresh, "senv\r", kBootLimitPs)));
    EXPECT_EQ(Escape(Keys(m_, "help\r")), Escape(help_));
}

TEST_F(Unattached, UndefinedInstructionInThumbCode) {
    // bx to Thumb code whose first instruction is undefined (0xde00).
    ASSERT_TRUE(m_.load(kProgram, {0x01, 0x00, 0x8f, 0xe2, 0x10, 0xff, 0x2f, 0xe1, 0x00, 0xde}));
    const std::string out = Keys(m_, "run\ry");
    const std::string head =
        "run\r\nRun program from 0xc008000, are you aure? [y/n]y\r\n\r\n"
        "Undefined instruction! Return address 0xc00800a, restart the "
        "monitor...\r\n";
    ASSERT_EQ(Escape(out.substr(0, head.size())), Escape(head));
    ExpectCleanRestart(out.substr(head.size()));
}

TEST_F(Unattached, UnmaskedSourceWithoutAHandler) {
    // A program unmasks EINT3 and enables the IRQ, but attaches nothing to its slot.
    const std::vector<uint32_t> code = {
        0xe59f0010,        // ldr r0, =rINTMSK
        0xe59f1010,        // ldr r1, =mask
        0xe5801000,        // str r1, [r0]
        0xe3a01005,        // mov r1, #5
        0xe5001000 | 0xc,  // str r1, [r0, #-12]: rINTCON
        0xeafffffe,        // b .
        0x01e0000c,       0x07ffffff & ~((1u << 26) | (1u << 22)),
    };
    std::vector<uint8_t> bytes;
    for (uint32_t w : code)
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
    ASSERT_TRUE(m_.load(kProgram, bytes));
    TakeOutput(m_);
    m_.board().uart(0).type("run\ry");
    m_.run_for(50 * kPsPerMs);
    m_.board().interrupts().raise(22);
    ASSERT_TRUE(m_.run_until([&] { return korax_system::AtPrompt(m_); }, kBootLimitPs));
    const std::string out = TakeOutput(m_);
    const std::string head =
        "run\r\nRun program from 0xc008000, are you aure? [y/n]y\r\n\r\n"
        "Unhandled interrupt! Return address 0xc008018, restart the "
        "monitor...\r\n";
    ASSERT_EQ(Escape(out.substr(0, head.size())), Escape(head));
    ExpectCleanRestart(out.substr(head.size()));
    EXPECT_EQ(m_.board().read(0x01e0000c, 4), 0x07ffffffu) << "every source masked again";
}

// The erased entry word: the key gets the line "boot" gives, and the shell goes on at once.
TEST_F(Unattached, BoardKeyWithoutAnApplication) {
    TakeOutput(m_);
    m_.board().ports().set_key(1, true);
    m_.run_for(100 * kPsPerMs);
    m_.board().ports().set_key(1, false);
    ASSERT_TRUE(m_.run_until([&] { return korax_system::AtPrompt(m_); }, kBootLimitPs));
    EXPECT_EQ(Escape(TakeOutput(m_)),
              Escape("boot from flash...\r\nNo application in flash: the word at 0x1fdffc is "
                     "0xffffffff!\r\n\\>"));
    EXPECT_EQ(m_.stats().exceptions, 0u);
    EXPECT_EQ(Escape(Keys(m_, "help\r")), Escape(help_));
}

}  // namespace
