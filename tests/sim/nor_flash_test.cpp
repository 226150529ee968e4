// The flash chip model on its own: command sequences, query modes, busy status, AND
// programming, erase, invalid sequences, faults and image files.
#include "sim/nor_flash.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

using sim::FlashChip;
using sim::NorFlash;

// The chip decodes 16-bit word addresses while the rig passes byte addresses, so each command
// address is doubled: 0x5555 * 2 = 0xaaaa and 0x2aaa * 2 = 0x5554.
constexpr uint32_t kCmd0 = 0xaaaa;  // word address 0x5555
constexpr uint32_t kCmd1 = 0x5554;  // word address 0x2aaa

// Couples one chip to its own clock, so a test moves time by hand and nothing else runs. Members
// are built in declaration order, so `clock` has to stay above `flash`, whose constructor takes
// it.
struct Rig {
    explicit Rig(FlashChip chip = FlashChip::SST39VF1601, sim::FlashTiming timing = {})
        : flash(clock, chip, timing) {
        clock.set_hz(64000000);
        // The lambda keeps `this`, so a Rig must stay where it was built; a copy would go on
        // reporting into the first one's `modes`. Only changes are reported, so the list starts
        // empty although the chip begins in read mode.
        flash.set_mode_listener([this](bool read_mode) { modes.push_back(read_mode); });
    }
    void w(uint32_t addr, uint16_t value) { flash.write(addr, 2, value); }
    uint16_t r(uint32_t addr) { return static_cast<uint16_t>(flash.read(addr, 2)); }
    // Sends the three cycles that open a command. The third value picks it: 0xa0a0 program, 0x8080
    // erase setup, 0x9090 product id, 0x9898 CFI, 0xf0f0 reset.
    void unlock(uint16_t third) {
        w(kCmd0, 0xaaaa);
        w(kCmd1, 0x5555);
        w(kCmd0, third);
    }
    // Four bus cycles, the last carrying the data. It returns with the chip still busy, so a
    // caller waits 8 us before reading the word back.
    void program(uint32_t addr, uint16_t value) {
        unlock(0xa0a0);
        w(addr, value);
    }
    // Six cycles: an unlock ending in 0x8080, a second unlock, then the command. With 0x3030
    // `last_addr` picks the sector; with 0x1010 the whole chip is erased and the address must be
    // kCmd0.
    void erase(uint32_t last_addr, uint16_t last_cmd) {
        unlock(0x8080);
        w(kCmd0, 0xaaaa);
        w(kCmd1, 0x5555);
        w(last_addr, last_cmd);
    }
    // Moves only the clock and makes no call on the chip, so a mode change due in that time
    // reaches the listener at a later chip call.
    void wait_us(uint64_t us) { clock.advance_to_ps(clock.now_ps() + us * sim::kPsPerUs); }
    // Takes the word from the array, low byte first, without a bus read. It therefore shows the
    // contents in any mode and leaves the toggle bit's phase alone, unlike r().
    uint16_t stored(uint32_t addr) const {
        return static_cast<uint16_t>(flash.data()[addr] | flash.data()[addr + 1] << 8);
    }
    // Sets the contents behind the chip's back: no command cycles, no busy time.
    void fill(uint8_t byte) { std::memset(flash.data(), byte, NorFlash::kSize); }

    sim::Clock clock;
    NorFlash flash;
    std::vector<bool> modes;
};

TEST(NorFlash, ReadModeReturnsContentsInEveryWidth) {
    Rig rig;
    for (uint32_t i = 0; i < 8; ++i)
        rig.flash.data()[0x100 + i] = static_cast<uint8_t>(0x11 * (i + 1));
    EXPECT_EQ(rig.flash.read(0x100, 1), 0x11u);
    EXPECT_EQ(rig.flash.read(0x101, 1), 0x22u);
    // Wider reads are little-endian: bytes 0x33 and 0x44 at 0x102 and 0x103 give 0x4433.
    EXPECT_EQ(rig.flash.read(0x102, 2), 0x4433u);
    EXPECT_EQ(rig.flash.read(0x104, 4), 0x88776655u);
    EXPECT_TRUE(rig.flash.in_read_mode());
}

struct IdCase {
    FlashChip chip;
    uint16_t manufacturer;
    uint16_t device;
};

TEST(NorFlash, ProductIdModeAnswersTheCodesOfEachChip) {
    const IdCase cases[] = {
        {FlashChip::SST39VF160, 0x00bf, 0x2782},
        {FlashChip::SST39VF1601, 0x00bf, 0x234b},
        {FlashChip::MX29LV160, 0x00c2, 0x22c4},
        {FlashChip::Unknown, 0x0001, 0x2249},
    };
    for (const IdCase& c : cases) {
        // A new rig for each chip keeps `modes` empty at the start, so the exact list {false,
        // true} can be checked below.
        Rig rig(c.chip);
        rig.unlock(0x9090);
        EXPECT_FALSE(rig.flash.in_read_mode());
        EXPECT_EQ(rig.r(0), c.manufacturer);
        EXPECT_EQ(rig.r(2), c.device);
        EXPECT_EQ(rig.r(0), c.manufacturer) << "reads do not leave the mode";
        rig.w(kCmd0, 0xf0f0);  // single-cycle exit
        EXPECT_TRUE(rig.flash.in_read_mode());
        // Contents nobody has set read as erased cells, all ones. The same address gave the
        // manufacturer code a moment ago, so this shows that array data is back.
        EXPECT_EQ(rig.r(0), 0xffff);
        EXPECT_EQ(rig.modes, (std::vector<bool>{false, true}));
    }
}

TEST(NorFlash, QueryModesExitByTheSingleOrTheThreeCycleForm) {
    struct Case {
        const char* what;
        uint16_t entry;
        bool three_cycle_exit;
    } cases[] = {
        {"product id, single exit", 0x9090, false},
        {"product id, three-cycle exit", 0x9090, true},
        {"cfi, single exit", 0x9898, false},
        {"cfi, three-cycle exit", 0x9898, true},
    };
    for (const Case& c : cases) {
        Rig rig;
        // Only the low byte is set and the high byte stays erased, hence 0xff42. Byte address 0x20
        // is word 0x10, where the CFI table holds 'Q', so a CFI answer cannot pass for the
        // contents.
        rig.flash.data()[0x20] = 0x42;
        rig.unlock(c.entry);
        EXPECT_NE(rig.r(0x20), 0xff42) << c.what;
        if (c.three_cycle_exit)
            rig.unlock(0xf0f0);
        else
            rig.w(0x1234, 0x00f0);  // the single exit works at any address
        EXPECT_TRUE(rig.flash.in_read_mode()) << c.what;
        EXPECT_EQ(rig.r(0x20), 0xff42) << c.what;
    }
}

TEST(NorFlash, CfiQueryTableDescribesTheChip) {
    Rig rig;
    rig.unlock(0x9898);
    std::vector<uint16_t> words;
    // `i` is a word address, so the bus address is 2 * i, and table word n lands in words[n -
    // 0x10].
    for (uint32_t i = 0x10; i <= 0x34; ++i) words.push_back(rig.r(2 * i));
    EXPECT_EQ(words[0], 'Q');
    EXPECT_EQ(words[1], 'R');
    EXPECT_EQ(words[2], 'Y');
    EXPECT_EQ(words[0x27 - 0x10], 21) << "2^21 bytes";
    EXPECT_EQ(words[0x2c - 0x10], 1) << "one erase region";
    // The table holds the sector count minus one, split over two words with the low byte first:
    // 0xff | 0x01 << 8 = 511.
    EXPECT_EQ(words[0x2d - 0x10] | words[0x2e - 0x10] << 8, 511) << "512 sectors";
    // The sector size is stored in units of 256 bytes: 16 * 256 = 4096. With 512 sectors that
    // makes the 2^21 bytes checked above.
    EXPECT_EQ((words[0x2f - 0x10] | words[0x30 - 0x10] << 8) * 256, 4096) << "of 4 KB";
    // Times are stored as powers of two, so an entry of 3 means 1 << 3 = 8.
    EXPECT_EQ(1u << words[0x1f - 0x10], 8u) << "typical word program 8 us";
    EXPECT_EQ(1u << words[0x21 - 0x10], 8u) << "typical sector erase 8 ms";
    // The single-cycle CFI entry used by AMD-style drivers reaches the same table.
    rig.w(0, 0xf0);
    // Byte address 0xaa, with no unlock cycles before it. The reset just before left the first
    // query, so the 'Q' read next has to come from this entry.
    rig.w(0x55 * 2, 0x98);
    EXPECT_EQ(rig.r(0x10 * 2), 'Q');
}

TEST(NorFlash, ProgrammingOnlyClearsBitsAndShowsStatusWhileBusy) {
    Rig rig;
    rig.program(0x400, 0x1234);
    EXPECT_FALSE(rig.flash.in_read_mode());
    // Busy: bit 6 changes on every read, bit 7 is the complement of final bit 7 (0 here).
    const uint16_t a = rig.r(0x400), b = rig.r(0x400), c = rig.r(0x400);
    // Only bit 6 is compared between neighbouring reads. Three reads are needed to see it go both
    // ways, since two would also pass if it changed just once.
    EXPECT_NE(a & 0x40, b & 0x40);
    EXPECT_NE(b & 0x40, c & 0x40);
    EXPECT_EQ(a & 0x80, 0x80);
    EXPECT_EQ(b & 0x80, 0x80);
    rig.wait_us(8);
    EXPECT_TRUE(rig.flash.in_read_mode());
    EXPECT_EQ(rig.r(0x400), 0x1234);
    // Programming again ANDs: bits can only go from 1 to 0.
    rig.program(0x400, 0xff0f);
    EXPECT_EQ(rig.r(0x400) & 0x80, 0x80) << "final bit 7 of 0x1204 is 0";
    rig.wait_us(8);
    // 0x1234 & 0xff0f = 0x1204: the middle digit 3 is cleared, and the ones in 0xff0f set nothing.
    EXPECT_EQ(rig.r(0x400), 0x1204);
    rig.program(0x400, 0xffff);
    rig.wait_us(8);
    EXPECT_EQ(rig.r(0x400), 0x1204) << "a 1 never comes back by programming";
    // Each of the three programs gives one false and one true, even the last, which changed no
    // bit: being busy depends on the command, not on the data.
    EXPECT_EQ(rig.modes, (std::vector<bool>{false, true, false, true, false, true}));
}

TEST(NorFlash, StatusBit7IsTheComplementOfTheFinalDataBit) {
    Rig rig;
    // The opposite case to 0x1234 above: the low byte 0x80 has bit 7 set, so the status must show
    // 0 there until the program ends.
    rig.program(0x10, 0x0080);
    EXPECT_EQ(rig.r(0x10) & 0x80, 0) << "final bit 7 is 1";
    rig.wait_us(8);
    EXPECT_EQ(rig.r(0x10), 0x0080);
}

TEST(NorFlash, SectorEraseErasesOneSectorAfterItsBusyTime) {
    Rig rig;
    // Starting from zeros makes every erased cell visible, since an erase sets bits to 1.
    rig.fill(0x00);
    // The chip rounds down to the 4 KB sector: 0x3456 lies in 0x3000 to 0x3fff.
    rig.erase(0x3456, 0x3030);  // any address inside the sector
    EXPECT_FALSE(rig.flash.in_read_mode());
    const uint16_t s1 = rig.r(0x3000), s2 = rig.r(0x3000);
    EXPECT_EQ(s1 & 0x80, 0) << "erase: final bit 7 is 1";
    EXPECT_NE(s1 & 0x40, s2 & 0x40);
    // 7990 us and then 10 us bracket the 8 ms erase time, so an end that comes too early or too
    // late fails.
    rig.wait_us(7990);
    EXPECT_FALSE(rig.flash.in_read_mode()) << "still busy before 8 ms";
    rig.wait_us(10);
    EXPECT_TRUE(rig.flash.in_read_mode());
    // Covers three sectors below the erased one and two above it, so an erase that spills over
    // either edge is caught.
    for (uint32_t a = 0; a < 0x6000; a += 2)
        ASSERT_EQ(rig.stored(a), (a >= 0x3000 && a < 0x4000) ? 0xffff : 0x0000) << std::hex << a;
}

// Reads a waiting loop skips leave the chip as the reads themselves would: the toggle bit's
// phase while busy, nothing in read mode.
TEST(NorFlash, RepeatedReadsToggleAsManyTimesAsTheyRead) {
    struct Case {
        unsigned width;
        uint64_t times;
        bool busy;
    };
    // Odd and even counts are both needed: an even number of toggles brings bit 6 back to where it
    // was, so a skip that did nothing would still pass with 6 reads but not with 7.
    const Case cases[] = {{2, 1, true}, {2, 6, true},  {2, 7, true}, {4, 3, true},
                          {1, 5, true}, {2, 5, false}, {4, 2, false}};
    for (const Case& c : cases) {
        // Two rigs get the same setup; one skips the reads in a single call and the other performs
        // them one by one. Neither clock moves in between, so any difference comes from the reads.
        Rig skipped, polled;
        for (Rig* rig : {&skipped, &polled}) {
            rig->fill(0x00);
            if (c.busy)
                rig->erase(0x3000, 0x3030);
        }
        skipped.flash.repeat_reads(0x3000, c.width, c.times);
        for (uint64_t i = 0; i < c.times; ++i) polled.flash.read(0x3000, c.width);
        EXPECT_EQ(skipped.flash.read(0x3000, c.width), polled.flash.read(0x3000, c.width))
            << "width " << c.width << ", " << c.times << " reads";
        // The reads just above moved both chips by the same amount, so the phases must still
        // agree, now seen through a plain word read.
        EXPECT_EQ(skipped.flash.read(0x3000, 2), polled.flash.read(0x3000, 2));
    }
}

TEST(NorFlash, ChipEraseErasesEverything) {
    Rig rig;
    rig.fill(0x5a);
    // Chip erase needs the command address in its last cycle; the sector form takes an address in
    // the sector instead.
    rig.erase(kCmd0, 0x1010);
    // 39 ms and then 1 ms bracket the 40 ms chip erase time.
    rig.wait_us(39000);
    EXPECT_FALSE(rig.flash.in_read_mode());
    rig.wait_us(1000);
    EXPECT_TRUE(rig.flash.in_read_mode());
    // ASSERT stops at the first wrong word; EXPECT would print a failure for each of the million
    // or so words if the erase did nothing.
    for (uint32_t a = 0; a < NorFlash::kSize; a += 2) ASSERT_EQ(rig.stored(a), 0xffff) << a;
}

TEST(NorFlash, WritesWhileBusyAreIgnored) {
    Rig rig;
    rig.erase(0x1000, 0x3030);
    // All four cycles arrive during the erase. Had the chip queued them, the word would read
    // 0x0000 afterwards, and had it obeyed the reset below, the erase would have been broken off.
    rig.program(0x1000, 0x0000);
    rig.w(0x0, 0x00f0);
    rig.wait_us(8000);
    EXPECT_TRUE(rig.flash.in_read_mode());
    EXPECT_EQ(rig.r(0x1000), 0xffff);
}

// A sequence that goes wrong at some step: every byte of the flash stays, the chip is in read
// mode, and the next valid sequence works.
TEST(NorFlash, InvalidSequencesReturnToReadModeAndChangeNothing) {
    struct Cycle {
        uint32_t addr;
        uint16_t value;
    };
    // Most entries break one step of a valid sequence; those starting in a query mode send a
    // complete, correct one, which must be refused there as well. The remaining cycles still
    // follow the broken one, so none of them may be taken as the rest of a command.
    struct Case {
        const char* what;
        std::vector<Cycle> cycles;
    } cases[] = {
        {"stray store in read mode", {{0x100, 0x0000}}},
        {"first cycle at the wrong address",
         {{0x100, 0xaaaa}, {kCmd1, 0x5555}, {kCmd0, 0xa0a0}, {0x100, 0}}},
        {"second cycle with the wrong data",
         {{kCmd0, 0xaaaa}, {kCmd1, 0x5454}, {kCmd0, 0xa0a0}, {0x100, 0}}},
        {"unknown third command", {{kCmd0, 0xaaaa}, {kCmd1, 0x5555}, {kCmd0, 0x7777}, {0x100, 0}}},
        {"third cycle at the wrong address",
         {{kCmd0, 0xaaaa}, {kCmd1, 0x5555}, {0x100, 0xa0a0}, {0x100, 0}}},
        {"erase: fourth cycle wrong",
         {{kCmd0, 0xaaaa},
          {kCmd1, 0x5555},
          {kCmd0, 0x8080},
          {kCmd1, 0xaaaa},
          {kCmd1, 0x5555},
          {0x100, 0x3030}}},
        {"erase: unknown sixth command",
         {{kCmd0, 0xaaaa},
          {kCmd1, 0x5555},
          {kCmd0, 0x8080},
          {kCmd0, 0xaaaa},
          {kCmd1, 0x5555},
          {0x100, 0x5050}}},
        {"chip erase at the wrong address",
         {{kCmd0, 0xaaaa},
          {kCmd1, 0x5555},
          {kCmd0, 0x8080},
          {kCmd0, 0xaaaa},
          {kCmd1, 0x5555},
          {0x100, 0x1010}}},
        {"reset in the middle of a program",
         {{kCmd0, 0xaaaa}, {kCmd1, 0x5555}, {kCmd0, 0xf0f0}, {0x100, 0}}},
        {"program from product id mode",
         {{kCmd0, 0xaaaa},
          {kCmd1, 0x5555},
          {kCmd0, 0x9090},
          {kCmd0, 0xaaaa},
          {kCmd1, 0x5555},
          {kCmd0, 0xa0a0},
          {0x100, 0}}},
        {"erase from cfi mode",
         {{kCmd0, 0xaaaa},
          {kCmd1, 0x5555},
          {kCmd0, 0x9898},
          {kCmd0, 0xaaaa},
          {kCmd1, 0x5555},
          {kCmd0, 0x8080},
          {kCmd0, 0xaaaa},
          {kCmd1, 0x5555},
          {0x100, 0x3030}}},
        {"stray store in product id mode",
         {{kCmd0, 0xaaaa}, {kCmd1, 0x5555}, {kCmd0, 0x9090}, {0x100, 0x1234}}},
    };
    for (const Case& c : cases) {
        Rig rig;
        // 0xa5 has both ones and zeros, so a program shows as lost ones and an erase as new ones.
        rig.fill(0xa5);
        for (const Cycle& cy : c.cycles) rig.w(cy.addr, cy.value);
        // Longer than the 40 ms chip erase, so an operation started by mistake would be over and
        // the read mode check would not fail merely because the chip is busy.
        rig.wait_us(50000);
        EXPECT_TRUE(rig.flash.in_read_mode()) << c.what;
        for (uint32_t a = 0; a < NorFlash::kSize; a += 2)
            ASSERT_EQ(rig.stored(a), 0xa5a5) << c.what << " at " << a;
        EXPECT_EQ(rig.r(0x100), 0xa5a5) << c.what;
        // 0x0101 uses only bits that are already 1 in 0xa5a5, so ANDing gives exactly 0x0101
        // without an erase first.
        rig.program(0x100, 0x0101);
        rig.wait_us(8);
        EXPECT_EQ(rig.r(0x100), 0x0101) << c.what;
    }
}

TEST(NorFlash, ByteAndWordStoresAreSingleBusCycles) {
    Rig rig;
    // Unlock cycles given as byte stores, then a 32-bit store programs two words.
    rig.flash.write(kCmd0, 1, 0xaa);
    // One byte is enough for a command cycle: 0x55 here does what 0x5555 does in unlock().
    rig.flash.write(kCmd1, 1, 0x55);
    rig.flash.write(kCmd0, 1, 0xa0);
    rig.flash.write(0x200, 2, 0x00ff);
    rig.wait_us(8);
    EXPECT_EQ(rig.r(0x200), 0x00ff);
    // A 32-bit store after a program command: the low half is the data, the high half a
    // second cycle that arrives while the chip is busy.
    rig.unlock(0xa0a0);
    rig.flash.write(0x300, 4, 0x12345678);
    rig.wait_us(8);
    // The low half 0x5678 is programmed at 0x300. The cycle for 0x302 is dropped, so that word
    // stays 0xffff and the 32-bit read gives 0xffff5678.
    EXPECT_EQ(rig.flash.read(0x300, 4), 0xffff5678u);
}

TEST(NorFlash, HungOperationNeverCompletes) {
    Rig rig;
    rig.flash.hang_next_operation();
    rig.erase(0x2000, 0x3030);
    // Ten seconds of simulated time, more than a thousand times the normal 8 ms.
    rig.wait_us(10000000);
    EXPECT_FALSE(rig.flash.in_read_mode());
    // Each side performs its own read, so the toggle bit must differ between them; the order in
    // which they run does not matter.
    EXPECT_NE(rig.r(0x2000) & 0x40, rig.r(0x2000) & 0x40);
    rig.w(0, 0xf0f0);
    EXPECT_FALSE(rig.flash.in_read_mode()) << "ignores commands";
    // Neither time nor a reset command ended the hang, so power is the way out. Cutting it counts
    // as interrupting the erase, which leaves sector 0x2000 undefined.
    rig.flash.power_cycle();
    EXPECT_TRUE(rig.flash.in_read_mode());
    EXPECT_EQ(rig.flash.last_cut().first, 0x2000u) << "the cut hit the hung erase";
    // The fault was for one operation (outside the sector the cut left undefined).
    rig.program(0x3000, 0x1111);
    rig.wait_us(8);
    EXPECT_EQ(rig.r(0x3000), 0x1111);
}

// A power cut in the middle of an operation: only that operation's cells change, and of a
// program only the bits it clears.
struct CutCase {
    const char* what;
    bool erase;  // sector erase at `addr`, else program `value` at `addr`
    uint32_t addr;
    uint16_t value;
    uint64_t after_us;   // cut this long after the operation started
    uint32_t cut_first;  // expected last_cut()
    uint32_t cut_bytes;
};

TEST(NorFlash, PowerCutLeavesOnlyTheRunningOperationsCellsUndefined) {
    // The erase ends at exactly 8000 us and the program at 8 us, so a cut at that very time
    // already counts as after the end, while 7990 us still spoils the whole sector.
    const CutCase cases[] = {
        {"erase, cut at once", true, 0x3456, 0, 0, 0x3000, 0x1000},
        {"erase, cut near its end", true, 0x3000, 0, 7990, 0x3000, 0x1000},
        {"erase, cut after it finished", true, 0x3000, 0, 8000, 0, 0},
        {"program, cut at once", false, 0x1234, 0x0ff0, 0, 0x1234, 2},
        {"program, cut after it finished", false, 0x1234, 0x0ff0, 8, 0, 0},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        for (uint32_t i = 0; i < NorFlash::kSize; ++i)
            rig.flash.data()[i] = static_cast<uint8_t>(i * 7 + 0x5a);
        const std::vector<uint8_t> before(rig.flash.data(), rig.flash.data() + NorFlash::kSize);
        if (c.erase)
            rig.erase(c.addr, 0x3030);
        else
            rig.program(c.addr, c.value);
        rig.wait_us(c.after_us);
        // The contents take their final value when the command is accepted, so this copy is the
        // completed result even when the cut comes at 0 us.
        const std::vector<uint8_t> finished(rig.flash.data(), rig.flash.data() + NorFlash::kSize);
        rig.flash.power_cycle();
        EXPECT_TRUE(rig.flash.in_read_mode());
        EXPECT_EQ(rig.flash.last_cut().first, c.cut_first);
        EXPECT_EQ(rig.flash.last_cut().bytes, c.cut_bytes);
        EXPECT_EQ(rig.flash.last_cut().erase, c.cut_bytes && c.erase);
        const uint8_t* now = rig.flash.data();
        size_t neither = 0;
        for (uint32_t i = 0; i < NorFlash::kSize; ++i) {
            // With `cut_bytes` at 0 no address is inside, so the whole chip is then compared with
            // the finished state.
            const bool inside = i >= c.cut_first && i < c.cut_first + c.cut_bytes;
            if (!inside) {
                ASSERT_EQ(now[i], finished[i]) << std::hex << i;
                continue;
            }
            if (!c.erase) {
                // Bits that stay 1 or were 0 already keep their value.
                const uint8_t written = static_cast<uint8_t>(c.value >> (8 * (i - c.cut_first)));
                // A bit is steady if it was 0 already or is written as 1. At 0x1234 the old byte
                // is 0xc6 and the written one 0xf0: 0x39 | 0xf0 = 0xf9, so only bits 1 and 2 may
                // end either way. The cast drops the high bits that ~ sets in the promoted int.
                const uint8_t steady = static_cast<uint8_t>(~before[i] | written);
                ASSERT_EQ(now[i] & steady, before[i] & steady) << std::hex << i;
            }
            // Counts bytes that match neither the old nor the final value. Single bytes may match
            // one of them by chance, so the check below asks only that some do not.
            neither += now[i] != before[i] && now[i] != finished[i];
        }
        if (c.erase && c.cut_bytes) {
            EXPECT_GT(neither, 0u) << "an interrupted erase is neither old nor erased";
        }
    }
}

TEST(NorFlash, PowerCutRepeatsForTheSameSeedAndTime) {
    // Builds a fresh rig for each call, so the seed is the only thing that can differ between
    // results. It returns a copy of the sector because the rig is gone afterwards.
    auto cut = [](uint64_t seed) {
        Rig rig;
        rig.fill(0x00);
        rig.flash.set_cut_seed(seed);
        rig.erase(0x8000, 0x3030);
        rig.wait_us(100);
        rig.flash.power_cycle();
        return std::vector<uint8_t>(rig.flash.data() + 0x8000, rig.flash.data() + 0x9000);
    };
    EXPECT_EQ(cut(7), cut(7));
    EXPECT_NE(cut(7), cut(8));
}

TEST(NorFlash, CycleListenerSeesEveryWriteCycle) {
    Rig rig;
    std::vector<std::pair<uint32_t, uint16_t>> cycles;
    rig.flash.set_cycle_listener(
        [&](uint32_t word, uint16_t value) { cycles.emplace_back(word, value); });
    rig.program(0x400, 0x1234);
    // The listener gets word addresses and one call per 16-bit cycle, low half first: byte address
    // 0x800 gives 0xccdd at word 0x400, then 0xaabb at 0x401.
    rig.flash.write(0x800, 4, 0xaabbccdd);  // ignored while busy, still two cycles
    const std::vector<std::pair<uint32_t, uint16_t>> expected = {{0x5555, 0xaaaa}, {0x2aaa, 0x5555},
                                                                 {0x5555, 0xa0a0}, {0x200, 0x1234},
                                                                 {0x400, 0xccdd},  {0x401, 0xaabb}};
    EXPECT_EQ(cycles, expected);
}

TEST(NorFlash, OperationListenerSeesEachStartedOperationBeforeItChangesTheContents) {
    using Kind = sim::FlashOperation::Kind;
    // Holds one reported operation together with what the array contained at that moment.
    // Comparing the vectors with EXPECT_EQ needs the equality operator.
    struct Seen {
        Kind kind;
        uint32_t first, bytes;
        uint16_t value;
        uint8_t before;  // the first byte's contents when it was reported
        bool operator==(const Seen&) const = default;
    };
    Rig rig;
    rig.fill(0x5a);
    std::vector<Seen> seen;
    rig.flash.set_operation_listener([&](const sim::FlashOperation& op) {
        // Reading the array inside the callback proves the order: a report made after the program
        // would see 0x5a & 0x02 = 0x02 here, and after an erase 0xff.
        seen.push_back({op.kind, op.first, op.bytes, op.value, rig.flash.data()[op.first]});
    });
    rig.program(0x1236, 0x0102);
    rig.program(0x1238, 0x0304);  // while busy: ignored
    rig.wait_us(20);
    rig.unlock(0x8080);
    rig.w(0x3000, 0x3030);  // erase sequence broken after its third cycle: nothing starts
    rig.erase(0x3002, 0x3030);
    rig.wait_us(10000);
    rig.erase(kCmd0, 0x1010);
    // Three entries for five attempts: the busy program and the broken erase are missing. Sector
    // erases report the start of the sector, 0x3000 for 0x3002, and erases carry the value 0.
    const std::vector<Seen> expected = {{Kind::kProgram, 0x1236, 2, 0x0102, 0x5a},
                                        {Kind::kSectorErase, 0x3000, 0x1000, 0, 0x5a},
                                        {Kind::kChipErase, 0, NorFlash::kSize, 0, 0x5a}};
    EXPECT_EQ(seen, expected);
}

TEST(NorFlash, BadSectorGivesUpWithBit5AndKeepsItsContents) {
    Rig rig;
    rig.fill(0x00);
    rig.flash.set_bad_sector(0x5000, true);
    rig.erase(0x5000, 0x3030);
    // A bad sector is tried for 16 ms, twice the normal erase time, before bit 5 comes up.
    rig.wait_us(15990);
    EXPECT_EQ(rig.r(0x5000) & 0x20, 0) << "still trying";
    rig.wait_us(10);
    const uint16_t a = rig.r(0x5000), b = rig.r(0x5000);
    EXPECT_EQ(a & 0x20, 0x20);
    EXPECT_NE(a & 0x40, b & 0x40) << "keeps toggling after giving up";
    rig.unlock(0x9090);
    EXPECT_FALSE(rig.flash.in_read_mode()) << "only a reset brings it back";
    rig.w(0, 0xf0f0);
    EXPECT_TRUE(rig.flash.in_read_mode());
    EXPECT_EQ(rig.stored(0x5000), 0x0000);
    // Programs in the sector fail too; other sectors work.
    rig.program(0x5ffe, 0x0000);
    // A good word is done after 8 us, so still not being in read mode after 100 us means the
    // program failed. 0x5ffe is the last word of the bad sector, and 0x6000 below is the first
    // address past it.
    rig.wait_us(100);
    EXPECT_FALSE(rig.flash.in_read_mode());
    rig.w(0, 0xf0);
    rig.erase(0x6000, 0x3030);
    rig.wait_us(8000);
    EXPECT_EQ(rig.r(0x6000), 0xffff);
    // With the fault cleared, the same sector erases in the normal 8 ms.
    rig.flash.clear_faults();
    rig.erase(0x5000, 0x3030);
    rig.wait_us(8000);
    EXPECT_EQ(rig.r(0x5000), 0xffff);
}

// Every change the chip makes to its contents is reported with its range, at the moment the
// command is accepted (data() already holds the result); failing or invalid commands report
// nothing.
TEST(NorFlash, ReportsEachRangeItChanges) {
    using Range = std::pair<uint32_t, uint32_t>;
    // Each action runs on a fresh rig and must give exactly these ranges in this order. Cutting an
    // erase reports the sector twice, once when the command is accepted and once when the cut
    // spoils it; a cut after the end adds nothing.
    const struct {
        const char* what;
        std::function<void(Rig&)> act;
        std::vector<Range> ranges;
    } kCases[] = {
        {"word program", [](Rig& r) { r.program(0x1234, 0x00ff); }, {{0x1234, 2}}},
        {"sector erase", [](Rig& r) { r.erase(0x3456, 0x3030); }, {{0x3000, 0x1000}}},
        {"chip erase", [](Rig& r) { r.erase(kCmd0, 0x1010); }, {{0, NorFlash::kSize}}},
        {"bad sector",
         [](Rig& r) {
             r.flash.set_bad_sector(0x5000, true);
             r.program(0x5000, 0);
         },
         {}},
        {"broken sequence",
         [](Rig& r) {
             r.w(kCmd0, 0xaaaa);
             r.w(0x100, 0x0000);
         },
         {}},
        {"program while busy",
         [](Rig& r) {
             r.program(0x10, 0);
             r.program(0x20, 0);
         },
         {{0x10, 2}}},
        {"erase_all", [](Rig& r) { r.flash.erase_all(); }, {{0, NorFlash::kSize}}},
        {"power cut while erasing",
         [](Rig& r) {
             r.erase(0x3456, 0x3030);
             r.flash.power_cycle();
         },
         {{0x3000, 0x1000}, {0x3000, 0x1000}}},
        {"power cut after the program",
         [](Rig& r) {
             r.program(0x10, 0);
             r.wait_us(8);
             r.flash.power_cycle();
         },
         {{0x10, 2}}},
    };
    for (const auto& c : kCases) {
        Rig rig;
        std::vector<Range> got;
        rig.flash.set_change_listener(
            [&got](uint32_t offset, uint32_t bytes) { got.emplace_back(offset, bytes); });
        c.act(rig);
        EXPECT_EQ(got, c.ranges) << c.what;
    }
    // The range reported for a program already holds the programmed word.
    Rig rig;
    // Starts at 0 so that a missing report fails too; a report made too early would leave 0xffff
    // here.
    uint16_t seen = 0;
    rig.flash.set_change_listener([&](uint32_t offset, uint32_t) { seen = rig.stored(offset); });
    rig.program(0x40, 0x1234);
    EXPECT_EQ(seen, 0x1234);
}

TEST(NorFlash, ModeEndingByTimeIsReportedAtTheNextSync) {
    Rig rig;
    rig.program(0x0, 0x0);
    EXPECT_EQ(rig.modes, (std::vector<bool>{false}));
    rig.wait_us(8);
    // in_read_mode() answers from the current time, so it is already true while the listener has
    // not been told; sync() delivers that report.
    EXPECT_TRUE(rig.flash.in_read_mode());
    rig.flash.sync();
    EXPECT_EQ(rig.modes, (std::vector<bool>{false, true}));
    rig.flash.sync();
    EXPECT_EQ(rig.modes.size(), 2u) << "only changes are reported";
}

// Whatever the guest writes, in_read_mode() says whether plain reads return data(): all of
// the probed addresses do in read mode, at least one does not otherwise; and the listener's
// last report agrees after a sync. Sequences from a fixed seed, often cut short or broken;
// programmed words keep a nonzero high byte so that contents never look like a status,
// identification or CFI word at address 0.
TEST(NorFlash, ReadModeFlagMatchesWhatReadsReturn) {
    Rig rig;
    std::memset(rig.flash.data(), 0xa5, NorFlash::kSize);
    uint32_t seed = 12345;
    // A small generator with its own constants, so a run repeats on any library. Unsigned overflow
    // wraps by definition, and the shift drops the lowest bits, which repeat after very few steps.
    // `n` must not be 0.
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    const std::vector<std::vector<std::pair<uint32_t, uint16_t>>> sequences = {
        {{kCmd0, 0xaaaa}, {kCmd1, 0x5555}, {kCmd0, 0x9090}},
        {{kCmd0, 0xaaaa}, {kCmd1, 0x5555}, {kCmd0, 0x9898}},
        {{kCmd0, 0xaaaa}, {kCmd1, 0x5555}, {kCmd0, 0xf0f0}},
        {{0x2, 0xf0f0}},
        {{0xaa, 0x98}},
        {{kCmd0, 0xaaaa}, {kCmd1, 0x5555}, {kCmd0, 0xa0a0}, {0x0, 0xa512}},
        {{kCmd0, 0xaaaa}, {kCmd1, 0x5555}, {kCmd0, 0xa0a0}, {0x1000, 0xa5ff}},
        {{kCmd0, 0xaaaa},
         {kCmd1, 0x5555},
         {kCmd0, 0x8080},
         {kCmd0, 0xaaaa},
         {kCmd1, 0x5555},
         {0x3000, 0x3030}},
        {{kCmd0, 0xaaaa},
         {kCmd1, 0x5555},
         {kCmd0, 0x8080},
         {kCmd0, 0xaaaa},
         {kCmd1, 0x5555},
         {kCmd0, 0x1010}},
    };
    // Spread over the places where modes differ: the first words and 0x20 for the query tables,
    // the command addresses, the programmed and erased sectors, and the last word of the chip.
    const uint32_t probes[] = {0x0, 0x2, 0x20, kCmd0, kCmd1, 0x1000, 0x3000, 0x1ffffe};
    // True because the chip starts in read mode and nothing is reported until that changes.
    bool last_report = true;
    rig.flash.set_mode_listener([&](bool read_mode) { last_report = read_mode; });
    int busy_seen = 0, query_seen = 0;
    // All steps share one chip, so a sequence cut short in one step is continued, or broken, by
    // the next.
    for (int i = 0; i < 5000; ++i) {
        const auto& seq = sequences[next(sequences.size())];
        // One time in three only the first 0 to size - 1 cycles are sent.
        const size_t cut = next(3) == 0 ? next(seq.size()) : seq.size();
        for (size_t k = 0; k < cut; ++k) rig.w(seq[k].first, seq[k].second);
        if (next(4) == 0)
            rig.w(probes[next(std::size(probes))], 0xa512);  // a stray store
        // Up to 11999 us: enough to finish a sector erase at times, while a 40 ms chip erase lasts
        // over several steps.
        if (next(3) == 0)
            rig.wait_us(next(12000));
        // Needed before the comparison, since a mode that ended by time is not reported until the
        // chip is called.
        rig.flash.sync();
        ASSERT_EQ(last_report, rig.flash.in_read_mode()) << "step " << i;
        const bool read_mode = rig.flash.in_read_mode();
        bool all_same = true;
        // `&=` does not short-circuit, so every probe is read in each step.
        for (uint32_t a : probes) all_same &= rig.r(a) == rig.stored(a);
        ASSERT_EQ(all_same, read_mode) << "step " << i;
        // Two reads of one address differ in bit 6 only while an operation runs, which tells busy
        // from a query mode.
        if (!read_mode)
            (rig.r(0) & 0x40) != (rig.r(0) & 0x40) ? ++busy_seen : ++query_seen;
    }
    // Guards the test itself: without enough steps in both states the loop could pass while hardly
    // leaving read mode.
    EXPECT_GT(busy_seen, 100);
    EXPECT_GT(query_seen, 100);
}

// The process id keeps test processes running side by side from using the same file.
std::string TempPath(const char* name) {
    return ::testing::TempDir() + "nor_flash_" + name + "_" + std::to_string(getpid());
}

TEST(NorFlash, ImageFileRoundTrip) {
    Rig rig;
    // i * 7 alone repeats every 256 bytes; adding i >> 11 makes neighbouring 2 KB blocks differ,
    // so a block loaded to the wrong place shows up.
    for (uint32_t i = 0; i < NorFlash::kSize; ++i)
        rig.flash.data()[i] = static_cast<uint8_t>(i * 7 + (i >> 11));
    const std::vector<uint8_t> before(rig.flash.data(), rig.flash.data() + NorFlash::kSize);
    const std::string path = TempPath("image");
    ASSERT_TRUE(rig.flash.save_image(path));
    // Wipes the contents so that the comparison below can succeed only through the loaded file.
    rig.flash.erase_all();
    EXPECT_EQ(rig.stored(0x1234), 0xffff);
    const uint8_t* const mapped = rig.flash.data();
    ASSERT_TRUE(rig.flash.load_image(path));
    // Loading has to fill the existing array; a new one would leave holders of the old pointer
    // with stale data.
    EXPECT_EQ(rig.flash.data(), mapped) << "a mapping of the contents stays valid";
    EXPECT_EQ(std::vector<uint8_t>(rig.flash.data(), rig.flash.data() + NorFlash::kSize), before);
    std::remove(path.c_str());
}

TEST(NorFlash, ImageOfTheWrongSizeIsRefusedAndNothingChanges) {
    Rig rig;
    rig.fill(0x3c);
    const std::string path = TempPath("short");
    // An empty file, one byte too few and one too many, so the size must match exactly.
    for (size_t size : {size_t{0}, size_t{NorFlash::kSize - 1}, size_t{NorFlash::kSize + 1}}) {
        {
            // The inner scope closes the stream, which flushes the bytes to disk before
            // load_image() opens the file.
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            const std::vector<char> bytes(size, 0);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        EXPECT_FALSE(rig.flash.load_image(path)) << size;
        // The file holds zeros and the chip 0x3c, so even a partly applied load would change this
        // word.
        EXPECT_EQ(rig.stored(0), 0x3c3c) << size;
    }
    std::remove(path.c_str());
    EXPECT_FALSE(rig.flash.load_image(path + ".missing"));
    EXPECT_FALSE(rig.flash.save_image("/nonexistent-dir/flash.bin"));
}

}  // namespace
