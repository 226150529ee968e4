// What a debugger asks of the machine, on a small guest program: breakpoints in ARM and Thumb
// code, steps of exactly one instruction across an interworking branch, watchpoints that stop
// before the accessing instruction, and an interrupt taken on a step as the processor takes it.
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "elf_symbols.h"
#include "emu_fixture.h"

namespace {

using korax_system::SetWord;
using korax_system::Word;

constexpr uint32_t kProgram = 0x0c200000;
constexpr uint32_t kParam = 0x0c2ff000;
constexpr uint32_t kResult = 0x0c2ff100;
constexpr uint64_t kLimit = 100 * sim::kPsPerMs;

class DebugEngine : public testing::Test {
   protected:
    void SetUp() override {
        const std::string dir = KORAX_GUEST_DIR;
        const auto program = korax_system::ReadBinary(dir + "/flash_ops.bin");
        symbols_ = korax_system::ReadElfSymbols(dir + "/flash_ops.elf");
        if (program.empty() || symbols_.empty())
            GTEST_SKIP() << "no guest programs";
        m_.power_on();
        m_.set_debugger_attached(true);
        ASSERT_TRUE(m_.load(kProgram, program));
    }
    void Start(uint32_t op) {
        SetWord(m_, kParam, op);
        m_.cpu().set_reg(emu::PC, kProgram);
    }
    uint32_t At(const char* name) {
        const auto it = symbols_.find(name);
        EXPECT_NE(it, symbols_.end()) << name;
        return it == symbols_.end() ? 0 : it->second;
    }
    // Runs until the machine stops for the debugger; false when it never does.
    bool RunToStop() {
        m_.clear_debug_event();
        m_.run_until([this] { return m_.debug_event().kind != emu::DebugEvent::Kind::None; },
                     kLimit);
        return m_.debug_event().kind != emu::DebugEvent::Kind::None;
    }
    bool Thumb() { return (m_.cpu().cpsr() & emu::kThumbBit) != 0; }

    emu::Machine m_{{}, emu::MakeCpu};
    std::map<std::string, uint32_t> symbols_;
};

TEST_F(DebugEngine, BreakpointsStopBeforeTheInstructionInArmAndThumbCode) {
    const struct {
        const char* symbol;
        bool thumb;
    } kCases[] = {
        {"thumb_id", false}, {"thumb_code", true}, {"thumb_return", true}, {"done", false}};
    Start(4);
    for (const auto& c : kCases) ASSERT_TRUE(m_.cpu().add_breakpoint(At(c.symbol)));
    for (const auto& c : kCases) {
        ASSERT_TRUE(RunToStop()) << c.symbol;
        EXPECT_EQ(m_.debug_event().kind, emu::DebugEvent::Kind::Breakpoint) << c.symbol;
        EXPECT_EQ(m_.cpu().reg(emu::PC), At(c.symbol)) << c.symbol;
        EXPECT_EQ(Thumb(), c.thumb) << c.symbol;
    }
    EXPECT_EQ(Word(m_, kResult + 60), 0u) << "stopped before done stored its flag";
    // Going on from a breakpoint runs its instruction first.
    m_.cpu().remove_breakpoint(At("done"));
    m_.clear_debug_event();
    ASSERT_TRUE(m_.run_until([this] { return Word(m_, kResult + 60) == 1; }, kLimit));
}

TEST_F(DebugEngine, StepsCountOneInstructionAcrossInterworkingBranches) {
    Start(4);
    ASSERT_TRUE(m_.cpu().add_breakpoint(At("thumb_id")));
    ASSERT_TRUE(RunToStop());
    const struct {
        const char* where;
        uint32_t pc;
        bool thumb;
    } kSteps[] = {
        {"after adr", At("thumb_id") + 4, false},
        {"bx into Thumb", At("thumb_code"), true},
        {"first Thumb instruction", At("thumb_code") + 2, true},
    };
    for (const auto& s : kSteps) {
        const uint64_t before = m_.instructions();
        const uint64_t time = m_.now_ps();
        ASSERT_TRUE(m_.step()) << s.where;
        EXPECT_EQ(m_.debug_event().kind, emu::DebugEvent::Kind::Step) << s.where;
        EXPECT_EQ(m_.instructions(), before + 1) << s.where;
        EXPECT_GT(m_.now_ps(), time) << s.where;
        EXPECT_EQ(m_.cpu().reg(emu::PC), s.pc) << s.where;
        EXPECT_EQ(Thumb(), s.thumb) << s.where;
    }
    ASSERT_TRUE(m_.cpu().add_breakpoint(At("thumb_return")));
    ASSERT_TRUE(RunToStop());
    ASSERT_EQ(m_.cpu().reg(emu::PC), At("thumb_return"));
    const uint64_t before = m_.instructions();
    ASSERT_TRUE(m_.step());
    EXPECT_EQ(m_.cpu().reg(emu::PC), At("done")) << "bx back into ARM code";
    EXPECT_FALSE(Thumb());
    EXPECT_EQ(m_.instructions(), before + 1);
}

TEST_F(DebugEngine, WatchpointsStopAtTheAccessingInstruction) {
    const struct {
        const char* what;
        uint32_t op;
        uint32_t addr;
        emu::WatchKind kind;
        const char* at;
    } kCases[] = {
        {"write", 3, kResult, emu::WatchKind::Write, "id_store"},
        {"read", 3, kParam, emu::WatchKind::Read, "param_load"},
        {"access (a read)", 3, kParam + 2, emu::WatchKind::Access, "param_load"},
        {"access (a write)", 3, kResult, emu::WatchKind::Access, "id_store"},
    };
    for (const auto& c : kCases) {
        SetWord(m_, kResult, 0x5a5a5a5a);
        Start(c.op);
        ASSERT_TRUE(m_.cpu().add_watchpoint(c.addr, 4, c.kind)) << c.what;
        ASSERT_TRUE(RunToStop()) << c.what;
        EXPECT_EQ(m_.debug_event().kind, emu::DebugEvent::Kind::Watchpoint) << c.what;
        EXPECT_EQ(m_.debug_event().watch.kind, c.kind) << c.what;
        EXPECT_EQ(m_.debug_event().watch.addr, c.addr) << c.what;
        EXPECT_EQ(m_.cpu().reg(emu::PC), At(c.at)) << c.what;
        EXPECT_EQ(Word(m_, kResult), 0x5a5a5a5au) << c.what << ": the store has not happened";
        // Stepping runs the accessing instruction once; then the program goes on to its end.
        const uint64_t before = m_.instructions();
        ASSERT_TRUE(m_.step()) << c.what;
        EXPECT_EQ(m_.instructions(), before + 1) << c.what;
        EXPECT_EQ(m_.cpu().reg(emu::PC), At(c.at) + 4) << c.what;
        m_.cpu().remove_watchpoint(c.addr, 4, c.kind);
        m_.clear_debug_event();
        ASSERT_TRUE(m_.run_until([this] { return Word(m_, kResult + 60) == 1; }, kLimit));
        EXPECT_EQ(Word(m_, kResult), m_.board().flash().manufacturer_code()) << c.what;
        SetWord(m_, kResult + 60, 0);
    }
}

// The guest programs enough words for the flash bank to turn into device space; a watchpoint
// set then on the word it programs next stops at the chip's first status read there, and the
// program goes on to run the routine it programmed.
TEST_F(DebugEngine, WatchpointOnTheFlashStopsAtAStatusReadWhileItIsProgrammed) {
    Start(7);
    ASSERT_TRUE(m_.run_until([this] { return m_.stats().bank_switches == 1; }, kLimit));
    ASSERT_TRUE(m_.cpu().add_watchpoint(0x180000, 2, emu::WatchKind::Read));
    ASSERT_TRUE(RunToStop());
    EXPECT_EQ(m_.debug_event().kind, emu::DebugEvent::Kind::Watchpoint);
    EXPECT_EQ(m_.debug_event().watch.addr, 0x180000u);
    // One of the poll's two reads (a run that starts on the first does not stop for it).
    const uint32_t pc = m_.cpu().reg(emu::PC);
    EXPECT_TRUE(pc == At("program_poll") || pc == At("program_poll") + 4) << std::hex << pc;
    EXPECT_EQ(m_.cpu().reg(1), 0x005au) << "the routine's first half, being programmed";
    EXPECT_FALSE(m_.board().flash().in_read_mode()) << "the chip is busy with it";
    m_.cpu().remove_watchpoint(0x180000, 2, emu::WatchKind::Read);
    m_.clear_debug_event();
    ASSERT_TRUE(m_.run_until([this] { return Word(m_, kResult + 60) == 1; }, kLimit));
    EXPECT_EQ(Word(m_, kResult), 0x5au) << "the programmed routine ran";
}

}  // namespace

// The monitor's prompt polls the console in a waiting loop, which the machine counts instead of
// running. A breakpoint in it and steps through it still see every pass.
TEST(DebugWaitingLoop, BreakpointsAndStepsSeeEveryPass) {
    if (!korax_system::MissingImages().empty())
        GTEST_SKIP() << korax_system::MissingImages();
    emu::Machine m({}, emu::MakeCpu);
    ASSERT_TRUE(korax_system::BootToPrompt(m));
    const uint64_t skips = m.stats().skips;
    m.run_for(20 * sim::kPsPerMs);
    ASSERT_GT(m.stats().skips, skips) << "the prompt's loop is skipped without a debugger";

    const uint32_t in_loop = m.cpu().reg(emu::PC);
    ASSERT_TRUE(m.cpu().add_breakpoint(in_loop));
    const uint64_t skips_before = m.stats().skips;
    std::vector<uint64_t> passes;
    uint64_t last = 0;
    for (int i = 0; i < 4; ++i) {
        m.clear_debug_event();
        m.run_for(10 * sim::kPsPerMs);
        ASSERT_EQ(m.debug_event().kind, emu::DebugEvent::Kind::Breakpoint) << i;
        ASSERT_EQ(m.cpu().reg(emu::PC), in_loop);
        if (i)
            passes.push_back(m.instructions() - last);
        last = m.instructions();
    }
    EXPECT_EQ(m.stats().skips, skips_before);
    for (uint64_t p : passes) EXPECT_EQ(p, passes.front()) << "one pass between hits";
    EXPECT_LT(passes.front(), 1000u);

    m.cpu().remove_breakpoint(in_loop);
    const uint64_t before = m.instructions();
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(m.step());
    EXPECT_EQ(m.instructions(), before + 100);
    EXPECT_EQ(m.stats().skips, skips_before);

    // The loop polls the console's registers: a read watchpoint on them fires pass after pass.
    constexpr uint32_t kUart0 = 0x01d00000;
    ASSERT_TRUE(m.cpu().add_watchpoint(kUart0, 0x2c, emu::WatchKind::Read));
    for (int i = 0; i < 3; ++i) {
        m.clear_debug_event();
        m.run_for(10 * sim::kPsPerMs);
        ASSERT_EQ(m.debug_event().kind, emu::DebugEvent::Kind::Watchpoint) << i;
        EXPECT_EQ(m.debug_event().watch.addr & ~0xffu, kUart0);
        ASSERT_TRUE(m.step());
    }
    EXPECT_EQ(m.stats().skips, skips_before);
}

// What the README's session does: a breakpoint on a command's handler, a line typed at the
// prompt, the parsed arguments in the handler's registers, and the command's output after
// going on.
TEST(DebugWaitingLoop, BreakpointOnACommandSeesItsArguments) {
    if (!korax_system::MissingImages().empty())
        GTEST_SKIP() << korax_system::MissingImages();
    emu::Machine m({}, emu::MakeCpu);
    ASSERT_TRUE(m.load(0, korax_system::BiosImage()));
    m.power_on();
    const uint32_t handler = korax_system::Symbol("_Z13MemoryDisplayiPPc");
    ASSERT_NE(handler, 0u);
    ASSERT_TRUE(m.cpu().add_breakpoint(handler));
    ASSERT_TRUE(korax_system::RunToPrompt(m));
    m.board().uart(0).type("md c000000 10\r");
    m.run_until([&m] { return m.debug_event().kind != emu::DebugEvent::Kind::None; },
                sim::kPsPerSecond);
    ASSERT_EQ(m.debug_event().kind, emu::DebugEvent::Kind::Breakpoint);
    EXPECT_EQ(m.cpu().reg(emu::PC), handler);
    ASSERT_EQ(m.cpu().reg(0), 3u) << "argc";
    const uint32_t argv = m.cpu().reg(1);
    const char* kWords[] = {"md", "c000000", "10"};
    for (int i = 0; i < 3; ++i) {
        const uint8_t* s = m.board().sdram(korax_system::Word(m, argv + 4 * i), 16);
        ASSERT_NE(s, nullptr) << i;
        EXPECT_STREQ(reinterpret_cast<const char*>(s), kWords[i]);
    }
    m.cpu().remove_breakpoint(handler);
    m.clear_debug_event();
    ASSERT_TRUE(korax_system::RunToPrompt(m));
    EXPECT_NE(korax_system::Output(m).find("\r\n0x0c000000: "), std::string::npos);
}
