// The machine with a scripted engine in place of the real one: how it enters the vector for
// each stop the engine reports, and how a debugger changes that.
#include <gtest/gtest.h>

#include <array>

#include "machine/machine.h"

namespace {

// Reports `next` once from the current pc, then runs to the deadline.
class ScriptedCpu final : public emu::Cpu {
   public:
    // The mapping calls accept every range and keep nothing, so building a machine cannot fail on
    // them and the engine executes no guest memory.
    bool map_ram(uint32_t, uint32_t, uint8_t*, bool) override { return true; }
    bool map_mmio(uint32_t, uint32_t) override { return true; }
    void watch_reads(uint32_t, uint32_t, bool) override {}
    void forget_code(uint32_t, uint32_t) override {}
    // One-shot: the scripted stop is put back to Deadline before it is returned, so a machine that
    // calls again after handling it gets an ordinary run to the deadline. The pc is left alone in
    // either case.
    emu::StopReason run(uint64_t deadline) override {
        const emu::StopReason reason = next;
        next = emu::StopReason::Deadline;
        // Time passes on a deadline stop alone; a scripted fault leaves the instruction count
        // where it was.
        if (reason == emu::StopReason::Deadline)
            count = deadline;
        ++runs;
        return reason;
    }
    uint64_t instructions() const override { return count; }
    void resume_at(uint32_t pc) override { r[15] = pc; }
    // Goes through run, so a step also uses up a scripted stop and adds to runs. With Deadline
    // scripted, count rises by exactly one.
    emu::StopReason step() override { return run(count + 1); }
    bool add_breakpoint(uint32_t) override { return true; }
    void remove_breakpoint(uint32_t) override {}
    bool add_watchpoint(uint32_t, uint32_t, emu::WatchKind) override { return true; }
    void remove_watchpoint(uint32_t, uint32_t, emu::WatchKind) override {}
    emu::WatchHit watch_hit() const override { return {}; }
    bool has_debug_points() const override { return false; }
    void add_instructions(uint64_t n) override { count += n; }
    emu::Block block() const override { return {}; }
    void watch_stores(bool) override {}
    uint32_t reg(int n) const override { return r[n & 15]; }
    void set_reg(int n, uint32_t value) override { r[n & 15] = value; }
    uint32_t cpsr() const override { return psr; }
    void set_cpsr(uint32_t value) override { psr = value; }
    uint32_t spsr() const override { return saved; }
    void set_spsr(uint32_t value) override { saved = value; }
    const char* error() const override { return ""; }

    emu::StopReason next = emu::StopReason::Deadline;
    // One flat set of registers with no banking by mode: a test reads r14 and the saved status
    // directly after an exception, whichever mode was entered.
    std::array<uint32_t, 16> r{};
    uint32_t psr = 0;
    uint32_t saved = 0;
    uint64_t count = 0;
    int runs = 0;
};

struct Rig {
    Rig()
        : m({}, [this](emu::CpuBus&) {
              auto cpu = std::make_unique<ScriptedCpu>();
              engine = cpu.get();
              return cpu;
          }) {}
    // Must stay declared before m. Members are initialised in declaration order, so with m first
    // this null initialiser would run after the factory and wipe the pointer it stored. The
    // machine owns the engine; this is a borrowed view of it.
    ScriptedCpu* engine = nullptr;
    emu::Machine m;
};

// Far from the vectors 0x04 to 0x10, so a pc that did not move cannot pass for a vector entry.
constexpr uint32_t kAt = 0x0c000100;

TEST(MachineEngine, UsesTheEngineItIsGiven) {
    Rig rig;
    ASSERT_NE(rig.engine, nullptr);
    EXPECT_EQ(&rig.m.cpu(), rig.engine);
    rig.m.power_on();
    EXPECT_EQ(rig.engine->r[15], 0u);
    EXPECT_EQ(rig.engine->psr & emu::kModeMask, emu::kModeSvc);
    EXPECT_TRUE(rig.m.run_for(sim::kPsPerUs));
    EXPECT_GE(rig.engine->runs, 1);
}

TEST(MachineEngine, EntersTheVectorOfEachStop) {
    const struct {
        const char* what;
        emu::StopReason reason;
        bool thumb;
        // lr is the return address the ARM architecture defines for each exception: a data abort
        // at 0x0c000100 leaves 0x0c000108, while a SWI is reported with the pc already past it and
        // adds nothing.
        uint32_t vector, mode, lr;
    } kCases[] = {
        {"undefined, ARM", emu::StopReason::Undefined, false, 0x04, emu::kModeUndef, kAt + 4},
        {"undefined, Thumb", emu::StopReason::Undefined, true, 0x04, emu::kModeUndef, kAt + 2},
        {"SWI (pc after it)", emu::StopReason::SoftwareInterrupt, false, 0x08, emu::kModeSvc, kAt},
        {"prefetch abort", emu::StopReason::FetchFault, false, 0x0c, emu::kModeAbort, kAt + 4},
        {"data abort (no flash store)", emu::StopReason::DataAbort, false, 0x10, emu::kModeAbort,
         kAt + 8},
    };
    for (const auto& c : kCases) {
        Rig rig;
        rig.m.power_on();
        // Set after power_on, which puts its own values in the pc and the mode. User mode differs
        // from every mode in the table, so the mode check proves a switch.
        rig.engine->r[15] = kAt;
        rig.engine->psr = emu::kModeUser | (c.thumb ? emu::kThumbBit : 0);
        rig.engine->next = c.reason;
        ASSERT_TRUE(rig.m.run_for(sim::kPsPerUs)) << c.what;
        // Still the bare vector after the rest of the microsecond, because the scripted engine
        // does not advance the pc.
        EXPECT_EQ(rig.engine->r[15], c.vector) << c.what;
        EXPECT_EQ(rig.engine->psr & emu::kModeMask, c.mode) << c.what;
        EXPECT_EQ(rig.engine->psr & emu::kThumbBit, 0u) << c.what;
        EXPECT_EQ(rig.engine->r[14], c.lr) << c.what;
        EXPECT_EQ(rig.engine->saved & emu::kModeMask, emu::kModeUser) << c.what;
        EXPECT_EQ(rig.m.stats().exceptions, 1u) << c.what;
    }
}

// A debugger sees the fault at the faulting instruction; the vector follows when it goes on.
// A halt (here the engine failing in a run) does not outlive a power-on: the next one runs.
TEST(MachineEngine, APowerOnEndsAHalt) {
    Rig rig;
    rig.engine->next = emu::StopReason::Error;
    EXPECT_FALSE(rig.m.run_for(sim::kPsPerMs));
    ASSERT_TRUE(rig.m.halted());
    rig.m.power_on();
    EXPECT_FALSE(rig.m.halted()) << rig.m.halt_message();
    const uint64_t before = rig.m.instructions();
    // The first run used up the scripted Error, so this one reaches its deadline and the count
    // grows.
    EXPECT_TRUE(rig.m.run_for(sim::kPsPerMs));
    EXPECT_GT(rig.m.instructions(), before);
}

TEST(MachineEngine, WithADebuggerAFaultStopsFirst) {
    const struct {
        const char* what;
        emu::StopReason reason;
        // Both Undefined rows report the same stop but expect different signals: the erased word
        // 0xffffffff at 0x1000 is signalled as 11, like the aborts.
        uint32_t word_at_pc;
        uint32_t pc;
        int signal;
        uint32_t vector;
    } kCases[] = {
        {"undefined instruction", emu::StopReason::Undefined, 0xe7f000f0, kAt, 4, 0x04},
        {"erased flash", emu::StopReason::Undefined, 0xffffffff, 0x1000, 11, 0x04},
        {"prefetch abort", emu::StopReason::FetchFault, 0, kAt, 11, 0x0c},
        {"data abort", emu::StopReason::DataAbort, 0, kAt, 11, 0x10},
    };
    for (const auto& c : kCases) {
        Rig rig;
        rig.m.power_on();
        rig.m.set_debugger_attached(true);
        // Low byte first: 0xe7f000f0 is stored as f0 00 f0 e7. The scripted engine does not read
        // it; the word is there for the machine to inspect.
        ASSERT_TRUE(rig.m.load(
            c.pc,
            {static_cast<uint8_t>(c.word_at_pc), static_cast<uint8_t>(c.word_at_pc >> 8),
             static_cast<uint8_t>(c.word_at_pc >> 16), static_cast<uint8_t>(c.word_at_pc >> 24)}));
        rig.engine->r[15] = c.pc;
        rig.engine->psr = emu::kModeSvc;
        rig.engine->next = c.reason;
        // Stopping for the debugger still returns true, unlike a halt.
        ASSERT_TRUE(rig.m.run_for(sim::kPsPerMs)) << c.what;
        EXPECT_EQ(rig.m.debug_event().kind, emu::DebugEvent::Kind::Fault) << c.what;
        EXPECT_EQ(rig.m.debug_event().signal, c.signal) << c.what;
        EXPECT_EQ(rig.engine->r[15], c.pc) << c.what;
        EXPECT_EQ(rig.m.stats().exceptions, 0u) << c.what;
        rig.m.clear_debug_event();
        // The script is back at Deadline by now, so the one exception counted here comes from the
        // fault held back earlier, not from a new one.
        ASSERT_TRUE(rig.m.step()) << c.what;
        EXPECT_EQ(rig.engine->r[15], c.vector) << c.what;
        EXPECT_EQ(rig.m.stats().exceptions, 1u) << c.what;
    }
}

}  // namespace
