// The real image from reset on the emulated board: the banner byte for byte as the host build
// prints it, from each of the three places the image starts from; the memory controller words,
// the handler table's IRQ slot and the data set-up at the entry of Main; repeatable runs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "emu_fixture.h"
#include "host_board.h"
#include "main.h"

namespace {

using korax_system::BiosImage;
using korax_system::kBiosBase;
using korax_system::kBootLimitPs;
using korax_system::kLinkAddress;
using korax_system::SetWord;
using korax_system::Symbol;
using korax_system::Word;
using korax_test::Escape;

// Names where the first instruction comes from. Place turns each value into a memory layout and a
// start; a test must allow for InPlace, where no copy refreshes the data.
enum class Start { Flash0, BiosBase, InPlace };

struct StartCase {
    const char* name;
    Start start;
};
void PrintTo(const StartCase& c, std::ostream* os) {
    *os << c.name;
}
// The names also become test names at the end of the file, with everything but letters and digits
// dropped, so two entries must still differ once stripped.
const StartCase kStarts[] = {
    {"flash address 0", Start::Flash0},
    {"resident copy at 0x1f0000", Start::BiosBase},
    {"in place at 0x0c7c0000", Start::InPlace},
};

// Branch at flash 0 to the resident copy, as the flash commands write it.
constexpr uint32_t kBranchToBiosBase = 0xea07bffe;

// Returns void because the ASSERT macros leave with a plain return. Tests plant values in SDRAM or
// switch on the trace only after this call, so that no power-on comes in between.
void Place(emu::Machine& m, Start start) {
    switch (start) {
        case Start::Flash0:
            ASSERT_TRUE(m.load(0, BiosImage()));
            m.power_on();
            break;
        case Start::BiosBase:
            ASSERT_TRUE(m.load(kBiosBase, BiosImage()));
            // The reset fetches from address 0, so the resident copy needs a branch there. The
            // word's low 24 bits count words from the branch plus 8: 0x07bffe * 4 + 8 = 0x1f0000.
            korax_system::SetWord(m, 0, kBranchToBiosBase);
            m.power_on();
            break;
        case Start::InPlace:
            // Power-on goes first here: a reset sends the processor to address 0, so a PC set
            // before it would be lost. This case puts no image into flash.
            m.power_on();
            ASSERT_TRUE(m.load(kLinkAddress, BiosImage()));
            m.cpu().set_reg(emu::PC, kLinkAddress);
            break;
    }
}

// Reads a C string from the image bytes, not from a machine, by turning the link address into an
// offset: 0x0c7c0100 gives 0x100. It stops at the zero byte or the end of the image. A symbol
// value of 0 would wrap to offset 0xf3840000 and give an empty string.
std::string ImageString(uint32_t symbol) {
    const auto& image = BiosImage();
    const uint32_t off = symbol - kLinkAddress;
    std::string s;
    for (uint32_t i = off; i < image.size() && image[i]; ++i) s += static_cast<char>(image[i]);
    return s;
}

// The host build's start-up transcript, with the board image's build date and time in place of
// the host build's own.
std::string HostTranscript() {
    korax_test::HostBoard hb;
    hb.Run(Main);
    std::string out = hb.TakeOutput();
    const std::string host_line = std::string("Build  date : ") + kBuildDate + "-" + kBuildTime;
    const std::string image_line = "Build  date : " + ImageString(Symbol("kBuildDate")) + "-" +
                                   ImageString(Symbol("kBuildTime"));
    // Without a match the text stays as it is, and the difference shows up in the caller's
    // comparison. Apart from this line the two builds have to agree in every byte.
    const size_t at = out.find(host_line);
    if (at != std::string::npos)
        out.replace(at, host_line.size(), image_line);
    return out;
}

class BootFrom : public testing::TestWithParam<StartCase> {
   protected:
    void SetUp() override {
        // An empty string means nothing is missing. A skip in SetUp also keeps the test body from
        // running, so the bodies need no check of their own.
        const std::string missing = korax_system::MissingImages();
        if (!missing.empty())
            GTEST_SKIP() << missing;
    }
};

TEST_P(BootFrom, BannerMatchesTheHostBuildByteForByte) {
    emu::Machine m({}, emu::MakeCpu);
    Place(m, GetParam().start);
    ASSERT_TRUE(korax_system::RunToPrompt(m)) << Escape(korax_system::Output(m));
    const std::string expected = HostTranscript();
    ASSERT_NE(expected.find("Build  date : "), std::string::npos);
    EXPECT_EQ(Escape(korax_system::Output(m)), Escape(expected));
    EXPECT_EQ(m.stats().exceptions, 0u);
}

TEST_P(BootFrom, MemoryControllerGetsItsThirteenWordsInAscendingOrder) {
    emu::Machine m({}, emu::MakeCpu);
    Place(m, GetParam().start);
    // Tracing starts after Place, so the accesses examined are those made on the way to Main.
    m.board().set_trace(true);
    ASSERT_TRUE(m.run_to(Symbol("Main"), kBootLimitPs));
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    // Thirteen words of 4 bytes span 0x34 bytes, hence the exclusive end 0x01c80034. Repeated
    // writes are kept, so a register written twice pushes the count below past 13.
    for (const sim::Access& a : m.board().trace())
        if (a.write && a.addr >= 0x01c80000 && a.addr < 0x01c80034)
            writes.emplace_back(a.addr, a.value);
    const uint32_t expected[13] = {0x11111001, 0x00000600, 0x00007ffc, 0x00007ffc, 0x00007ffc,
                                   0x00007ffc, 0x00007ffc, 0x00018000, 0x00018000, 0x0086041a,
                                   0x00000010, 0x00000020, 0x00000020};
    ASSERT_EQ(writes.size(), 13u);
    for (uint32_t i = 0; i < 13; ++i) {
        EXPECT_EQ(writes[i].first, 0x01c80000 + 4 * i) << "write " << i;
        EXPECT_EQ(writes[i].second, expected[i]) << "write " << i;
    }
}

TEST_P(BootFrom, HandlerTableIrqSlotHoldsTheDispatcherInSdram) {
    emu::Machine m({}, emu::MakeCpu);
    Place(m, GetParam().start);
    // The planted value makes sure that a dispatcher address found later was written by this run.
    SetWord(m, 0x0c7fff18, 0xdeadbeef);
    ASSERT_TRUE(m.run_to(Symbol("Main"), kBootLimitPs));
    ASSERT_NE(Symbol("IsrIRQ"), 0u);
    EXPECT_EQ(Word(m, 0x0c7fff18), Symbol("IsrIRQ"));
    // Supervisor mode, interrupts enabled in the processor, the stack at its top.
    EXPECT_EQ(m.cpu().cpsr() & 0xff, 0x13u);
    // The run stops at the entry of Main, before its prologue can push anything, so the start-up
    // code's own stack pointer is still visible.
    EXPECT_EQ(m.cpu().reg(emu::SP), 0x0c7ffb00u);
}

TEST_P(BootFrom, DataAreInitialisedAndZeroDataCleared) {
    emu::Machine m({}, emu::MakeCpu);
    Place(m, GetParam().start);
    // What SDRAM holds before the start: a planted baud rate and a pattern over the zero data.
    const uint32_t baud = Symbol("SERIAL_BAUD");
    const uint32_t zero_begin = Symbol("_base_of_zero"), zero_end = Symbol("_end_of_bss");
    ASSERT_TRUE(baud && zero_begin && zero_end > zero_begin);
    // In place, the loaded data are the very words the program will use. The loaded value is
    // confirmed first, which shows that the symbol points at the right word; then a different one
    // is planted to reveal whether start-up overwrites it.
    if (GetParam().start == Start::InPlace) {
        ASSERT_EQ(Word(m, baud), 115200u);
        SetWord(m, baud, 57600);
    }
    // The pattern is nonzero because memory that already reads as zero would hide a missing clear.
    for (uint32_t a = zero_begin; a < zero_end; a += 4) SetWord(m, a, 0xa5a5a5a5);
    ASSERT_TRUE(m.run_to(Symbol("Main"), kBootLimitPs));
    for (uint32_t a = zero_begin; a < zero_end; a += 4) ASSERT_EQ(Word(m, a), 0u) << std::hex << a;
    // In place the data keep what SDRAM held; otherwise they come from the stored image.
    EXPECT_EQ(Word(m, baud), GetParam().start == Start::InPlace ? 57600u : 115200u);
    // Despite its name, _base_of_bss marks the start of the initialised data here; the zero data
    // begin at _base_of_zero, where the loop stops.
    const uint32_t data_begin = Symbol("_base_of_bss");
    for (uint32_t a = data_begin; a < zero_begin; a += 4) {
        if (a == baud)
            continue;
        uint32_t stored;
        // Uses memcpy because the byte vector promises no alignment for a 32-bit read. The stored
        // data sit at the same distance from the start as in SDRAM.
        std::memcpy(&stored, BiosImage().data() + (a - kLinkAddress), 4);
        ASSERT_EQ(Word(m, a), stored) << std::hex << a;
    }
    // The read-only part is in SDRAM from the copy loop on.
    const uint32_t copy_from = Symbol("CopyProcBeg") - kLinkAddress;
    const uint32_t rom_end = Symbol("_top_of_rom") - kLinkAddress;
    // The lengths are unsigned: in the reverse order rom_end - copy_from would wrap to a huge size
    // for memcmp.
    ASSERT_LT(copy_from, rom_end);
    EXPECT_EQ(std::memcmp(m.board().sdram(kLinkAddress + copy_from, rom_end - copy_from),
                          BiosImage().data() + copy_from, rom_end - copy_from),
              0);
}

TEST_P(BootFrom, BoundGettersReturnTheLinkedBounds) {
    emu::Machine m({}, emu::MakeCpu);
    Place(m, GetParam().start);
    ASSERT_TRUE(m.run_to(Symbol("Main"), kBootLimitPs));
    // This is the return address for the calls made by hand below. The endless branch holds the
    // processor there and gives run_to a fixed place to stop.
    const uint32_t spin = 0x0c000000;
    SetWord(m, spin, 0xeafffffe);  // b .
    const struct {
        const char* getter;
        const char* bound;
    } kGetters[] = {{"GetBaseOfROM", "ResetEntry"},
                    {"GetEndOfROM", "_top_of_rom"},
                    {"GetBaseOfBSS", "_base_of_bss"},
                    {"GetBaseOfZero", "_base_of_zero"},
                    {"GetEndOfBSS", "_end_of_bss"}};
    for (const auto& g : kGetters) {
        // Clears the return register, so that a getter leaving R0 alone cannot pass with an
        // earlier result.
        m.cpu().set_reg(emu::R0, 0);
        m.cpu().set_reg(emu::LR, spin);
        m.cpu().set_reg(emu::PC, Symbol(g.getter));
        ASSERT_TRUE(m.run_to(spin, sim::kPsPerMs)) << g.getter;
        EXPECT_EQ(m.cpu().reg(emu::R0), Symbol(g.bound)) << g.getter;
    }
    EXPECT_EQ(Symbol("ResetEntry"), kLinkAddress);
    EXPECT_EQ(Symbol("_top_of_rom"), Symbol("_base_of_bss"));
}

INSTANTIATE_TEST_SUITE_P(Starts, BootFrom, testing::ValuesIn(kStarts),
                         [](const testing::TestParamInfo<StartCase>& info) {
                             std::string name;
                             // GoogleTest wants only letters, digits and underscores here: "in
                             // place at 0x0c7c0000" becomes "inplaceat0x0c7c0000". The cast is
                             // needed because isalnum is undefined for negative char values.
                             for (const char* p = info.param.name; *p; ++p)
                                 if (isalnum(static_cast<unsigned char>(*p)))
                                     name += *p;
                             return name;
                         });

TEST(Boot, MemoryControllerWordsAreReadWhereTheCodeExecutes) {
    if (!korax_system::MissingImages().empty())
        GTEST_SKIP() << korax_system::MissingImages();
    // The copy in flash says something else for REFRESH than the image linked in SDRAM.
    emu::Machine m({}, emu::MakeCpu);
    std::vector<uint8_t> image = BiosImage();
    // REFRESH is the tenth word of the table, at 9 * 4 = 0x24, the same distance as its register
    // 0x01c80024 from the controller's first.
    const uint32_t refresh = Symbol("SMRDATA") - kLinkAddress + 9 * 4;
    ASSERT_EQ(Word(m, 0), 0xffffffffu);
    uint32_t word;
    std::memcpy(&word, image.data() + refresh, 4);
    ASSERT_EQ(word, 0x0086041au);
    word = 0x0086041bu;
    std::memcpy(image.data() + refresh, &word, 4);
    ASSERT_TRUE(m.load(0, image));
    m.power_on();
    // A start-up that read the table through its link address would pick up 0x0086041a from here;
    // one that reads it where it executes gets 0x0086041b from flash.
    ASSERT_TRUE(m.load(kLinkAddress, BiosImage()));  // SDRAM holds the unchanged image
    m.board().set_trace(true);
    ASSERT_TRUE(m.run_to(Symbol("Main"), kBootLimitPs));
    EXPECT_EQ(m.board().writes_to(0x01c80024), std::vector<uint32_t>{0x0086041bu});
}

TEST(Boot, SameImageAndInputGiveTheSameRun) {
    if (!korax_system::MissingImages().empty())
        GTEST_SKIP() << korax_system::MissingImages();
    uint64_t counts[2];
    std::string outputs[2];
    for (int run = 0; run < 2; ++run) {
        emu::Machine m({}, emu::MakeCpu);
        ASSERT_TRUE(korax_system::BootToPrompt(m));
        m.board().uart(0).type("help\r");
        m.run_for(300 * sim::kPsPerMs);
        counts[run] = m.instructions();
        outputs[run] = korax_system::Output(m);
    }
    EXPECT_EQ(counts[0], counts[1]);
    EXPECT_GT(counts[0], 1000000u);
    EXPECT_EQ(Escape(outputs[0]), Escape(outputs[1]));
}

// A power-on is a power-on whatever the board went through before: after one that ended badly
// (an undefined instruction in every vector, which the processor runs through for ever; the same
// with a debugger attached, which holds the fault for it), the monitor's flash powers on into the
// very run a fresh machine makes of it.
TEST(Boot, PowerOnAfterABadOneIsAFreshMachine) {
    if (!korax_system::MissingImages().empty())
        GTEST_SKIP() << korax_system::MissingImages();
    std::vector<uint8_t> good(BiosImage());
    // Padded to the full flash size, so that loading it replaces every byte of the bad contents.
    good.resize(sim::NorFlash::kSize, 0xff);
    std::vector<uint8_t> bad(sim::NorFlash::kSize, 0xff);
    // Covers the eight vectors 0x00 to 0x1c, low byte first: 0xe7f000f0 is stored as f0 00 f0 e7.
    // The undefined-instruction vector holds it too, so each exception raises the next.
    for (uint32_t vector = 0; vector < 0x20; vector += 4) {
        const uint32_t undefined = 0xe7f000f0;
        for (int i = 0; i < 4; ++i) bad[vector + i] = static_cast<uint8_t>(undefined >> (8 * i));
    }
    struct Run {
        uint64_t instructions;
        std::string console;
    };
    // From power-on: the boot, then help at the prompt.
    auto run_good = [&good](emu::Machine& m) {
        // EXPECT and not ASSERT, because the lambda returns a value and a fatal assertion needs a
        // void function.
        EXPECT_TRUE(m.load(0, good));
        m.power_on();
        // What an earlier run left behind must not count: the event and the console are cleared,
        // and the instructions are taken as a difference.
        m.clear_debug_event();
        m.board().uart(0).clear_output();
        const uint64_t from = m.instructions();
        EXPECT_TRUE(korax_system::RunToPrompt(m));
        m.board().uart(0).type("help\r");
        m.run_for(300 * sim::kPsPerMs);
        return Run{m.instructions() - from, korax_system::Output(m)};
    };
    emu::Machine fresh({}, emu::MakeCpu);
    const Run expected = run_good(fresh);
    ASSERT_NE(expected.console.find("show help"), std::string::npos) << Escape(expected.console);
    for (bool debugger : {false, true}) {
        SCOPED_TRACE(debugger ? "debugger attached" : "no debugger");
        emu::Machine m({}, emu::MakeCpu);
        m.set_debugger_attached(debugger);
        ASSERT_TRUE(m.load(0, bad));
        m.power_on();
        m.run_for(100 * sim::kPsPerMs);
        if (debugger)
            EXPECT_EQ(m.debug_event().kind, emu::DebugEvent::Kind::Fault);
        else
            EXPECT_GT(m.stats().exceptions, 1000u);
        m.set_debugger_attached(false);
        const Run again = run_good(m);
        EXPECT_FALSE(m.halted()) << m.halt_message();
        EXPECT_EQ(Escape(again.console), Escape(expected.console));
        EXPECT_EQ(again.instructions, expected.instructions);
    }
}

// The vector block of the image: relative exception branches, absolute loads in the vectored
// entries, spinning unused entries, and the power-down entry at 0xe0.
TEST(Boot, VectorBlockLayout) {
    if (!korax_system::MissingImages().empty())
        GTEST_SKIP() << korax_system::MissingImages();
    const auto& image = BiosImage();
    auto word = [&](uint32_t off) {
        uint32_t w;
        std::memcpy(&w, image.data() + off, 4);
        return w;
    };
    auto branch_target = [&](uint32_t off) {
        const uint32_t w = word(off);
        EXPECT_EQ(w >> 24, 0xeau) << "offset " << off;
        // Shifting left by 8 drops the opcode and brings the offset's sign bit to the top;
        // shifting right by 6 sign-extends and multiplies by 4. For 0xeafffffe that gives -8,
        // which the added 8 cancels: a branch to itself.
        const int32_t disp = static_cast<int32_t>(w << 8) >> 6;
        return kLinkAddress + off + 8 + disp;
    };
    auto load_target = [&](uint32_t off) {
        const uint32_t w = word(off);
        EXPECT_EQ(w & 0xfffff000u, 0xe59ff000u) << "offset " << off;  // ldr pc, [pc, #imm]
        // The immediate counts from the load's address plus 8: 0xe59ff010 at 0x20 would read the
        // word at 0x38.
        return word(off + 8 + (w & 0xfff));
    };
    const struct {
        uint32_t off;
        const char* target;
    } kBranches[] = {{0x00, "ResetHandler"},  {0x04, "HandlerUndef"},  {0x08, "HandlerSWI"},
                     {0x0c, "HandlerPabort"}, {0x10, "HandlerDabort"}, {0x18, "HandlerIRQ"},
                     {0x1c, "HandlerFIQ"}};
    for (const auto& b : kBranches) EXPECT_EQ(branch_target(b.off), Symbol(b.target)) << b.off;
    EXPECT_EQ(word(0x14), 0xeafffffeu);
    // Index i stands for offset 0x20 + 4 * i, so HandlerRTC at index 32 belongs to 0xa0. A nullptr
    // marks an unused entry.
    const char* const kVectored[] = {
        "HandlerEINT0",  "HandlerEINT1",  "HandlerEINT2",  "HandlerEINT3",  "HandlerEINT4567",
        "HandlerTICK",   nullptr,         nullptr,         "HandlerZDMA0",  "HandlerZDMA1",
        "HandlerBDMA0",  "HandlerBDMA1",  "HandlerWDT",    "HandlerUERR01", nullptr,
        nullptr,         "HandlerTIMER0", "HandlerTIMER1", "HandlerTIMER2", "HandlerTIMER3",
        "HandlerTIMER4", "HandlerTIMER5", nullptr,         nullptr,         "HandlerURXD0",
        "HandlerURXD1",  "HandlerIIC",    "HandlerSIO",    "HandlerUTXD0",  "HandlerUTXD1",
        nullptr,         nullptr,         "HandlerRTC",    nullptr,         nullptr,
        nullptr,         nullptr,         nullptr,         nullptr,         nullptr,
        "HandlerADC",    nullptr,         nullptr,         nullptr,         nullptr,
        nullptr,         nullptr,         nullptr};
    for (uint32_t i = 0; i < 48; ++i) {
        const uint32_t off = 0x20 + 4 * i;
        if (kVectored[i]) {
            EXPECT_EQ(load_target(off), Symbol(kVectored[i])) << std::hex << off;
            EXPECT_GE(Symbol(kVectored[i]), Symbol("CopyProcEnd")) << "copied to SDRAM";
        } else {
            EXPECT_EQ(word(off), 0xeafffffeu) << std::hex << off;
        }
    }
    EXPECT_EQ(load_target(0xe0), Symbol("EnterPWDN"));
}

}  // namespace
