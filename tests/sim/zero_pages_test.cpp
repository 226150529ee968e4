// SDRAM on zero pages: it reads as zeros before anything touched it, costs no memory until
// then, and a clear (the board's power-on) gives zeros again at the same address.
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "sim/board.h"
#include "sim/zero_pages.h"

namespace {

// Pages of [p, p + size) the process holds in memory.
size_t ResidentPages(const uint8_t* p, size_t size) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> in((size + page - 1) / page);
    if (mincore(const_cast<uint8_t*>(p), size, in.data()) != 0)
        return ~size_t{0};
    return static_cast<size_t>(
        std::count_if(in.begin(), in.end(), [](unsigned char c) { return (c & 1) != 0; }));
}

TEST(ZeroPages, ZerosThatCostNothingUntilTouchedAndClearInPlace) {
    constexpr size_t kSize = 1 << 20;
    sim::ZeroPages mem(kSize);
    ASSERT_EQ(mem.size(), kSize);
    EXPECT_EQ(ResidentPages(mem.data(), kSize), 0u);
    const uint8_t* const base = mem.data();
    for (size_t at : {size_t{0}, size_t{4096}, kSize - 1}) mem.data()[at] = 0x5a;
    const size_t pages = kSize / static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t touched = ResidentPages(mem.data(), kSize);
    EXPECT_GE(touched, 3u);
    EXPECT_LT(touched, pages / 2) << "only the pages written (and their neighbours at most)";
    mem.clear();
    EXPECT_EQ(mem.data(), base);
    EXPECT_EQ(ResidentPages(mem.data(), kSize), 0u);
    EXPECT_TRUE(std::all_of(mem.data(), mem.data() + kSize, [](uint8_t b) { return b == 0; }));
}

// The board's SDRAM: written, then zeros again after a power cycle, where the CPU mapped it.
TEST(ZeroPages, BoardPowerOnClearsSdramWhereItWas) {
    sim::Board board;
    uint8_t* const sdram = board.sdram_base();
    board.write(sim::Board::kSdramBase + 0x100, 4, 0x12345678);
    board.write(sim::Board::kSdramBase + sim::Board::kSdramSize - 4, 4, 0xdeadbeef);
    EXPECT_EQ(board.read(sim::Board::kSdramBase + 0x100, 4), 0x12345678u);
    board.power_on_reset();
    EXPECT_EQ(board.sdram_base(), sdram);
    EXPECT_EQ(board.read(sim::Board::kSdramBase + 0x100, 4), 0u);
    EXPECT_EQ(board.read(sim::Board::kSdramBase + sim::Board::kSdramSize - 4, 4), 0u);
}

}  // namespace
