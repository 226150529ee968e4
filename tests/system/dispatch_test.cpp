// Exceptions and interrupts on the emulated board: the monitor's vector block at flash 0 and its
// IRQ dispatcher reach the handler-table slots; the 60-byte vector redirect forwards every
// exception to the same slot at 0x0c000000.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "engine/engine.h"
#include "elf_symbols.h"
#include "emu_fixture.h"

namespace {

using korax_system::BiosImage;
using korax_system::kBootLimitPs;
using korax_system::ReadBinary;
using korax_system::SetWord;
using korax_system::Symbol;
using korax_system::Word;

const std::string kGuestDir = KORAX_GUEST_DIR;

// The program, its log and its parameter share one stretch of SDRAM. The parameter lies 0x100
// bytes above the log, so the log has room for 64 words: its count and at most 63 sources.
constexpr uint32_t kIrqProgram = 0x0c100000;
constexpr uint32_t kLog = 0x0c1ff000;
constexpr uint32_t kParam = 0x0c1ff100;
// The two values differ in bit 2 alone, which is set for non-vectored mode. Both set bit 0, which
// the FIQ test further down leaves clear.
constexpr uint32_t kIntConNonVectored = 0x5;
constexpr uint32_t kIntConVectored = 0x1;

// r0 to r14 and the CPSR. The pc is left out because the waiting loop may be caught at either of
// two addresses; it is checked on its own.
struct Snapshot {
    std::array<uint32_t, 15> r;
    uint32_t cpsr;
};

Snapshot Take(emu::Machine& m) {
    Snapshot s;
    for (int i = 0; i < 15; ++i) s.r[i] = m.cpu().reg(i);
    s.cpsr = m.cpu().cpsr();
    return s;
}

// Word 0 of the log counts the entries and the source numbers follow from word 1 in the order they
// were handled. The bound of 64 keeps a garbage count from reading on into kParam.
std::vector<uint32_t> Logged(emu::Machine& m) {
    std::vector<uint32_t> sources;
    const uint32_t n = Word(m, kLog);
    for (uint32_t i = 1; i <= n && i < 64; ++i) sources.push_back(Word(m, kLog + 4 * i));
    return sources;
}

// The monitor started from flash 0 up to Main, then the test program waiting with its handlers
// attached and the sources unmasked.
class IrqDispatch : public testing::Test {
   protected:
    void SetUp() override {
        if (!korax_system::MissingImages().empty())
            GTEST_SKIP() << korax_system::MissingImages();
        program_ = ReadBinary(kGuestDir + "/irq_dispatch.bin");
        // A symbol the map lacks comes back as 0 from operator[], which the check on wait_ below
        // turns into a failure.
        wait_ = korax_system::ReadElfSymbols(kGuestDir + "/irq_dispatch.elf")["wait"];
        ASSERT_FALSE(program_.empty());
        ASSERT_NE(wait_, 0u);
        ASSERT_TRUE(m_.load(0, BiosImage()));
        m_.power_on();
        // The monitor runs its own start-up code first, so the test program later finds the
        // vectors and the dispatcher as the monitor leaves them.
        ASSERT_TRUE(m_.run_to(Symbol("Main"), kBootLimitPs));
    }

    // Brings the machine to the state each interrupt test starts from: the program sits in its
    // waiting loop and before_ holds the registers to compare with. The parameter is written
    // before the pc is set, so the program finds it from its first instruction.
    void StartProgram(uint32_t intcon) {
        ASSERT_TRUE(m_.load(kIrqProgram, program_));
        SetWord(m_, kParam, intcon);
        m_.cpu().set_reg(emu::PC, kIrqProgram);
        ASSERT_TRUE(m_.run_to(wait_, sim::kPsPerMs));
        before_ = Take(m_);
        ASSERT_EQ(before_.r[0], 0x10101010u);
        // The low byte 0x13 also means that the FIQ mask (0x40) and the Thumb bit (0x20) are
        // clear.
        ASSERT_EQ(before_.cpsr & 0xff, 0x13u);  // supervisor, IRQ enabled
    }

    // Needs before_ from StartProgram, and the code interrupted must still be the waiting loop in
    // ARM state. Since r13 and r14 are banked, comparing them also relies on the mode being
    // supervisor again.
    void ExpectInterruptedCodeIntact() {
        const Snapshot after = Take(m_);
        for (int i = 0; i < 15; ++i) EXPECT_EQ(after.r[i], before_.r[i]) << "r" << i;
        EXPECT_EQ(after.cpsr, before_.cpsr);
        const uint32_t pc = m_.cpu().reg(emu::PC);
        EXPECT_TRUE(pc == wait_ || pc == wait_ + 4) << std::hex << pc;
        // A request still standing here would mean that a handled source was not cleared.
        EXPECT_EQ(m_.board().interrupts().irq_requests(), 0u);
    }

    emu::Machine m_{{}, emu::MakeCpu};
    std::vector<uint8_t> program_;
    uint32_t wait_ = 0;
    Snapshot before_{};
};

// pending is raised in the order given; handled is the order expected in the log, and its length
// is the number of IRQ exceptions expected.
struct DispatchCase {
    const char* name;
    uint32_t intcon;
    std::vector<unsigned> pending;
    std::vector<uint32_t> handled;  // in order
};

class IrqDispatchCases : public IrqDispatch, public testing::WithParamInterface<DispatchCase> {};

TEST_P(IrqDispatchCases, PendingSourcesReachTheirSlotsInPriorityOrder) {
    StartProgram(GetParam().intcon);
    // The processor does not run between the raises, so all sources are pending before the first
    // is taken. The order in the log then comes from priority alone: {5, 25, 22} is logged as 25,
    // 22, 5.
    for (unsigned source : GetParam().pending) m_.board().interrupts().raise(source);
    m_.run_for(sim::kPsPerMs);
    EXPECT_EQ(Logged(m_), GetParam().handled);
    // One exception for each source: none is taken twice, and none is served inside another's
    // entry.
    EXPECT_EQ(m_.stats().irqs, GetParam().handled.size());
    ExpectInterruptedCodeIntact();
}

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the struct's
// raw bytes.
void PrintTo(const DispatchCase& c, std::ostream* os) {
    *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Sources, IrqDispatchCases,
    testing::Values(DispatchCase{"Eint3", kIntConNonVectored, {22}, {22}},
                    DispatchCase{"AdcBit0", kIntConNonVectored, {0}, {0}},
                    DispatchCase{"Eint0Bit25", kIntConNonVectored, {25}, {25}},
                    // At reset priorities EINT0 comes first, IIC late and ADC last.
                    DispatchCase{"SeveralByPriority", kIntConNonVectored, {5, 25, 22}, {25, 22, 5}},
                    DispatchCase{"VectoredEint3", kIntConVectored, {22}, {22}},
                    DispatchCase{"VectoredSeveral", kIntConVectored, {0, 22}, {22, 0}}),
    [](const testing::TestParamInfo<DispatchCase>& info) { return info.param.name; });

TEST_F(IrqDispatch, MaskedSourceIsNotTaken) {
    StartProgram(kIntConNonVectored);
    m_.board().interrupts().raise(23);  // EINT2 stays masked
    m_.run_for(sim::kPsPerMs);
    EXPECT_TRUE(Logged(m_).empty());
    EXPECT_EQ(m_.stats().irqs, 0u);
}

TEST_F(IrqDispatch, SpuriousIrqReturnsToTheInterruptedCode) {
    StartProgram(kIntConNonVectored);
    // Enters the exception directly, without a source behind it, so the dispatcher's scan meets a
    // pending word with no bit set. The pc is checked before anything runs at the vector.
    m_.take_exception(emu::Exception::Irq);  // nothing pending: I_ISPR reads 0
    EXPECT_EQ(m_.cpu().reg(emu::PC), 0x18u);
    m_.run_for(sim::kPsPerMs);
    EXPECT_TRUE(Logged(m_).empty());
    ExpectInterruptedCodeIntact();
}

TEST_F(IrqDispatch, IrqFromThumbCodeReturnsToThumbState) {
    StartProgram(kIntConNonVectored);
    // Interrupted code in Thumb state: "b ." at a free address.
    const uint32_t thumb_loop = 0x0c180000;
    // Halfword 0xe7fe in little-endian order, the Thumb branch to itself.
    ASSERT_TRUE(m_.load(thumb_loop, {0xfe, 0xe7}));
    m_.cpu().set_cpsr(0x33);  // supervisor, Thumb
    m_.cpu().set_reg(emu::PC, thumb_loop);
    m_.run_for(sim::kPsPerMs / 10);
    m_.board().interrupts().raise(22);
    m_.run_for(sim::kPsPerMs);
    // The pc and CPSR were changed after StartProgram took before_, so this test checks them
    // itself and does not call ExpectInterruptedCodeIntact.
    EXPECT_EQ(Logged(m_), std::vector<uint32_t>{22});
    EXPECT_EQ(m_.cpu().cpsr() & 0xff, 0x33u);
    EXPECT_EQ(m_.cpu().reg(emu::PC), thumb_loop);
}

// The dispatcher's bit scan must not show in the condition flags: a handler reached through
// IsrIRQ is entered with the flags of the interrupted code, in its CPSR as in its SPSR.
TEST(IrqFlags, HandlerSeesTheInterruptedCodesFlagsFromArmAndThumb) {
    if (!korax_system::MissingImages().empty())
        GTEST_SKIP() << korax_system::MissingImages();
    const std::vector<uint8_t> program = ReadBinary(kGuestDir + "/irq_flags.bin");
    const uint32_t wait = korax_system::ReadElfSymbols(kGuestDir + "/irq_flags.elf")["wait"];
    ASSERT_FALSE(program.empty());
    constexpr uint32_t kProgram = 0x0c300000, kFlagsLog = 0x0c3ff000;
    constexpr uint32_t kThumbLoop = 0x0c380000;  // "b ." in Thumb state
    const struct {
        const char* name;
        uint32_t flags;
    } kFlags[] = {
        {"none", 0},       {"N", 0x80000000},    {"Z", 0x40000000},      {"C", 0x20000000},
        {"V", 0x10000000}, {"NZCV", 0xf0000000}, {"N and C", 0xa0000000}};
    // Two states by seven flag sets give 14 runs, each on a newly booted machine, so the entry
    // count in the log starts afresh.
    for (bool thumb : {false, true}) {
        for (const auto& f : kFlags) {
            SCOPED_TRACE(std::string(thumb ? "Thumb, " : "ARM, ") + f.name);
            emu::Machine m({}, emu::MakeCpu);
            ASSERT_TRUE(m.load(0, BiosImage()));
            m.power_on();
            ASSERT_TRUE(m.run_to(Symbol("Main"), kBootLimitPs));
            ASSERT_TRUE(m.load(kProgram, program));
            ASSERT_TRUE(m.load(kThumbLoop, {0xfe, 0xe7}));
            m.cpu().set_reg(emu::PC, kProgram);
            ASSERT_TRUE(m.run_to(wait, sim::kPsPerMs));
            // Flags, Thumb bit and supervisor mode with interrupts enabled: "N and C" in Thumb
            // gives 0xa0000000 | 0x20 | 0x13 = 0xa0000033. In ARM state the pc stays at wait and
            // only the flags change.
            const uint32_t cpsr = f.flags | (thumb ? 0x20u : 0u) | 0x13u;
            m.cpu().set_cpsr(cpsr);
            if (thumb)
                m.cpu().set_reg(emu::PC, kThumbLoop);
            m.run_for(sim::kPsPerMs / 10);
            m.board().interrupts().raise(22);
            m.run_for(sim::kPsPerMs);
            // The log holds the entry count, then the handler's CPSR, then its SPSR. A count of 1
            // shows that both words come from this one interrupt.
            ASSERT_EQ(Word(m, kFlagsLog), 1u) << "handler entries";
            const uint32_t entry_cpsr = Word(m, kFlagsLog + 4), entry_spsr = Word(m, kFlagsLog + 8);
            EXPECT_EQ(entry_spsr, cpsr);
            // Exception entry saves the flags in the SPSR and leaves them standing in the CPSR. A
            // flag-setting instruction in the dispatcher would therefore spoil only the CPSR,
            // which is why both are checked.
            EXPECT_EQ(entry_cpsr & 0xf0000000u, f.flags) << std::hex << entry_cpsr;
            EXPECT_EQ(entry_cpsr & 0xffu, 0x92u) << "IRQ mode, IRQs off, ARM state";
            EXPECT_EQ(m.cpu().cpsr(), cpsr) << "back in the interrupted code";
            EXPECT_EQ(m.cpu().reg(emu::PC), thumb ? kThumbLoop : wait);
        }
    }
}

// A debugger's step with the interrupt due: the processor enters the vector before the next
// instruction, and the step stops there; the next step runs the handler's first instruction.
TEST_F(IrqDispatch, StepTakesADueInterruptAsTheProcessorDoes) {
    StartProgram(kIntConNonVectored);
    m_.set_debugger_attached(true);
    m_.board().interrupts().raise(22);
    const uint64_t before = m_.instructions();
    ASSERT_TRUE(m_.step());
    EXPECT_EQ(m_.cpu().reg(emu::PC), 0x18u);
    EXPECT_EQ(m_.cpu().cpsr() & emu::kModeMask, emu::kModeIrq);
    EXPECT_EQ(m_.cpu().spsr(), before_.cpsr);
    const uint32_t lr = m_.cpu().reg(emu::LR);
    // An IRQ leaves in LR the address of the next instruction to run plus 4, so the loop's two
    // addresses give wait_ + 4 and wait_ + 8.
    EXPECT_TRUE(lr == wait_ + 4 || lr == wait_ + 8) << std::hex << lr;
    EXPECT_EQ(m_.instructions(), before) << "entering the vector is no instruction";
    ASSERT_TRUE(m_.step());
    EXPECT_EQ(m_.instructions(), before + 1);
    EXPECT_NE(m_.cpu().reg(emu::PC), 0x18u);
    EXPECT_EQ(m_.cpu().cpsr() & emu::kModeMask, emu::kModeIrq);
    // The steps leave a debug event behind; it is cleared before the machine runs freely to finish
    // the handler.
    m_.clear_debug_event();
    m_.run_for(sim::kPsPerMs);
    EXPECT_EQ(Logged(m_), std::vector<uint32_t>{22});
    ExpectInterruptedCodeIntact();
}

// The fixed power-down entry at 0xe0 of the image in flash: SDRAM into self-refresh, CLKCON
// written, refresh restored, back to the caller.
TEST_F(IrqDispatch, PowerDownEntryAtE0) {
    const uint32_t spin = 0x0c180000;
    // An ARM branch to itself. With LR pointing at it, reaching spin shows that the entry returned
    // to its caller.
    SetWord(m_, spin, 0xeafffffe);
    // Tracing is switched on only after the boot, so the lists compared below hold this entry's
    // writes and not the monitor's own set-up.
    m_.board().set_trace(true);
    m_.cpu().set_reg(emu::R0, 0x7ffc);  // CLKCON with the IDLE bit
    m_.cpu().set_reg(emu::LR, spin);
    m_.cpu().set_reg(emu::PC, 0xe0);
    ASSERT_TRUE(m_.run_to(spin, sim::kPsPerMs));
    // Bit 22 is set for the first write and clear again in the second: 0x00c6041a, then
    // 0x0086041a.
    EXPECT_EQ(m_.board().writes_to(0x01c80024),
              (std::vector<uint32_t>{0x0086041a | 0x400000, 0x0086041a}));
    EXPECT_EQ(m_.board().writes_to(0x01d80004), std::vector<uint32_t>{0x7ffc});
    EXPECT_EQ(m_.board().clock_power().power_downs(), 1u);
}

// --- the vector redirect stub

class VectorRedirect : public testing::Test {
   protected:
    void SetUp() override {
        stub_ = ReadBinary(KORAX_BOOT_BIN);
        program_ = ReadBinary(kGuestDir + "/vector_log.bin");
        if (stub_.empty() || program_.empty())
            GTEST_SKIP() << "no board images";
        ASSERT_TRUE(m_.load(0, stub_));
        m_.power_on();
        ASSERT_TRUE(m_.load(0x0c000000, program_));
    }
    uint32_t logged() { return Word(m_, kVecLog); }

    // The logging program stores the slot number here, then the CPSR at +4 and the LR at +8.
    static constexpr uint32_t kVecLog = 0x0c0ff000;
    static constexpr uint32_t kCode = 0x0c000800;  // test instructions run here
    emu::Machine m_{{}, emu::MakeCpu};
    std::vector<uint8_t> stub_, program_;
};

TEST_F(VectorRedirect, ImageIsTheSixtyBytesOfTheStub) {
    ASSERT_EQ(stub_.size(), 60u);
    // Word 0 is mov pc, #0x0c000000. The other seven vectors are ldr pc, [pc, #0x14], where pc
    // reads 8 ahead: the one at 0x04 loads from 0x04 + 8 + 0x14 = 0x20, word 8, which holds
    // 0x0c000004. The same offset serves them all because vectors and table advance together.
    const uint32_t expected[15] = {0xe3a0f6c0, 0xe59ff014, 0xe59ff014, 0xe59ff014, 0xe59ff014,
                                   0xe59ff014, 0xe59ff014, 0xe59ff014, 0x0c000004, 0x0c000008,
                                   0x0c00000c, 0x0c000010, 0x0c000014, 0x0c000018, 0x0c00001c};
    for (uint32_t i = 0; i < 15; ++i) EXPECT_EQ(Word(m_, 4 * i), expected[i]) << "word " << i;
    EXPECT_EQ(Word(m_, 60), 0xffffffffu);  // nothing beyond
}

TEST_F(VectorRedirect, ResetLandsAtTheStartOfSdram) {
    m_.run_for(sim::kPsPerMs);
    EXPECT_EQ(logged(), 0u);
    EXPECT_EQ(Word(m_, kVecLog + 4) & 0x1f, 0x13u);
}

struct Injected {
    emu::Exception e;
    uint32_t slot;
    uint32_t mode;
    uint32_t lr_offset;  // from the interrupted pc
};

TEST_F(VectorRedirect, EveryExceptionReachesTheSameSlotInSdram) {
    const Injected kCases[] = {
        {emu::Exception::Undefined, 1, 0x1b, 4},
        {emu::Exception::SoftwareInterrupt, 2, 0x13, 4},
        {emu::Exception::PrefetchAbort, 3, 0x17, 4},
        {emu::Exception::DataAbort, 4, 0x17, 8},
        {emu::Exception::Reserved, 5, 0x13, 4},
        {emu::Exception::Irq, 6, 0x12, 4},
        {emu::Exception::Fiq, 7, 0x11, 4},
    };
    SetWord(m_, kCode, 0xeafffffe);  // b .
    for (const Injected& c : kCases) {
        // No slot has this number, so a result left by the case before cannot pass for this one.
        SetWord(m_, kVecLog, 0xffffffff);
        // The case before ends in its exception's mode, perhaps with interrupts masked, so
        // supervisor mode is set anew.
        m_.cpu().set_cpsr(0x13);
        m_.cpu().set_reg(emu::PC, kCode);
        m_.take_exception(c.e);
        m_.run_for(sim::kPsPerMs);
        EXPECT_EQ(logged(), c.slot);
        EXPECT_EQ(Word(m_, kVecLog + 4) & 0x1f, c.mode) << "slot " << c.slot;
        EXPECT_EQ(Word(m_, kVecLog + 8), kCode + c.lr_offset) << "slot " << c.slot;
    }
}

// The first two cases start with a no-op, mov r0, r0, so the exception comes from kCode + 4 and LR
// is kCode + 8. In the third the jump itself succeeds and the fetch at its target aborts, so LR is
// the target plus 4.
TEST_F(VectorRedirect, ExceptionsRaisedByCodeAreDelivered) {
    const struct {
        const char* what;
        std::vector<uint32_t> code;  // at kCode
        uint32_t slot;
        uint32_t lr;
    } kCases[] = {
        {"undefined instruction", {0xe1a00000, 0xe7f000f0}, 1, kCode + 8},
        {"software interrupt", {0xe1a00000, 0xef000012}, 2, kCode + 8},
        {"fetch from register space", {0xe3a0f507}, 3, 0x01c00004},  // mov pc, #0x01c00000
    };
    for (const auto& c : kCases) {
        SetWord(m_, kVecLog, 0xffffffff);
        for (size_t i = 0; i < c.code.size(); ++i) SetWord(m_, kCode + 4 * i, c.code[i]);
        m_.cpu().set_cpsr(0x13);
        m_.cpu().set_reg(emu::PC, kCode);
        m_.run_for(sim::kPsPerMs);
        EXPECT_EQ(logged(), c.slot) << c.what;
        EXPECT_EQ(Word(m_, kVecLog + 8), c.lr) << c.what;
    }
}

TEST_F(VectorRedirect, InterruptLinesReachIrqAndFiqSlots) {
    SetWord(m_, kCode, 0xeafffffe);
    const struct {
        uint32_t intmod;
        uint32_t slot;
    } kCases[] = {{0, 6}, {1u << 22, 7}};
    for (const auto& c : kCases) {
        SetWord(m_, kVecLog, 0xffffffff);
        m_.board().write(0x01e00000, 4, 0x4);  // IRQ and FIQ enabled, non-vectored
        m_.board().write(0x01e00008, 4, c.intmod);
        // A set bit masks its source. Clearing bits 26 and 22 gives 0x03bfffff.
        m_.board().write(0x01e0000c, 4, 0x07ffffff & ~((1u << 26) | (1u << 22)));
        m_.board().interrupts().raise(22);
        m_.cpu().set_cpsr(0x13);
        m_.cpu().set_reg(emu::PC, kCode);
        m_.run_for(sim::kPsPerMs);
        EXPECT_EQ(logged(), c.slot);
        EXPECT_EQ(Word(m_, kVecLog + 8), kCode + 4);
        // Clears source 22 on both the IRQ and the FIQ side, whichever the case used, so the next
        // case starts with nothing pending.
        m_.board().write(0x01e00024, 4, 1u << 22);
        m_.board().write(0x01e0003c, 4, 1u << 22);
    }
}

}  // namespace
