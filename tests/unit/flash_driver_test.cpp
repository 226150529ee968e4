// The flash driver against the simulated chip: identification, mode changes as bus writes,
// erase and programming with their messages, the poll budgets, reads and the CFI query.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "44b.h"
#include "bal.h"
#include "flash.h"
#include "flash_test_hook.h"
#include "host_board.h"

namespace {

using korax_test::Escape;
using korax_test::HostBoard;

using Cycle = std::pair<uint32_t, uint32_t>;  // flash byte address, 16-bit value
using Cycles = std::vector<Cycle>;

// Addresses are bytes on a 16-bit bus, so the chip's word address 0x5555 appears as 0xaaaa and
// 0x2aaa as 0x5554. The values carry the same command byte in both halves of the word.
const Cycles kIdEntry = {{0xaaaa, 0xaaaa}, {0x5554, 0x5555}, {0xaaaa, 0x9090}};
// Leaving product-ID mode is a single write, while leaving CFI mode takes three. The mode tests
// depend on that difference to tell which exit the driver chose.
const Cycles kIdExit = {{0xaaaa, 0xf0f0}};
const Cycles kCfiEntry = {{0xaaaa, 0xaaaa}, {0x5554, 0x5555}, {0xaaaa, 0x9898}};
const Cycles kCfiExit = {{0xaaaa, 0xaaaa}, {0x5554, 0x5555}, {0xaaaa, 0xf0f0}};

// Keeps the order of the parts, so comparing the result with a trace checks the order and the
// number of writes as well as their values.
Cycles Join(std::initializer_list<Cycles> parts) {
    Cycles all;
    for (const Cycles& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Five of the six cycles are the same for any sector; the last one goes to the sector address
// itself. Pass the sector's first address, since the expected write is compared exactly.
Cycles EraseSector(uint32_t sector) {
    return {{0xaaaa, 0xaaaa}, {0x5554, 0x5555}, {0xaaaa, 0x8080},
            {0xaaaa, 0xaaaa}, {0x5554, 0x5555}, {sector, 0x3030}};
}

// Writes to the flash bank, in order.
Cycles FlashWrites(const sim::Board& board) {
    // Needs tracing switched on before the run. The address limit drops writes to SDRAM, the
    // console and the chip registers, so printing a message doesn't disturb the comparison.
    Cycles out;
    for (const sim::Access& a : board.trace())
        if (a.write && a.addr < __ROM_SIZE)
            out.push_back({a.addr, a.value});
    return out;
}

// Matches the exact address only, so a poll at another address of the same sector isn't counted.
// The poll budget tests rely on this to get exact numbers.
size_t ReadsOf(const sim::Board& board, uint32_t addr) {
    size_t n = 0;
    for (const sim::Access& a : board.trace())
        if (!a.write && a.addr == addr)
            ++n;
    return n;
}

// Reads the chip's array directly rather than over the bus, so it shows the real cells even while
// the chip answers status words, and adds nothing to the trace. The low byte comes first: bytes 02
// 01 give 0x0102.
uint16_t Stored(HostBoard& hb, uint32_t addr) {
    const uint8_t* d = hb.board().flash().data();
    return static_cast<uint16_t>(d[addr] | d[addr + 1] << 8);
}

std::string Lines(std::initializer_list<const char*> lines) {
    std::string out;
    for (const char* l : lines) out += std::string(l) + "\r\n";
    return out;
}

struct RunResult {
    std::string output;
    Cycles writes;
};

// Clears the trace first so that earlier accesses don't count. The trace is still there after the
// return, which lets a test call ReadsOf on the same run. A failed run is an EXPECT because ASSERT
// can't be used in a function that returns a value.
RunResult RunTraced(HostBoard& hb, const std::function<void()>& body) {
    hb.board().set_trace(true);
    hb.board().clear_trace();
    EXPECT_TRUE(hb.Run(body)) << hb.halt_reason();
    return {hb.TakeOutput(), FlashWrites(hb.board())};
}

// ---------------------------------------------------------------- identification

TEST(FlashDriver, GetFlashIdNamesEachChipAndLeavesReadMode) {
    // The two SST parts share the low half 0x00bf and differ only in the upper half, so matching
    // the low half alone would print the wrong name for one of them.
    struct Case {
        sim::FlashChip chip;
        uint32_t id;
        const char* line;
    } cases[] = {
        {sim::FlashChip::SST39VF160, 0x278200bf, "The Flash is SST39VF/LF160!"},
        {sim::FlashChip::SST39VF1601, 0x234b00bf, "The Flash is SST39VF1601!"},
        {sim::FlashChip::MX29LV160, 0x22c400c2, "The Flash is MX29LV160!"},
        {sim::FlashChip::Unknown, 0x22490001, "Unknow Flash Type!"},
    };
    for (const Case& c : cases) {
        HostBoard hb(sim::BoardConfig{c.chip});
        U32 id = 0;
        const RunResult r = RunTraced(hb, [&] { id = GetFlashID(); });
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(Escape(r.output), Escape(Lines({c.line})));
        EXPECT_EQ(r.writes, Join({kIdEntry, kIdExit}));
        EXPECT_TRUE(hb.board().flash().in_read_mode());
        // The driver remembers its mode outside the board object. If the state stayed set here,
        // the next entry would be skipped as already done, although the new board's chip is in
        // read mode.
        EXPECT_EQ(korax_flash_test::State(), 0);
    }
}

// ---------------------------------------------------------------- mode changes

TEST(FlashDriver, ModeChangesWriteOnlyTheSequencesTheStateNeeds) {
    using namespace korax_flash_test;
    // Each step is a plain function pointer, so lambdas used as steps can't capture anything. The
    // expected list covers the whole run: product ID followed by CFI is 3 entry writes, 1 exit
    // write and 3 entry writes, seven in all.
    struct Case {
        const char* what;
        std::vector<void (*)()> steps;
        Cycles expected;
        U8 state_after;
    } cases[] = {
        {"product id entry twice", {SWPIDEntry, SWPIDEntry}, kIdEntry, 0x03},
        {"cfi entry twice", {CFIQueryEntry, CFIQueryEntry}, kCfiEntry, 0x01},
        {"cfi entry from product id",
         {SWPIDEntry, CFIQueryEntry},
         Join({kIdEntry, kIdExit, kCfiEntry}),
         0x01},
        {"product id entry from cfi",
         {CFIQueryEntry, SWPIDEntry},
         Join({kCfiEntry, kCfiExit, kIdEntry}),
         0x03},
        {"exits write unconditionally", {SWPIDExit, CFIQueryExit}, Join({kIdExit, kCfiExit}), 0x00},
        {"sector erase leaves product id",
         {SWPIDEntry, [] { SectorErase(0x1000); }},
         Join({kIdEntry, kIdExit, EraseSector(0x1000)}),
         0x00},
        {"sector erase leaves cfi",
         {CFIQueryEntry, [] { SectorErase(0x1000); }},
         Join({kCfiEntry, kCfiExit, EraseSector(0x1000)}),
         0x00},
    };
    for (const Case& c : cases) {
        HostBoard hb;
        const RunResult r = RunTraced(hb, [&] {
            // All steps share one run, so the second one meets the mode the first left behind,
            // both in the chip and in the driver's state.
            for (auto step : c.steps) step();
        });
        EXPECT_EQ(r.writes, c.expected) << c.what;
        EXPECT_EQ(State(), c.state_after) << c.what;
        // Back to read mode for the next case (state is global to the driver).
        hb.Run([] { CFIQueryExit(); });
    }
}

// SectorErase writes the exit sequence when the state says product ID; FlashProg doesn't. The
// expected trace is therefore three entry writes followed directly by the four program writes, so
// a caller has to leave the mode itself.
TEST(FlashDriver, ProgramAndReadDoNotLookAtTheMode) {
    HostBoard hb;
    U16 word = 0x1234;
    const RunResult r = RunTraced(hb, [&] {
        korax_flash_test::SWPIDEntry();
        FlashProg(0x2000, &word, 1);
    });
    const Cycles program = {{0xaaaa, 0xaaaa}, {0x5554, 0x5555}, {0xaaaa, 0xa0a0}, {0x2000, 0x1234}};
    EXPECT_EQ(r.writes, Join({kIdEntry, program}));
}

// ---------------------------------------------------------------- erase and program

TEST(FlashDriver, SectorEraseReportsOkAfterTheChipFinishes) {
    HostBoard hb;
    // Clears two sectors, 0x7000 to 0x8fff, so the checks below can see both that the erase
    // reached the last word at 0x7ffe and that it stopped before 0x8000.
    std::memset(hb.board().flash().data() + 0x7000, 0, 0x2000);
    const RunResult r = RunTraced(hb, [] { SectorErase(0x7000); });
    EXPECT_EQ(Escape(r.output), Escape("Erase sector 0x7000\tok\r\n"));
    EXPECT_EQ(r.writes, EraseSector(0x7000));
    EXPECT_EQ(Stored(hb, 0x7000), 0xffff);
    EXPECT_EQ(Stored(hb, 0x7ffe), 0xffff);
    EXPECT_EQ(Stored(hb, 0x8000), 0x0000);
    EXPECT_TRUE(hb.board().flash().in_read_mode());
}

// Index of the first console write after the last read of `addr`: the result line is printed
// only after the wait.
bool AllReadsBeforeFirstOutput(const sim::Board& board, uint32_t addr) {
    // The order of accesses in the trace decides: one console byte followed by a later read of the
    // address is enough to fail.
    bool output_seen = false;
    for (const sim::Access& a : board.trace()) {
        if (a.write && a.addr == rUTXH0)
            output_seen = true;
        if (!a.write && a.addr == addr && output_seen)
            return false;
    }
    // A run that printed nothing returns false, so a missing message can't pass as a correct
    // order.
    return output_seen;
}

TEST(FlashDriver, EraseThatNeverCompletesFailsAfterExactly60000Polls) {
    HostBoard hb;
    hb.board().flash().hang_next_operation();
    const RunResult r = RunTraced(hb, [] { SectorErase(0x3000); });
    EXPECT_EQ(Escape(r.output), Escape("Erase sector 0x3000\tfailed\r\n"));
    // A busy chip toggles bit 6 on every read: each poll is two reads and no third.
    EXPECT_EQ(ReadsOf(hb.board(), 0x3000), 2u * 60000);
    // The sector name belongs to that output too, so even the start of the line comes out only
    // after the last of the 120000 status reads.
    EXPECT_TRUE(AllReadsBeforeFirstOutput(hb.board(), 0x3000));
}

TEST(FlashDriver, ProgramThatNeverCompletesStopsAfterExactly10000Polls) {
    HostBoard hb;
    U16 words[4] = {0x1111, 0x2222, 0x3333, 0x4444};
    hb.board().flash().hang_next_operation();
    const RunResult r = RunTraced(hb, [&] { FlashProg(0x2000, words, 4); });
    EXPECT_EQ(Escape(r.output), Escape("program failed\r\n"));
    // Only the first word is polled: 10000 polls of two reads each at 0x2000. A budget that
    // started again for each of the four words would also show up in the write list checked next.
    EXPECT_EQ(ReadsOf(hb.board(), 0x2000), 2u * 10000);
    const Cycles program = {{0xaaaa, 0xaaaa}, {0x5554, 0x5555}, {0xaaaa, 0xa0a0}, {0x2000, 0x1111}};
    EXPECT_EQ(r.writes, program) << "later words are not attempted";
    for (uint32_t a = 0x2000; a < 0x2008; a += 2) EXPECT_EQ(Stored(hb, a), 0xffff) << a;
}

TEST(FlashDriver, ProgramOverAClearedBit7FailsItsPoll) {
    // The chip can only clear bits: a word whose bit 7 is already 0 never shows bit 7 set.
    HostBoard hb;
    // Clears a single word and leaves the one at 0x4002 erased. Programming 0x00ff over 0x0000
    // leaves 0x0000, so bit 7 stays 0 where the data has 1, and the driver gives up before trying
    // 0x5555.
    std::memset(hb.board().flash().data() + 0x4000, 0x00, 2);
    U16 words[2] = {0x00ff, 0x5555};
    const RunResult r = RunTraced(hb, [&] { FlashProg(0x4000, words, 2); });
    EXPECT_EQ(Escape(r.output), Escape("program failed\r\n"));
    EXPECT_EQ(Stored(hb, 0x4002), 0xffff);
    EXPECT_TRUE(hb.board().flash().in_read_mode());
}

TEST(FlashDriver, FlashProgOfNoWordsIsOkAtOnce) {
    HostBoard hb;
    U16 word = 0;
    // With a count of 0 the data is never programmed, yet the ok line is still printed. SectorProg
    // differs: for size 0 it prints nothing.
    const RunResult r = RunTraced(hb, [&] { FlashProg(0x2000, &word, 0); });
    EXPECT_EQ(Escape(r.output), Escape("program ok\r\n"));
    EXPECT_TRUE(r.writes.empty());
}

TEST(FlashDriver, FlashProgProgramsEveryWordIncludingFfff) {
    HostBoard hb;
    U16 words[3] = {0x0102, 0xffff, 0x8000};
    const RunResult r = RunTraced(hb, [&] { FlashProg(0x6000, words, 3); });
    EXPECT_EQ(Escape(r.output), Escape("program ok\r\n"));
    // Three words at four bus writes each. A driver that skipped 0xffff because the erased cell
    // already holds it would make only eight.
    EXPECT_EQ(r.writes.size(), 12u);
    EXPECT_EQ(Stored(hb, 0x6000), 0x0102);
    EXPECT_EQ(Stored(hb, 0x6002), 0xffff);
    EXPECT_EQ(Stored(hb, 0x6004), 0x8000);
}

// ---------------------------------------------------------------- SectorProg

struct SectorProgCase {
    const char* what;
    uint32_t begin;
    uint32_t size;
    const char* output;
    // Not always begin + size: the case cut at the end of the flash asks for 0x1000 bytes from
    // 0x1ff800, but only 0x800 of them fit, so its data ends at 0x200000. Where it equals begin,
    // no data is expected at all.
    uint32_t programmed_end;  // bytes [begin, programmed_end) hold the data
    uint32_t erased_from;     // bytes [erased_from, erased_to) outside that range read 0xFF
    uint32_t erased_to;
};

TEST(FlashDriver, SectorProgErasesEveryTouchedSectorAndProgramsTheRange) {
    // The cases sit on the edges of the sector split. For example, 0x1001 bytes from 0x3000 end at
    // 0x4001, so a whole second sector is erased for one byte. The last two cases cover a range
    // that is cut short and one that starts past the end.
    const SectorProgCase cases[] = {
        {"size 0", 0x1800, 0, "", 0x1800, 0, 0},
        {"inside one sector", 0x1800, 0x100, "Erase sector 0x1000\tok\r\nprogram ok\r\n", 0x1900,
         0x1000, 0x2000},
        {"0x1001 bytes: the trailing byte alone in the next sector", 0x3000, 0x1001,
         "Erase sector 0x3000\tok\r\nprogram ok\r\nErase sector 0x4000\tok\r\nprogram ok\r\n",
         0x4001, 0x3000, 0x5000},
        {"odd size programs the last byte", 0x5000, 0x11,
         "Erase sector 0x5000\tok\r\nprogram ok\r\n", 0x5011, 0x5000, 0x6000},
        {"odd size ending a sector in the middle of its last word", 0x8800, 0x7ff,
         "Erase sector 0x8000\tok\r\nprogram ok\r\n", 0x8fff, 0x8000, 0x9000},
        {"across a boundary", 0x6f00, 0x200,
         "Erase sector 0x6000\tok\r\nprogram ok\r\nErase sector 0x7000\tok\r\nprogram ok\r\n",
         0x7100, 0x6000, 0x8000},
        {"cut at the end of the flash", 0x1ff800, 0x1000,
         "Erase sector 0x1ff000\tok\r\nprogram ok\r\n", 0x200000, 0x1ff000, 0x200000},
        {"beyond the flash", 0x200000, 0x1000, "", 0x200000, 0, 0},
    };
    for (const SectorProgCase& c : cases) {
        HostBoard hb;
        // Starting from zeros keeps three outcomes apart: 0x00 was not touched, 0xff was erased,
        // and anything else has to match the data.
        std::memset(hb.board().flash().data(), 0x00, sim::NorFlash::kSize);
        std::vector<U16> data(0x1000);
        // The largest value of i * 3 + 1 is 0x2ffe, which never reaches bit 15, so all words
        // differ and data written at a shifted address is noticed. The 0x2000 bytes cover the
        // largest size used, 0x1001.
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<U16>(0x8000 | (i * 3 + 1));
        int result = -1;
        const RunResult r =
            RunTraced(hb, [&] { result = SectorProg(c.begin, data.data(), c.size); });
        EXPECT_EQ(result, 0) << c.what;
        EXPECT_EQ(Escape(r.output), Escape(c.output)) << c.what;
        for (const Cycle& w : r.writes) EXPECT_LT(w.first, __ROM_SIZE) << c.what;
        const uint8_t* flash = hb.board().flash().data();
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data.data());
        // Checks every byte of the chip, so an erase of a wrong sector is found too. Data takes
        // precedence over erased: with 0x100 bytes at 0x1800, 0x1000 to 0x17ff and 0x1900 to
        // 0x1fff must be 0xff. ASSERT stops at the first mismatch instead of reporting up to two
        // million.
        for (uint32_t a = 0; a < sim::NorFlash::kSize; ++a) {
            uint8_t expected = 0x00;
            if (a >= c.begin && a < c.programmed_end)
                expected = bytes[a - c.begin];
            else if (a >= c.erased_from && a < c.erased_to)
                expected = 0xff;
            ASSERT_EQ(flash[a], expected) << c.what << " at 0x" << std::hex << a;
        }
    }
}

// The trailing byte of an odd size goes out in one word program whose upper byte is 0xff, the
// value the erased cell already holds; nothing after it is written.
TEST(FlashDriver, OddSizeEndsWithTheTrailingByteAndFF) {
    // Five bytes take two full words and the low byte of 0x5566. The upper byte 0x55 lies beyond
    // the requested size, so it must not reach the flash; the last write carries 0xff66 to 0x6004.
    HostBoard hb;
    const U16 data[3] = {0x1122, 0x3344, 0x5566};
    const RunResult r = RunTraced(hb, [&] { SectorProg(0x6000, const_cast<U16*>(data), 5); });
    ASSERT_GE(r.writes.size(), 4u);
    const Cycle last = r.writes.back();
    EXPECT_EQ(last.first, 0x6004u);
    EXPECT_EQ(last.second, 0xff66u);
    EXPECT_EQ(Stored(hb, 0x6004), 0xff66);
    EXPECT_EQ(Stored(hb, 0x6006), 0xffff);
}

TEST(FlashDriver, SectorProgGoesOnAfterAFailedSector) {
    HostBoard hb;
    // 0x1000 words are 0x2000 bytes, exactly the two sectors at 0x8000 and 0x9000.
    std::vector<U16> data(0x1000, 0x1234);
    hb.board().flash().hang_next_operation();  // the first erase
    int result = -1;
    bool returned = false;
    hb.board().set_trace(true);
    returned = hb.Run([&] { result = SectorProg(0x8000, data.data(), 0x2000); });
    ASSERT_TRUE(returned);
    // The return value is 0 even though both sectors failed, so a caller can't learn of a failure
    // from it; only the printed lines tell.
    EXPECT_EQ(result, 0);
    // The hung chip ignores everything after it, so both chunks fail; the driver still tries
    // the second sector.
    EXPECT_EQ(Escape(hb.TakeOutput()), Escape("Erase sector 0x8000\tfailed\r\nprogram failed\r\n"
                                              "Erase sector 0x9000\tfailed\r\nprogram failed\r\n"));
}

// ---------------------------------------------------------------- reads, CFI, chip erase

TEST(FlashDriver, FlashReadCopiesEveryByteOfAnOddSize) {
    HostBoard hb;
    for (uint32_t i = 0; i < 16; ++i)
        hb.board().flash().data()[0x100 + i] = static_cast<uint8_t>(i + 1);
    U16 buffer[8];
    // The filler shows where the copy stops. The seventh byte goes into the low half of buffer[3]
    // and the 0xee above it has to survive.
    for (U16& w : buffer) w = 0xeeee;
    ASSERT_TRUE(hb.Run([&] { FlashRead(0x100, buffer, 7); }));
    EXPECT_EQ(buffer[0], 0x0201);
    EXPECT_EQ(buffer[2], 0x0605);
    EXPECT_EQ(buffer[3], 0xee07) << "7 bytes: 3 words and the seventh byte, nothing after it";
    EXPECT_EQ(buffer[4], 0xeeee);
}

TEST(FlashDriver, FlashReadIntoSdramByBoardAddress) {
    HostBoard hb;
    std::memcpy(hb.board().flash().data() + 0x1fd000, "KORAX!", 6);
    // BalMem turns the board address into a host pointer for the driver. The check below fetches
    // the bytes through the board's own sdram() instead, so a wrong translation would not cancel
    // itself out.
    ASSERT_TRUE(
        hb.Run([] { FlashRead(0x1fd000, reinterpret_cast<U16*>(BalMem(0x0c008000, 6)), 6); }));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(hb.board().sdram(0x0c008000, 6)), 6), "KORAX!");
}

TEST(FlashDriver, GetFlashCfiCopiesThe37QueryWords) {
    HostBoard hb;
    // One word more than the 37 that are copied; the last one keeps its filler and shows an
    // overrun.
    U16 words[38];
    for (U16& w : words) w = 0xeeee;
    const RunResult r = RunTraced(hb, [&] { GetFlashCFI(words); });
    // Entry i corresponds to query address 0x10 + i, which runs from 0x10 to 0x34. CFI places the
    // letters QRY at the start of that range, hence the 'Q' in words[0].
    for (uint32_t i = 0; i < 37; ++i)
        EXPECT_EQ(words[i], hb.board().flash().cfi_word(0x10 + i)) << i;
    EXPECT_EQ(words[0], 'Q');
    EXPECT_EQ(words[37], 0xeeee);
    EXPECT_EQ(r.writes, Join({kCfiEntry, kCfiExit}));
    EXPECT_TRUE(r.output.empty());
    EXPECT_TRUE(hb.board().flash().in_read_mode());
}

TEST(FlashDriver, ChipEraseErasesAllAndPrintsNothing) {
    HostBoard hb;
    std::memset(hb.board().flash().data(), 0x12, sim::NorFlash::kSize);
    const RunResult r = RunTraced(hb, [] { ChipErase(); });
    EXPECT_TRUE(r.output.empty());
    // Begins with the same five cycles as a sector erase; only the last differs, with 0x1010
    // written to the command address instead of 0x3030 to a sector.
    const Cycles chip_erase = {{0xaaaa, 0xaaaa}, {0x5554, 0x5555}, {0xaaaa, 0x8080},
                               {0xaaaa, 0xaaaa}, {0x5554, 0x5555}, {0xaaaa, 0x1010}};
    EXPECT_EQ(r.writes, chip_erase);
    // ChipErase reads both of these addresses. Only their presence is checked, not a count, since
    // no poll budget is fixed for this command.
    EXPECT_GT(ReadsOf(hb.board(), 0x6666), 0u);
    EXPECT_GT(ReadsOf(hb.board(), 0x8888), 0u);
    for (uint32_t a = 0; a < sim::NorFlash::kSize; a += 2) ASSERT_EQ(Stored(hb, a), 0xffff) << a;
    EXPECT_TRUE(hb.board().flash().in_read_mode());
}

TEST(FlashDriver, ChipEraseOnAHungChipWaitsUntilTheRunIsStopped) {
    HostBoard hb;
    hb.board().flash().hang_next_operation();
    // SectorErase gives up after its budget, but ChipErase keeps waiting for a chip that never
    // finishes. The run ends only because of the limit passed here, and Run returns false for it.
    EXPECT_FALSE(hb.Run([] { ChipErase(); }, 0, 200));
    EXPECT_EQ(hb.halt_reason(), "guest time limit");
}

}  // namespace
