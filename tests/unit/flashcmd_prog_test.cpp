// prog, copy and backup on the simulated board with its NOR flash chip: the reset redirection,
// the application entry branch at BIOS_LOAD, the sector rewrite that keeps the rest of that
// sector, the argument checks, and the console transcripts with the driver's lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bal.h"
#include "flash.h"
#include "load_support.h"

namespace {

using korax_test::Escape;
using korax_test::FlashWord;
using korax_test::FlashWrites;
using korax_test::HostBoard;
using korax_test::PutResidentCopy;
using korax_test::RunCommand;
using korax_test::StartConsole;

// Serves both as the RAM source in the prog lines and as the scratch area that copy fills from
// flash before programming.
constexpr uint32_t kDownload = 0x0c008000;
// The 4 KB sector whose last word, 0x1fd000 + 0xffc = 0x1fdffc, is BIOS_LOAD. Changing that one
// word means erasing the whole sector, so its other bytes have to be saved and written back.
constexpr uint32_t kEntrySector = 0x1fd000;

// Sets up the chip's contents directly, without erase or program commands, so it can also turn 0
// bits back into 1.
void PutFlashWord(HostBoard& hb, uint32_t addr, uint32_t word) {
    std::memcpy(hb.board().flash().data() + addr, &word, 4);
}

uint32_t SdramWord(HostBoard& hb, uint32_t addr) {
    uint32_t w;
    std::memcpy(&w, hb.board().sdram(addr, 4), 4);
    return w;
}

// An image in SDRAM: first word `first`, then a counting pattern.
std::vector<uint8_t> PutImage(HostBoard& hb, uint32_t addr, uint32_t size, uint32_t first) {
    // The size must be at least 4, since the first word is copied over the pattern. The returned
    // vector keeps the image as it was before the command; prog at 0 changes the first word in
    // SDRAM, so tests compare with this copy and not with the RAM.
    std::vector<uint8_t> image(size);
    for (uint32_t i = 0; i < size; i++) image[i] = static_cast<uint8_t>(i * 7 + 3);
    std::memcpy(image.data(), &first, 4);
    std::memcpy(hb.board().sdram(addr, size), image.data(), size);
    return image;
}

// The sector holding BIOS_LOAD as a resident monitor copy and an environment record leave it,
// the copy's first word at 0x1f0000 included.
std::vector<uint8_t> FillEntrySector(HostBoard& hb, uint32_t entry_word) {
    PutResidentCopy(hb);
    uint8_t* s = hb.board().flash().data() + kEntrySector;
    for (uint32_t i = 0; i < SECTOR_SIZE; i++) s[i] = static_cast<uint8_t>(0x40 + i % 61);
    std::memcpy(s + 0xffc, &entry_word, 4);
    return std::vector<uint8_t>(s, s + SECTOR_SIZE);
}

bool FlashEquals(HostBoard& hb, uint32_t addr, const uint8_t* bytes, size_t n) {
    return std::memcmp(hb.board().flash().data() + addr, bytes, n) == 0;
}

// Erased NOR flash reads 0xff, so this tells bytes that were erased and left alone from bytes that
// were programmed.
bool FlashErased(HostBoard& hb, uint32_t addr, size_t n) {
    const uint8_t* p = hb.board().flash().data() + addr;
    for (size_t i = 0; i < n; i++)
        if (p[i] != 0xff)
            return false;
    return true;
}

// Brings up the console and puts the cache register at its normal value, the one a command must
// restore. The start-up output is dropped, so transcripts begin with the command. Tests turn the
// trace on after this call, which keeps the register write made here out of their expected lists.
void Start(HostBoard& hb) {
    hb.Run([] {
        StartConsole();
        BalWrite32(rNCACHBE0, NCACHBE0_VALUE);
    });
    hb.TakeOutput();
}

// Runs one command line with the given keys typed; returns its result.
int Command(HostBoard& hb, cmdproc handler, const std::string& line, const std::string& keys) {
    // The keys are queued before the command starts and wait there until it asks. If a command is
    // refused before its question, they are simply left unread.
    hb.console().type(keys);
    // A value that the handlers under test do not return, so a run that ends early is not taken
    // for a result.
    int result = 99;
    EXPECT_TRUE(hb.Run([&] { result = RunCommand(handler, line); }, 100000)) << line;
    return result;
}

// Addresses are printed in hex but the size in decimal, although it is typed in hex: "100" on the
// command line appears here as 256.
std::string Question(uint32_t a1, uint32_t a2, uint32_t size) {
    char buf[128];
    std::snprintf(buf, sizeof buf,
                  "program flash begin @0x%x, from ram data @0x%x, size = %uBytes\r\n"
                  "Are you sure? [y/n]",
                  a1, a2, size);
    return buf;
}

// The driver's two lines for one sector that succeeded. Tests join one call per sector in the
// order of programming, so the transcript also checks which sectors were touched and in what
// order.
std::string Sector(uint32_t addr) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "Erase sector 0x%x\tok\r\nprogram ok\r\n", addr);
    return buf;
}

TEST(Prog, ImageAtZeroGetsTheRedirectionAndItsEntryBranch) {
    HostBoard hb;
    const std::vector<uint8_t> sector = FillEntrySector(hb, 0xEA000000);
    const std::vector<uint8_t> image = PutImage(hb, kDownload, 0x100, 0xEA00003E);
    Start(hb);
    hb.board().set_trace(true);
    EXPECT_EQ(Command(hb, ProgFlash, "prog 0 c008000 100", "y"), 0);
    EXPECT_EQ(Escape(hb.TakeOutput()),
              Escape(Question(0, kDownload, 256) + "y\r\n" + Sector(0) + Sector(kEntrySector)));
    EXPECT_EQ(FlashWord(hb, 0), 0xEA07BFFEu);
    EXPECT_TRUE(FlashEquals(hb, 4, image.data() + 4, 0xfc));
    EXPECT_TRUE(FlashErased(hb, 0x100, SECTOR_SIZE - 0x100));
    EXPECT_EQ(FlashWord(hb, BIOS_LOAD), 0xEAF8083Fu);
    // The rest of the entry sector (monitor copy bytes, environment record) is written back.
    EXPECT_TRUE(FlashEquals(hb, kEntrySector, sector.data(), 0xffc));
    // The RAM image keeps the redirected first word.
    EXPECT_EQ(SdramWord(hb, kDownload), 0xEA07BFFEu);
    // Everything the flash saw happened inside the uncached-flash bracket: one for the look at
    // the resident copy, one for the programming.
    EXPECT_EQ(
        hb.board().writes_to(rNCACHBE0),
        (std::vector<uint32_t>{NCACHBE0_FLASH, NCACHBE0_VALUE, NCACHBE0_FLASH, NCACHBE0_VALUE}));
    bool inside = false;
    for (const sim::Access& a : hb.board().trace()) {
        if (a.write && a.addr == rNCACHBE0)
            inside = a.value == NCACHBE0_FLASH;
        if (a.addr < 0x200000) {
            ASSERT_TRUE(inside) << std::hex << a.addr;
        }
    }
}

TEST(Prog, EntryBranchFollowsTheImagesFirstWord) {
    struct Case {
        uint32_t first_word;
        uint32_t entry_branch;
    };
    // Each entry branch is computed for its place at 0x1fdffc. For b 8 the offset is 8 - 0x1fe004
    // = -0x1fdffc bytes, or -0x7F7FF words, giving 0xF80801. A first word that is not a plain
    // branch cannot be moved, so the entry falls to the next word, at 4, one less: 0xF80800.
    const Case cases[] = {
        {0xEA00003E, 0xEAF8083F},  // b 0x100
        {0xEA000000, 0xEAF80801},  // b 8, as the test application starts
        {0xE59FF018, 0xEAF80800},  // no plain branch: entry at 4
        {0xEA07BFFE, 0xEAFFC7FF},  // already redirected: the entry is the monitor copy
    };
    for (const Case& c : cases) {
        // A new board for each case, because the first run leaves its redirection in RAM and its
        // branch in the entry sector.
        HostBoard hb;
        FillEntrySector(hb, 0xFFFFFFFF);
        PutImage(hb, kDownload, 0x40, c.first_word);
        Start(hb);
        Command(hb, ProgFlash, "prog 0 c008000 40", "y");
        EXPECT_EQ(FlashWord(hb, 0), 0xEA07BFFEu) << std::hex << c.first_word;
        EXPECT_EQ(FlashWord(hb, BIOS_LOAD), c.entry_branch) << std::hex << c.first_word;
    }
}

TEST(Prog, TheSameRamImageProgrammedTwiceLeadsBootToTheMonitorCopy) {
    HostBoard hb;
    FillEntrySector(hb, 0xFFFFFFFF);
    PutImage(hb, kDownload, 0x200, 0xEA00003E);
    Start(hb);
    Command(hb, ProgFlash, "prog 0 c008000 200", "y");
    EXPECT_EQ(FlashWord(hb, BIOS_LOAD), 0xEAF8083Fu);
    // The first run left the redirection in the RAM image, so this run takes b 0x1f0000 for the
    // application's own branch. The entry word then leads back to the monitor copy: 0x1fe004 -
    // 0x3801 * 4 = 0x1f0000. The application's start address is lost until the image is loaded
    // again.
    Command(hb, ProgFlash, "prog 0 c008000 200", "y");
    EXPECT_EQ(FlashWord(hb, 0), 0xEA07BFFEu);
    EXPECT_EQ(FlashWord(hb, BIOS_LOAD), 0xEAFFC7FFu);  // b 0x1f0000
}

TEST(Prog, NoZeroKeepsTheFirstWordAndTheEntryBranch) {
    // The second flag has an extra character and must work like the first.
    for (const char* flag : {"-no0", "-no0x"}) {
        HostBoard hb;
        // An entry word that no case of the redirection would produce, so any rewrite of it would
        // show.
        const std::vector<uint8_t> sector = FillEntrySector(hb, 0xEA001234);
        const std::vector<uint8_t> image = PutImage(hb, kDownload, 0x100, 0xEA00003E);
        Start(hb);
        Command(hb, ProgFlash, std::string("prog 0 c008000 100 ") + flag, "y");
        EXPECT_EQ(Escape(hb.TakeOutput()),
                  Escape(Question(0, kDownload, 256) + "y\r\n" + Sector(0)))
            << flag;
        EXPECT_TRUE(FlashEquals(hb, 0, image.data(), image.size())) << flag;
        EXPECT_TRUE(FlashEquals(hb, kEntrySector, sector.data(), SECTOR_SIZE)) << flag;
        EXPECT_EQ(SdramWord(hb, kDownload), 0xEA00003Eu) << flag;
    }
    // Only the first four characters count, and they must all be there.
    HostBoard hb;
    FillEntrySector(hb, 0xFFFFFFFF);
    PutImage(hb, kDownload, 0x100, 0xEA00003E);
    Start(hb);
    // This flag is a character short, so it must be ignored without an error and the redirection
    // must take place as usual.
    Command(hb, ProgFlash, "prog 0 c008000 100 -no", "y");
    EXPECT_EQ(FlashWord(hb, 0), 0xEA07BFFEu);
    EXPECT_EQ(FlashWord(hb, BIOS_LOAD), 0xEAF8083Fu);
}

TEST(Prog, ElsewhereThanZeroNeverTouchesZeroOrTheEntryBranch) {
    HostBoard hb;
    // Word 0 and the entry sector start out as an installed application leaves them. Programming
    // another address must keep both, or the board would no longer start that application.
    PutFlashWord(hb, 0, 0xEA07BFFE);
    const std::vector<uint8_t> sector = FillEntrySector(hb, 0xEAF8083F);
    const std::vector<uint8_t> image = PutImage(hb, kDownload, 0x1000, 0xEA00003E);
    Start(hb);
    Command(hb, ProgFlash, "prog 10000 c008000 1000", "y");
    EXPECT_EQ(Escape(hb.TakeOutput()),
              Escape(Question(0x10000, kDownload, 4096) + "y\r\n" + Sector(0x10000)));
    EXPECT_TRUE(FlashEquals(hb, 0x10000, image.data(), image.size()));
    EXPECT_EQ(FlashWord(hb, 0), 0xEA07BFFEu);
    EXPECT_TRUE(FlashEquals(hb, kEntrySector, sector.data(), SECTOR_SIZE));
    EXPECT_EQ(SdramWord(hb, kDownload), 0xEA00003Eu);
}

TEST(Prog, PartOfASectorErasesItWholeAndProgramsOnlyTheRange) {
    HostBoard hb;
    // Filled with zeros first, so the 0xff bytes found later can only come from an erase.
    std::memset(hb.board().flash().data() + 0x1000, 0x00, SECTOR_SIZE);
    const std::vector<uint8_t> image = PutImage(hb, kDownload, 0x100, 0x11223344);
    Start(hb);
    Command(hb, ProgFlash, "prog 1800 c008000 100", "y");
    EXPECT_EQ(Escape(hb.TakeOutput()),
              Escape(Question(0x1800, kDownload, 256) + "y\r\n" + Sector(0x1000)));
    // The sector splits into 0x800 bytes before the range, 0x100 programmed and 0x700 after it,
    // together 0x1000. Unlike the entry sector, nothing around the range is saved: old contents
    // there are lost.
    EXPECT_TRUE(FlashErased(hb, 0x1000, 0x800));
    EXPECT_TRUE(FlashEquals(hb, 0x1800, image.data(), 0x100));
    EXPECT_TRUE(FlashErased(hb, 0x1900, 0x700));
}

TEST(Prog, SizeSpanningSectorsShowsInDecimalAndProgramsEachSector) {
    HostBoard hb;
    FillEntrySector(hb, 0xFFFFFFFF);
    // 0x2001 bytes is two full sectors plus one byte, so a third sector is erased for that byte
    // alone. The size is odd while flash is programmed in 16-bit words.
    const std::vector<uint8_t> image = PutImage(hb, kDownload, 0x2001, 0xEA000000);
    Start(hb);
    Command(hb, ProgFlash, "prog 0 c008000 2001", "y");
    EXPECT_EQ(Escape(hb.TakeOutput()),
              Escape(Question(0, kDownload, 8193) + "y\r\n" + Sector(0) + Sector(0x1000) +
                     Sector(0x2000) + Sector(kEntrySector)));
    // Every byte asked for, the odd last one too; its word's other byte stays 0xff.
    EXPECT_TRUE(FlashEquals(hb, 4, image.data() + 4, 0x1ffd));
    EXPECT_EQ(hb.board().flash().data()[0x2001], 0xff);
    // The image starts with b 8, so the entry branch also targets 8: 0x1fe004 - 0x7F7FF * 4 = 8.
    EXPECT_EQ(FlashWord(hb, BIOS_LOAD), 0xEAF80801u);
}

TEST(Prog, ArgumentErrorsWriteNothing) {
    const std::string usage =
        "Arguments error!\r\nUsage:\tprog a1 a2 size [-no0]\r\na1 = program begin address\r\n"
        "a2 = data pointer to ram\r\nsize = program size(Bytes)\r\n-no0 = don't overwrite "
        "address 0\r\n";
    struct Case {
        const char* line;
        std::string output;
    };
    // The order of the checks shows here: a size of 0 is reported even when the address is not a
    // number. Numbers are hex without a prefix, so 0x is refused, and ffffffff is refused as a
    // value. For the ranges, 0x1ff000 + 0x1001 ends one byte past 0x200000, and 0xc7ff000 + 0x2000
    // runs past the end of SDRAM at 0xc800000, which is itself already outside.
    const Case cases[] = {
        {"prog", usage},
        {"prog 0 c008000", usage},
        {"prog 0 c008000 0", "Write 0 Bytes!\r\n"},
        {"prog zz c008000 0", "Write 0 Bytes!\r\n"},
        {"prog 0 0xc008000 100", "Arguments error\r\n"},
        {"prog 0 c008000 ffffffff", "Arguments error\r\n"},
        {"prog ffffffff c008000 100", "Arguments error\r\n"},
        // ranges the flash or the data pointer cannot take
        {"prog 1801 c008000 100", "Flash address must be even!\r\n"},
        {"prog 1ff000 c008000 1001", "Beyond the end of flash!\r\n"},
        {"prog 200000 c008000 2", "Beyond the end of flash!\r\n"},
        {"prog 0 c008000 200001", "Beyond the end of flash!\r\n"},
        {"prog 1800 c008002 100", "RAM address must be word aligned!\r\n"},
        {"prog 1800 10000 100", "RAM data must lie in SDRAM!\r\n"},
        {"prog 1800 c7ff000 2000", "RAM data must lie in SDRAM!\r\n"},
        {"prog 1800 c800000 4", "RAM data must lie in SDRAM!\r\n"},
    };
    for (const Case& c : cases) {
        HostBoard hb;
        PutImage(hb, kDownload, 0x100, 0xEA00003E);
        Start(hb);
        hb.board().set_trace(true);
        // The y is typed in every case, so a check that let a bad line through would go on to
        // program and fail the tests below.
        EXPECT_EQ(Command(hb, ProgFlash, c.line, "y"), -1) << c.line;
        EXPECT_EQ(Escape(hb.TakeOutput()), Escape(c.output)) << c.line;
        EXPECT_EQ(FlashWrites(hb), 0u) << c.line;
        EXPECT_EQ(SdramWord(hb, kDownload), 0xEA00003Eu) << c.line;
    }
}

// The redirection replaces the whole first word: fewer bytes than that at 0 would leave a word
// that is partly erased (0xfffffffe, 0xffffbffe, 0xff07bffe), which no reset gets past.
TEST(Prog, AtZeroTheWholeRedirectionWordReachesTheFlashOrTheSizeIsRefused) {
    const std::string refused = "An image at 0 needs at least its first word (4 Bytes)!\r\n";
    struct Case {
        cmdproc handler;
        const char* line;
        uint32_t size;
        bool programmed;
    };
    const Case cases[] = {
        {ProgFlash, "prog 0 c008000 1", 1, false}, {ProgFlash, "prog 0 c008000 2", 2, false},
        {ProgFlash, "prog 0 c008000 3", 3, false}, {ProgFlash, "prog 0 c008000 4", 4, true},
        {ProgFlash, "prog 0 c008000 5", 5, true},  {CopyFlash, "copy 20000 0 3", 3, false},
        {CopyFlash, "copy 20000 0 4", 4, true},
    };
    for (const Case& c : cases) {
        HostBoard hb;
        FillEntrySector(hb, 0xFFFFFFFF);
        PutFlashWord(hb, 0, 0xEA07BFFE);  // an application programmed before
        PutFlashWord(hb, 0x20000, 0xEA00003E);
        PutFlashWord(hb, 0x20004, 0x44332211);
        const std::vector<uint8_t> image = PutImage(hb, kDownload, 0x10, 0xEA00003E);
        Start(hb);
        hb.board().set_trace(true);
        const int result = Command(hb, c.handler, c.line, "y");
        const std::string out = hb.TakeOutput();
        if (!c.programmed) {
            if (c.handler == ProgFlash) {
                EXPECT_EQ(result, -1) << c.line;  // copy returns 0 whatever prog said
            }
            EXPECT_EQ(Escape(out), Escape(refused)) << c.line;
            EXPECT_EQ(FlashWrites(hb), 0u) << c.line;
            EXPECT_EQ(FlashWord(hb, 0), 0xEA07BFFEu) << c.line;
            continue;
        }
        EXPECT_EQ(Escape(out), Escape(Question(0, kDownload, c.size) + "y\r\n" + Sector(0) +
                                      Sector(kEntrySector)))
            << c.line;
        EXPECT_EQ(FlashWord(hb, 0), 0xEA07BFFEu) << c.line;
        EXPECT_EQ(FlashWord(hb, BIOS_LOAD), 0xEAF8083Fu) << c.line;
        // A fifth byte is programmed in a word whose other byte stays erased.
        const uint8_t fifth = c.handler == CopyFlash ? 0x11 : image[4];
        EXPECT_EQ(FlashWord(hb, 4), c.size == 5 ? 0xffffff00u | fifth : 0xffffffffu) << c.line;
    }
}

// Without the resident copy at 0x1f0000 (a board where backup never ran) a redirected reset
// would find no monitor: nothing is erased or written. -no0 does not redirect and goes on.
TEST(Prog, AtZeroWithoutTheResidentCopyIsRefused) {
    const std::string refused =
        "No monitor copy at 0x1f0000 to redirect the reset to: run backup first!\r\n";
    struct Case {
        cmdproc handler;
        const char* line;
        uint32_t word_at_copy;
        bool refused;
    };
    const Case cases[] = {
        {ProgFlash, "prog 0 c008000 100", 0xFFFFFFFF, true},  // erased: a fresh board
        {ProgFlash, "prog 0 c008000 100", 0x00000000, true},
        {ProgFlash, "prog 0 c008000 100", 0xE59FF018, true},  // ldr pc: no branch
        {CopyFlash, "copy 20000 0 100", 0xFFFFFFFF, true},
        {ProgFlash, "prog 0 c008000 100 -no0", 0xFFFFFFFF, false},
        {ProgFlash, "prog 1000 c008000 100", 0xFFFFFFFF, false},
        {ProgFlash, "prog 0 c008000 100", 0xEB000010, false},  // bl is a branch too
    };
    for (const Case& c : cases) {
        HostBoard hb;
        PutFlashWord(hb, 0x1f0000, c.word_at_copy);
        PutFlashWord(hb, 0, 0xEA000052);  // the monitor programmed by biosprg
        PutFlashWord(hb, 0x20000, 0xEA00003E);
        PutImage(hb, kDownload, 0x100, 0xEA00003E);
        Start(hb);
        hb.board().set_trace(true);
        EXPECT_EQ(Command(hb, c.handler, c.line, "y"), 0) << c.line;
        const std::string out = hb.TakeOutput();
        if (c.refused) {
            EXPECT_EQ(Escape(out), Escape(refused)) << c.line;
            EXPECT_EQ(FlashWrites(hb), 0u) << c.line;
            EXPECT_EQ(FlashWord(hb, 0), 0xEA000052u) << c.line;
            EXPECT_EQ(SdramWord(hb, kDownload), 0xEA00003Eu) << c.line;
        } else {
            EXPECT_NE(out.find("program ok"), std::string::npos) << c.line;
            EXPECT_GT(FlashWrites(hb), 0u) << c.line;
        }
    }
}

// At 0 the first word of the RAM image is rewritten: the image must lie in the download area,
// never in the monitor's own code, stacks or handler table from 0x0c7c0000 up.
TEST(Prog, AtZeroTheRamImageMustLieInTheDownloadArea) {
    struct Case {
        const char* line;
        uint32_t a2;
        bool accepted;
    };
    const Case cases[] = {
        {"prog 0 c7ff8d0 100", 0x0c7ff8d0, false},  // the stack the shell runs on
        {"prog 0 c7ff8d8 10", 0x0c7ff8d8, false},
        {"prog 0 c7c0000 4", 0x0c7c0000, false},  // the monitor's first word
        {"prog 0 c7bfffc 8", 0x0c7bfffc, false},  // its second half would reach the monitor
        {"prog 0 c7bfff8 8", 0x0c7bfff8, true},   // ends where the monitor begins
        {"prog 0 c000000 8", 0x0c000000, true},
    };
    for (const Case& c : cases) {
        HostBoard hb;
        FillEntrySector(hb, 0xFFFFFFFF);
        PutFlashWord(hb, 0, 0xEA000052);
        Start(hb);
        const uint32_t before = SdramWord(hb, c.a2);
        hb.board().set_trace(true);
        const int result = Command(hb, ProgFlash, c.line, "y");
        const std::string out = hb.TakeOutput();
        if (c.accepted) {
            EXPECT_EQ(result, 0) << c.line;
            EXPECT_EQ(FlashWord(hb, 0), 0xEA07BFFEu) << c.line;
            EXPECT_EQ(SdramWord(hb, c.a2), 0xEA07BFFEu) << c.line;
            continue;
        }
        EXPECT_EQ(result, -1) << c.line;
        EXPECT_EQ(Escape(out), Escape("give error address\r\n")) << c.line;
        EXPECT_EQ(FlashWrites(hb), 0u) << c.line;
        EXPECT_EQ(SdramWord(hb, c.a2), before) << c.line;
        EXPECT_EQ(FlashWord(hb, 0), 0xEA000052u) << c.line;
    }
}

TEST(Prog, RangeEndingAtTheLastByteOfFlashIsAccepted) {
    HostBoard hb;
    const std::vector<uint8_t> image = PutImage(hb, kDownload, 0x1000, 0x12345678);
    Start(hb);
    // 0x1ff000 + 0x1000 is exactly 0x200000, the largest end allowed; one byte more is refused in
    // ArgumentErrorsWriteNothing.
    Command(hb, ProgFlash, "prog 1ff000 c008000 1000", "y");
    EXPECT_EQ(Escape(hb.TakeOutput()),
              Escape(Question(0x1ff000, kDownload, 4096) + "y\r\n" + Sector(0x1ff000)));
    EXPECT_TRUE(FlashEquals(hb, 0x1ff000, image.data(), image.size()));
}

TEST(Prog, NoWritesNothingAndLeavesTheRamImage) {
    HostBoard hb;
    PutResidentCopy(hb);
    PutImage(hb, kDownload, 0x100, 0xEA00003E);
    Start(hb);
    hb.board().set_trace(true);
    EXPECT_EQ(Command(hb, ProgFlash, "prog 0 c008000 100", "qn"), 0);
    EXPECT_EQ(Escape(hb.TakeOutput()), Escape(Question(0, kDownload, 256) + "n\r\n"));
    EXPECT_EQ(FlashWrites(hb), 0u);
    EXPECT_EQ(SdramWord(hb, kDownload), 0xEA00003Eu);
}

TEST(Prog, AFailedEraseIsReportedAndTheEntrySectorStillRewritten) {
    // A sector that gives up leaves the chip in its time-out state; the driver brings it back
    // to read mode before the entry sector is read, so that sector is rewritten from its real
    // contents with the new entry branch, and nothing of the status words lands in it.
    HostBoard hb;
    std::vector<uint8_t> sector = FillEntrySector(hb, 0xEA001234);
    PutImage(hb, kDownload, 0x100, 0xEA00003E);
    hb.board().flash().set_bad_sector(0, true);
    Start(hb);
    EXPECT_EQ(Command(hb, ProgFlash, "prog 0 c008000 100", "y"), 0);
    EXPECT_EQ(Escape(hb.TakeOutput()),
              Escape(Question(0, kDownload, 256) +
                     "y\r\nErase sector 0x0\tfailed\r\nprogram failed\r\n" + Sector(kEntrySector)));
    const uint32_t branch = 0xEAF8083F;  // to the image's entry, as for any image at 0
    std::memcpy(sector.data() + (BIOS_LOAD - kEntrySector), &branch, 4);
    EXPECT_TRUE(FlashEquals(hb, kEntrySector, sector.data(), SECTOR_SIZE));
    EXPECT_TRUE(hb.board().flash().in_read_mode());
}

TEST(Copy, ToZeroBehavesLikeProgAtZeroWithTheScratchArea) {
    HostBoard hb;
    FillEntrySector(hb, 0xFFFFFFFF);
    std::vector<uint8_t> source(0x100);
    for (size_t i = 0; i < source.size(); i++) source[i] = static_cast<uint8_t>(0x90 + i);
    const uint32_t first = 0xEA00003E;
    std::memcpy(source.data(), &first, 4);
    // The source lies in flash, while the question below names the scratch area in RAM: copy first
    // reads the bytes there and then leaves the rest, with the redirection, to the steps of prog.
    std::memcpy(hb.board().flash().data() + 0x20000, source.data(), source.size());
    Start(hb);
    EXPECT_EQ(Command(hb, CopyFlash, "copy 20000 0 100", "y"), 0);
    EXPECT_EQ(Escape(hb.TakeOutput()),
              Escape(Question(0, kDownload, 256) + "y\r\n" + Sector(0) + Sector(kEntrySector)));
    EXPECT_EQ(FlashWord(hb, 0), 0xEA07BFFEu);
    EXPECT_TRUE(FlashEquals(hb, 4, source.data() + 4, 0xfc));
    EXPECT_EQ(FlashWord(hb, BIOS_LOAD), 0xEAF8083Fu);
    // The redirection is made in the scratch copy, so the source in flash keeps its own first
    // word.
    EXPECT_TRUE(FlashEquals(hb, 0x20000, source.data(), source.size()));
}

TEST(Copy, ElsewhereCopiesTheBytesAndNoLeavesTheScratchFilled) {
    HostBoard hb;
    for (uint32_t i = 0; i < 0x1000; i++)
        hb.board().flash().data()[0x30000 + i] = uint8_t(i ^ 0x5a);
    Start(hb);
    Command(hb, CopyFlash, "copy 30000 40000 1000", "y");
    EXPECT_EQ(Escape(hb.TakeOutput()),
              Escape(Question(0x40000, kDownload, 4096) + "y\r\n" + Sector(0x40000)));
    EXPECT_TRUE(FlashEquals(hb, 0x40000, hb.board().flash().data() + 0x30000, 0x1000));

    HostBoard hb2;
    for (uint32_t i = 0; i < 0x10; i++) hb2.board().flash().data()[0x30000 + i] = uint8_t(i);
    Start(hb2);
    hb2.board().set_trace(true);
    Command(hb2, CopyFlash, "copy 30000 40000 10", "n");
    // The scratch area is filled before the question is asked, so even a no overwrites whatever
    // image was in RAM at that address.
    EXPECT_EQ(
        std::memcmp(hb2.board().sdram(kDownload, 0x10), hb2.board().flash().data() + 0x30000, 0x10),
        0);
    EXPECT_EQ(FlashWrites(hb2), 0u);
}

TEST(Copy, OddSizeCopiesTheLastByte) {
    HostBoard hb;
    uint8_t* flash = hb.board().flash().data();
    for (uint32_t i = 0; i < 0x1001; i++) flash[0x30000 + i] = static_cast<uint8_t>(i * 5 + 1);
    // If the copy to RAM dropped the odd last byte, 0xcc would be programmed in its place and the
    // comparison would fail.
    std::memset(hb.board().sdram(kDownload, 0x1100), 0xcc, 0x1100);  // stale scratch bytes
    Start(hb);
    Command(hb, CopyFlash, "copy 30000 40000 1001", "y");
    EXPECT_EQ(Escape(hb.TakeOutput()), Escape(Question(0x40000, kDownload, 4097) + "y\r\n" +
                                              Sector(0x40000) + Sector(0x41000)));
    // The last byte, at offset 0x1000, is the only one in the second sector, so that sector is
    // erased for it and its other 0xfff bytes stay 0xff.
    EXPECT_TRUE(FlashEquals(hb, 0x40000, flash + 0x30000, 0x1001));
    EXPECT_TRUE(FlashErased(hb, 0x41001, SECTOR_SIZE - 1));
}

TEST(Copy, ArgumentErrors) {
    const std::string usage =
        "Usage : copy a1 a2 size\r\na1 = src address, a2 = dst address, size = copy bytes (all "
        "in hex)\r\n";
    struct Case {
        const char* line;
        std::string output;
    };
    // copy checks the source itself, and 0x1ff000 + 0x1004 runs past 0x200000. The destination is
    // left to prog, so the last case gives prog's message.
    const Case cases[] = {
        {"copy 0 1000", usage},
        {"copy x 1000 10", "give error address\r\n"},
        {"copy 0 1000 0x10", "give error address\r\n"},
        {"copy 1 1000 10", "give error address\r\n"},            // odd source
        {"copy 1ff000 0 1004", "give error address\r\n"},        // source past the end of flash
        {"copy 0 1ff000 2000", "Beyond the end of flash!\r\n"},  // destination checked by prog
    };
    for (const Case& c : cases) {
        HostBoard hb;
        Start(hb);
        hb.board().set_trace(true);
        Command(hb, CopyFlash, c.line, "y");
        EXPECT_EQ(Escape(hb.TakeOutput()), Escape(c.output)) << c.line;
        EXPECT_EQ(FlashWrites(hb), 0u) << c.line;
    }
}

TEST(Backup, CopiesTheFirstSixtyKilobytesKeepingTheRecordAndTheEntryBranch) {
    HostBoard hb;
    uint8_t* flash = hb.board().flash().data();
    // The low part repeats every 256 bytes, and adding i >> 8 shifts it from page to page, so data
    // copied from the wrong page does not match.
    for (uint32_t i = 0; i < 0x10000; i++) flash[i] = static_cast<uint8_t>(i * 13 + (i >> 8));
    PutFlashWord(hb, 0, 0xEA000032);  // the monitor's own reset branch, as on a fresh board
    // A fill that shows whether the last sector, from 0x1ff000 on, was touched.
    std::memset(flash + 0x1f0000, 0x77, 0x10000);
    // A saved environment record and an application entry branch in the resident range.
    for (uint32_t i = 0; i < 0x100; i++) flash[0x1fdf00 + i] = static_cast<uint8_t>(0xa0 + i);
    PutFlashWord(hb, BIOS_LOAD, 0xEA07C00F);
    const std::vector<uint8_t> kept(flash + 0x1fdf00, flash + 0x1fe000);
    Start(hb);
    hb.board().set_trace(true);
    EXPECT_EQ(Command(hb, BackupBios, "backup", "y"), 0);
    std::string expected = "move bios to the top of rom,are you sure? [y/n]y\r\n";
    // From 0x1f0000 up to but not including 0x1ff000 there are 15 sectors of 4 KB, the sixty
    // kilobytes, each with its own pair of lines.
    for (uint32_t s = 0x1f0000; s < 0x1ff000; s += SECTOR_SIZE) expected += Sector(s);
    EXPECT_EQ(Escape(hb.TakeOutput()), Escape(expected));
    // The copy is checked in two pieces around the kept 0x100 bytes: offsets 0 to 0xdeff, then
    // 0xe000 to 0xefff. The gap holds the record and, in its last word, the entry branch.
    EXPECT_TRUE(FlashEquals(hb, 0x1f0000, flash, 0xdf00));
    EXPECT_TRUE(FlashEquals(hb, 0x1fe000, flash + 0xe000, 0x1000));
    // The environment record and the entry branch are kept, not replaced by the bytes that
    // happen to lie at 0xdf00 of the image at 0.
    EXPECT_EQ(std::vector<uint8_t>(flash + 0x1fdf00, flash + 0x1fe000), kept);
    // The last sector is not part of the copy.
    EXPECT_EQ(std::vector<uint8_t>(flash + 0x1ff000, flash + 0x200000),
              std::vector<uint8_t>(0x1000, 0x77));
    // One bracket for the look at word 0, one for the copy.
    EXPECT_EQ(
        hb.board().writes_to(rNCACHBE0),
        (std::vector<uint32_t>{NCACHBE0_FLASH, NCACHBE0_VALUE, NCACHBE0_FLASH, NCACHBE0_VALUE}));
}

// With an application at 0 (its first word the redirection to 0x1f0000) the monitor runs from
// its resident copy: copying flash 0 there would leave the board without a monitor.
TEST(Backup, RefusedWhileAnApplicationIsAtZero) {
    HostBoard hb;
    uint8_t* flash = hb.board().flash().data();
    for (uint32_t i = 0; i < 0x10000; i++) flash[i] = static_cast<uint8_t>(i * 13 + (i >> 8));
    // This word is what backup goes by: b 0x1f0000 at 0 means that the monitor is no longer there.
    PutFlashWord(hb, 0, 0xEA07BFFE);
    const std::vector<uint8_t> resident(flash + 0x1f0000, flash + 0x200000);
    Start(hb);
    hb.board().set_trace(true);
    EXPECT_EQ(Command(hb, BackupBios, "backup", "y"), 0);
    // The refusal comes before the question, so the y typed ahead plays no part and the result is
    // still 0.
    EXPECT_EQ(Escape(hb.TakeOutput()),
              Escape("An application is at flash 0, not the monitor: backup refused!\r\n"));
    EXPECT_EQ(FlashWrites(hb), 0u);
    EXPECT_EQ(std::vector<uint8_t>(flash + 0x1f0000, flash + 0x200000), resident);
}

TEST(Backup, NoLeavesTheFlashAlone) {
    HostBoard hb;
    Start(hb);
    hb.board().set_trace(true);
    // The capital letter is accepted as a no and echoed as typed.
    EXPECT_EQ(Command(hb, BackupBios, "backup", "N"), 0);
    EXPECT_EQ(Escape(hb.TakeOutput()),
              Escape("move bios to the top of rom,are you sure? [y/n]N\r\n"));
    EXPECT_EQ(FlashWrites(hb), 0u);
}

}  // namespace
