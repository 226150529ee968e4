// Block copy and fill against a byte-by-byte reference, at every relative alignment and at
// lengths around the word and unrolled-loop steps; the bytes around the target stay untouched.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "memops.h"

namespace {

// Zero must leave the target as it was. The triples 3, 4, 5 and 15, 16, 17 and 31, 32, 33 sit one
// below, on and one above a multiple of a word, and 517 is 512 + 4 + 1, so a word and a byte
// remain after the long part.
constexpr size_t kLengths[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 512, 517};
// A multiple of 4, so that adding it to an aligned buffer leaves the alignment to the offset
// alone. The furthest byte used is 8 + 3 + 517 = 528 of 616.
constexpr size_t kGuard = 8;

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++) v[i] = static_cast<uint8_t>(i * 37 + seed);
    return v;
}

TEST(BlockCopy, EveryAlignmentAndLengthCopiesExactlyTheBytesAsked) {
    for (size_t dst_off = 0; dst_off < 4; dst_off++)
        for (size_t src_off = 0; src_off < 4; src_off++)
            for (size_t n : kLengths) {
                alignas(4) uint8_t src[600 + 2 * kGuard];
                alignas(4) uint8_t dst[600 + 2 * kGuard];
                const std::vector<uint8_t> from = Pattern(sizeof src, 1);
                // Seeds 1 and 99 keep each copied byte different from the one it replaces at all
                // offsets tried, so a skipped byte shows.
                const std::vector<uint8_t> before = Pattern(sizeof dst, 99);
                std::copy(from.begin(), from.end(), src);
                std::copy(before.begin(), before.end(), dst);

                void* r = BlockCopy(dst + kGuard + dst_off, src + kGuard + src_off, n);

                EXPECT_EQ(r, dst + kGuard + dst_off);
                // The whole buffer is compared, so a stray write on either side of the target
                // fails too.
                std::vector<uint8_t> want = before;
                for (size_t i = 0; i < n; i++)
                    want[kGuard + dst_off + i] = from[kGuard + src_off + i];
                ASSERT_EQ(std::vector<uint8_t>(dst, dst + sizeof dst), want)
                    << "dst+" << dst_off << " src+" << src_off << " n=" << n;
            }
}

TEST(BlockFill, EveryAlignmentAndLengthFillsExactlyTheBytesAsked) {
    for (size_t off = 0; off < 4; off++)
        for (size_t n : kLengths)
            for (int value : {0x00, 0xa5, 0x1ff}) {
                alignas(4) uint8_t dst[600 + 2 * kGuard];
                const std::vector<uint8_t> before = Pattern(sizeof dst, 7);
                std::copy(before.begin(), before.end(), dst);

                void* r = BlockFill(dst + kGuard + off, value, n);

                EXPECT_EQ(r, dst + kGuard + off);
                std::vector<uint8_t> want = before;
                // Just the low byte of the value counts: 0x1ff has to fill with 0xff.
                for (size_t i = 0; i < n; i++) want[kGuard + off + i] = static_cast<uint8_t>(value);
                ASSERT_EQ(std::vector<uint8_t>(dst, dst + sizeof dst), want)
                    << "dst+" << off << " n=" << n << " value " << value;
            }
}

}  // namespace
