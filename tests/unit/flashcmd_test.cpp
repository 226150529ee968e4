// Flash commands that need no erasing or programming: the branch word arithmetic, md, move and
// boot, on the simulated board.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bal.h"
#include "flash.h"
#include "load_support.h"

namespace {

using korax_test::Escape;
using korax_test::HostBoard;
using korax_test::RunCommand;
using korax_test::StartConsole;

// Goes straight to the flash array, so the trace shows no bus cycle and no flash command sequence
// is needed. There is no range check: addr + 4 must stay inside the array.
void PutFlashWord(HostBoard& hb, uint32_t addr, uint32_t word) {
    std::memcpy(hb.board().flash().data() + addr, &word, 4);
}

// The pointer from sdram() is used unchecked, so addr must be mapped; ExpectedDump below relies on
// that lookup giving null elsewhere.
void PutSdramWord(HostBoard& hb, uint32_t addr, uint32_t word) {
    std::memcpy(hb.board().sdram(addr, 4), &word, 4);
}

uint32_t SdramWord(HostBoard& hb, uint32_t addr) {
    uint32_t w;
    std::memcpy(&w, hb.board().sdram(addr, 4), 4);
    return w;
}

// Board started as the boot sequence leaves it, with the normal cache settings.
void Start(HostBoard& hb) {
    hb.Run([] {
        StartConsole();
        // The tests that check register writes expect md and move to put back exactly these two
        // values, CACHECFG and NCACHBE0_VALUE.
        BalWrite32(rSYSCFG, CACHECFG);
        BalWrite32(rNCACHBE0, NCACHBE0_VALUE);
    });
    hb.TakeOutput();
}

// Target of an ARM branch word at `at`, decoded as the processor does (26-bit offset).
uint32_t BranchTarget(uint32_t at, uint32_t word) {
    // Shifting left by 8 drops condition and opcode and brings bit 23 into the sign position; the
    // signed shift right by 6 then leaves the offset times 4. For 0xEA00003E at 0 that is 0xF8,
    // plus 8 for the pipeline, so 0x100. 0xEAFFFFFE gives -8 and branches to itself.
    const int32_t offset = static_cast<int32_t>(word << 8) >> 6;
    return at + 8 + static_cast<uint32_t>(offset);
}

TEST(BranchWords, EntryOfAnImageFromItsFirstWord) {
    struct Case {
        uint32_t first_word;
        uint32_t entry;
    };
    // For a top byte of 0xEA the entry is the low 24 bits times 4 plus 8: 0x7BFFE * 4 + 8 =
    // 0x1F0000. Without sign extension 0xFFFFFE gives 0x4000000 instead of 0. Any other kind of
    // first word yields 4, the word after it.
    const Case cases[] = {
        {0xEA00003E, 0x100},                              // b 0x100
        {0xEA07BFFE, 0x1F0000},                           // the reset redirection itself
        {0xEA000000, 8},        {0xEAFFFFFE, 0x4000000},  // low 24 bits taken unsigned
        {0xE59FF018, 4},                                  // ldr pc, [pc, #24]
        {0xEB00003E, 4},                                  // bl: not the plain branch
        {0x0A00003E, 4},                                  // beq
        {0xFFFFFFFF, 4},                                  // erased
    };
    for (const Case& c : cases)
        EXPECT_EQ(ImageEntry(c.first_word), c.entry) << std::hex << c.first_word;
}

TEST(BranchWords, EntryBranchAtBiosLoad) {
    struct Case {
        uint32_t entry;
        uint32_t word;
    };
    // The offset field is (entry - 0x1FE004) / 4 cut to 24 bits, where 0x1FE004 is BIOS_LOAD
    // (0x1FDFFC) plus 8. Entry 0x100 gives -0x7F7C1, stored as 0xF8083F. Entry 0x4000000 does not
    // fit and wraps to address 0, hence the masked comparison below.
    const Case cases[] = {
        {0x100, 0xEAF8083F},    {4, 0xEAF80800},        {0x1F0000, 0xEAFFC7FF},
        {0x1FE004, 0xEA000000}, {0x1FE008, 0xEA000001}, {0x4000000, 0xEAF807FF},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EntryBranchWord(c.entry), c.word) << std::hex << c.entry;
        // Decoded as the processor does, the branch lands on the entry (26-bit address space).
        EXPECT_EQ(BranchTarget(BIOS_LOAD, c.word) & 0x3ffffff, c.entry & 0x3ffffff);
    }
    EXPECT_EQ(BranchTarget(0, RESET_REDIRECT_WORD), BIOS_BASE);
}

// What a dump of `start` must show, from the board's backing stores (no bus access): flash and
// SDRAM contents, 0 wherever the board maps nothing.
std::string ExpectedDump(HostBoard& hb, uint32_t start) {
    // The null result of sdram() is what marks an unmapped address; w then keeps its initial 0.
    auto word_at = [&hb](uint32_t addr) {
        uint32_t w = 0;
        if (addr < 0x200000)
            std::memcpy(&w, hb.board().flash().data() + addr, 4);
        else if (const uint8_t* p = hb.board().sdram(addr, 4))
            std::memcpy(&w, p, 4);
        return w;
    };
    std::string out;
    char buf[32];
    uint32_t addr = start;
    // 22 rows of 4 words are 88 words or 0x160 bytes. The line break precedes each row but the
    // first, and one more closes the dump, so a row is 48 characters and the whole text 1100.
    for (int row = 0; row < 22; row++) {
        std::snprintf(buf, sizeof buf, row ? "\r\n0x%08x: " : "0x%08x: ", addr);
        out += buf;
        for (int i = 0; i < 4; i++, addr += 4) {
            std::snprintf(buf, sizeof buf, "%08x ", word_at(addr));
            out += buf;
        }
    }
    return out + "\r\n";
}

TEST(Md, DumpsEightyEightWordsFromZeroWithoutAnArgument) {
    HostBoard hb;
    // Each word carries its own address in the low bits, so a swapped or skipped word shows up in
    // the text. The pattern runs past the 0x160 bytes dumped.
    for (uint32_t a = 0; a < 0x200; a += 4) PutFlashWord(hb, a, 0xA5000000u | a);
    Start(hb);
    // Tracing begins after Start, whose own write of CACHECFG is not one of the two SYSCFG writes
    // expected below.
    hb.board().set_trace(true);
    int result = 1;
    ASSERT_TRUE(hb.Run([&] { result = RunCommand(MemoryDisplay, "md"); }));
    EXPECT_EQ(result, 0);
    const std::string out = hb.TakeOutput();
    EXPECT_EQ(out.substr(0, 48), "0x00000000: a5000000 a5000004 a5000008 a500000c ");
    EXPECT_EQ(out.substr(out.size() - 52),
              "\r\n0x00000150: a5000150 a5000154 a5000158 a500015c \r\n");
    EXPECT_EQ(Escape(out), Escape(ExpectedDump(hb, 0)));
    // Cache off while the words are read, the previous setting back afterwards.
    EXPECT_EQ(hb.board().writes_to(rSYSCFG), (std::vector<uint32_t>{SYSCFG_0KB, CACHECFG}));
    int word_reads = 0;
    for (const sim::Access& a : hb.board().trace())
        if (!a.write && a.width == 4 && a.addr < 0x160)
            word_reads++;
    EXPECT_EQ(word_reads, 88);
}

TEST(Md, ArgumentIsRoundedDownToAWord) {
    struct Case {
        const char* line;
        uint32_t start;
    };
    // Arguments are hex without a prefix, and a leading zero makes no difference. Clearing the two
    // low bits turns 0c008003 and c008001 into the same start.
    const Case cases[] = {{"md 0c008003", 0x0c008000},
                          {"md c008001", 0x0c008000},
                          {"md 1fdffc", 0x1fdffc},
                          {"md 0", 0}};
    for (const Case& c : cases) {
        HostBoard hb;
        for (uint32_t i = 0; i < 0x200; i += 4) PutSdramWord(hb, 0x0c008000 + i, 0x12340000 + i);
        PutFlashWord(hb, 0x1fdffc, 0xEAF8083F);
        Start(hb);
        ASSERT_TRUE(hb.Run([&] { RunCommand(MemoryDisplay, c.line); }));
        EXPECT_EQ(Escape(hb.TakeOutput()), Escape(ExpectedDump(hb, c.start))) << c.line;
    }
}

TEST(Md, UnmappedAddressesDumpAsZeros) {
    // Bank 4 holds nothing on this board; the host board reads it as 0 and logs the accesses.
    HostBoard hb;
    Start(hb);
    ASSERT_TRUE(hb.Run([] { RunCommand(MemoryDisplay, "md 8000000"); }));
    const std::string out = hb.TakeOutput();
    EXPECT_EQ(out.substr(0, 48), "0x08000000: 00000000 00000000 00000000 00000000 ");
    EXPECT_EQ(out.size(), ExpectedDump(hb, 0x08000000).size());
    // One logged access for each of the 22 * 4 words: md neither skips the hole nor reads a word
    // twice.
    EXPECT_EQ(hb.board().unmodelled_count(), 88u);
}

TEST(Move, SizeMustFitBetweenSourceAndDestination) {
    struct Case {
        const char* line;
        int result;
        const char* output;
        uint32_t words;  // copied
    };
    // Source and destination lie 0x8000 apart, which is the largest size accepted; 0x8001 would
    // run into the destination. Sizes round up to whole words, so 5 bytes copy 2 words, and 0
    // succeeds without copying. A bad digit or an 0x prefix gives the address error, while a
    // missing argument gives the usage text.
    const Case cases[] = {
        {"move c008000 c010000 8001", -1, "give error address\r\n", 0},
        {"move c008000 c010000 8000", 0, "move finished!\r\n", 0x2000},
        {"move c008000 c010000 5", 0, "move finished!\r\n", 2},
        {"move c008000 c010000 4", 0, "move finished!\r\n", 1},
        {"move c008000 c010000 0", 0, "move finished!\r\n", 0},
        {"move c008000 c01000g 4", -1, "give error address\r\n", 0},
        {"move c008000 c010000 0x4", -1, "give error address\r\n", 0},
        {"move c008000 c010000", -1,
         "Usage : move a1 a2 size\r\na1 = src address, a2 = dst address, size = copy bytes (all "
         "in hex)\r\n",
         0},
    };
    for (const Case& c : cases) {
        HostBoard hb;
        for (uint32_t i = 0; i < 0x8000; i += 4) PutSdramWord(hb, 0x0c008000 + i, 0xC0DE0000 + i);
        // Filled 0x10 bytes further than the largest copy, so that the 0x2000-word case still has
        // a marker word behind its end at 0x0c018000.
        for (uint32_t i = 0; i < 0x8010; i += 4) PutSdramWord(hb, 0x0c010000 + i, 0xFFFFFFFF);
        Start(hb);
        int result = 1;
        ASSERT_TRUE(hb.Run([&] { result = RunCommand(Flash2Mem, c.line); }));
        EXPECT_EQ(result, c.result) << c.line;
        EXPECT_EQ(Escape(hb.TakeOutput()), Escape(c.output)) << c.line;
        // The loop runs one word past the copy on purpose: word c.words must still be 0xFFFFFFFF.
        // For refused lines this checks that the first destination word is untouched.
        for (uint32_t i = 0; i <= c.words; i++) {
            const uint32_t want = i < c.words ? 0xC0DE0000 + 4 * i : 0xFFFFFFFF;
            ASSERT_EQ(SdramWord(hb, 0x0c010000 + 4 * i), want) << c.line << " word " << i;
        }
    }
}

TEST(Move, FlashToSdramUnderTheUncachedBracket) {
    HostBoard hb;
    for (uint32_t a = 0; a < 0x100; a += 4) PutFlashWord(hb, a, 0x5A5A0000 + a);
    Start(hb);
    hb.board().set_trace(true);
    ASSERT_TRUE(hb.Run([] { RunCommand(Flash2Mem, "move 0 c008000 100"); }));
    EXPECT_EQ(Escape(hb.TakeOutput()), Escape("move finished!\r\n"));
    for (uint32_t a = 0; a < 0x100; a += 4)
        EXPECT_EQ(SdramWord(hb, 0x0c008000 + a), 0x5A5A0000 + a);
    EXPECT_EQ(hb.board().writes_to(rNCACHBE0),
              (std::vector<uint32_t>{NCACHBE0_FLASH, NCACHBE0_VALUE}));
    // The bracket encloses every flash read.
    bool inside = false;
    // The trace is in access order, so replaying the NCACHBE0 writes tells for each flash read
    // whether the bracket was open at that moment. A write of any other value closes it.
    for (const sim::Access& a : hb.board().trace()) {
        if (a.write && a.addr == rNCACHBE0)
            inside = a.value == NCACHBE0_FLASH;
        if (!a.write && a.addr < 0x200000) {
            EXPECT_TRUE(inside) << std::hex << a.addr;
        }
    }
}

TEST(Move, DestinationsReachingTheMonitorAreRefused) {
    const char* lines[] = {
        "move 0 c7bff00 104",     // one word over the top of the download area
        "move 0 c7c0000 4",       // the monitor's image
        "move 0 c7fff00 100",     // the handler table
        "move 0 fffffff0 20",     // wraps around the address space into flash
        "move c008000 0 4",       // into the flash: stores there are command cycles
        "move c008000 1ffffc 4",  // the last flash word
    };
    for (const char* line : lines) {
        HostBoard hb;
        // The 0x40100 bytes run from 0x0c7bff00 to 0x0c800000: the last 0x100 bytes of the
        // download area and the monitor's memory above it. A refused move must not have copied
        // even the part that would fit.
        std::vector<uint8_t> before(hb.board().sdram(0x0c7bff00, 0x40100),
                                    hb.board().sdram(0x0c7bff00, 0x40100) + 0x40100);
        Start(hb);
        hb.board().set_trace(true);
        int result = 0;
        ASSERT_TRUE(hb.Run([&] { result = RunCommand(Flash2Mem, line); }));
        EXPECT_EQ(result, -1) << line;
        EXPECT_EQ(Escape(hb.TakeOutput()), Escape("give error address\r\n")) << line;
        for (const sim::Access& a : hb.board().trace())
            EXPECT_FALSE(a.write && a.addr < 0x200000) << line << std::hex << " at " << a.addr;
        EXPECT_TRUE(std::equal(before.begin(), before.end(), hb.board().sdram(0x0c7bff00, 0x40100)))
            << line;
    }
    // Up to the last word below the monitor is fine.
    HostBoard hb;
    Start(hb);
    // 0x0c7bff00 + 0x100 is exactly 0x0c7c0000. The end is exclusive, so this fits, while the
    // 0x104 case above does not.
    ASSERT_TRUE(hb.Run([] { RunCommand(Flash2Mem, "move 0 c7bff00 100"); }));
    EXPECT_EQ(Escape(hb.TakeOutput()), Escape("move finished!\r\n"));
}

TEST(Move, UnmappedSourceGivesZerosAndUnmappedDestinationDropsTheWords) {
    HostBoard hb;
    PutSdramWord(hb, 0x0c010000, 0x11111111);
    Start(hb);
    ASSERT_TRUE(hb.Run([] {
        RunCommand(Flash2Mem, "move 8000000 c010000 4");
        RunCommand(Flash2Mem, "move c010000 d000000 8");
    }));
    EXPECT_EQ(Escape(hb.TakeOutput()), Escape("move finished!\r\nmove finished!\r\n"));
    EXPECT_EQ(SdramWord(hb, 0x0c010000), 0u);
    // One read from bank 4 and two writes for the 8 bytes sent to 0x0d000000. Neither is reported
    // to the user: both moves end with the normal message.
    EXPECT_EQ(hb.board().unmodelled_count(), 3u);
}

TEST(Boot, AsksThenCallsTheEntryBranchAgainAndAgainUntilNo) {
    HostBoard hb;
    PutFlashWord(hb, BIOS_LOAD, 0xEAF8083F);
    Start(hb);
    hb.set_call_action([](uint32_t) { Uart_Printf("hello from the application\n"); });
    // x is neither echoed nor taken as an answer. y and Y each start one call, after which the
    // command waits for a key again without repeating the question, and n ends it.
    hb.console().type("xyYn");
    int result = 1;
    ASSERT_TRUE(hb.Run([&] { result = RunCommand(BootLoader, "boot"); }));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Escape(hb.TakeOutput()),
              Escape("boot from flash, are you sure? [y/n]y\r\nhello from the application\r\n"
                     "Y\r\nhello from the application\r\nn\r\n"));
    // The call goes to the branch word itself, not to the decoded entry 0x100, so the processor
    // follows the branch.
    EXPECT_EQ(hb.calls(), (std::vector<uint32_t>{BIOS_LOAD, BIOS_LOAD}));
}

TEST(Boot, NoStartsNothing) {
    HostBoard hb;
    PutFlashWord(hb, BIOS_LOAD, 0xEAF8083F);
    Start(hb);
    hb.console().type("N");
    ASSERT_TRUE(hb.Run([] { RunCommand(BootLoader, "boot"); }));
    EXPECT_EQ(Escape(hb.TakeOutput()), Escape("boot from flash, are you sure? [y/n]N\r\n"));
    EXPECT_TRUE(hb.calls().empty());
}

TEST(Boot, AWordThatIsNoBranchIsNotEntered) {
    // Erased flash, zero, a load into pc, and the valid branch with its condition changed from
    // always to equal. The last one shows that the whole top byte counts, not just the branch
    // opcode.
    for (uint32_t word : {0xFFFFFFFFu, 0x00000000u, 0xE59FF018u, 0x0AF8083Fu}) {
        HostBoard hb;
        PutFlashWord(hb, BIOS_LOAD, word);
        Start(hb);
        hb.console().type("y");
        ASSERT_TRUE(hb.Run([] { RunCommand(BootLoader, "boot"); }));
        char expected[160];
        std::snprintf(expected, sizeof expected,
                      "boot from flash, are you sure? [y/n]y\r\n"
                      "No application in flash: the word at 0x1fdffc is 0x%08x!\r\n",
                      word);
        EXPECT_EQ(Escape(hb.TakeOutput()), Escape(expected));
        EXPECT_TRUE(hb.calls().empty());
    }
}

}  // namespace
