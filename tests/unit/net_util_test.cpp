// Byte order, unaligned fields, the Internet checksum and the Ethernet header.
#include <gtest/gtest.h>

#include <cstring>

#include "necfg.h"
#include "test_peer.h"
#include "util.h"

namespace {

using korax_test::Bytes;

// Checks the firmware's checksum, byte-order helpers and Ethernet header builder on small buffers,
// without a board. csum is compared first with literal sums, then stored into a header as a sender
// would, and last with an independent implementation over many lengths and two alignments. It
// returns the folded sum without complementing it, so the tests invert it before storing it or
// comparing it with a finished checksum.
TEST(NetChecksum, FoldedSumsOfKnownAreas) {
    struct Case {
        Bytes bytes;
        // Bytes pair up as little-endian half-words and an odd last byte counts as the low half:
        // 01 02 03 gives 0x0201 + 0x0003 = 0x0204.
        uint16_t sum;
    } cases[] = {
        {{}, 0x0000},
        {{0x01, 0x02, 0x03, 0x04}, 0x0604},
        {{0x01, 0x02, 0x03}, 0x0204},
        {{0xff, 0xff, 0xff, 0xff}, 0xffff},
        {{0x45, 0x00, 0x00, 0x1c, 0x00, 0x01, 0x00, 0x00, 0x80, 0x01,
          0x00, 0x00, 0xc0, 0xa8, 0x10, 0x08, 0xc0, 0xa8, 0x10, 0x01},
         0x7966},
        {{0x00, 0x01, 0xff, 0xff}, 0x0100},  // carry folded back in
    };
    for (const Case& c : cases) {
        alignas(4) uint8_t buf[64] = {};
        // An empty vector may give a null pointer, which memcpy must not get even for zero bytes.
        if (!c.bytes.empty())
            std::memcpy(buf, c.bytes.data(), c.bytes.size());
        EXPECT_EQ(csum(buf, static_cast<U16>(c.bytes.size())), c.sum) << korax_test::Hex(c.bytes);
    }
}

TEST(NetChecksum, ComplementStoredNativelyIsTheWireChecksum) {
    alignas(4) uint8_t hdr[20] = {0x45, 0x00, 0x00, 0x1c, 0x00, 0x01, 0x00, 0x00, 0x80, 0x01,
                                  0x00, 0x00, 0xc0, 0xa8, 0x10, 0x08, 0xc0, 0xa8, 0x10, 0x01};
    const U16 check = static_cast<U16>(~csum(hdr, 20));
    EXPECT_EQ(check, 0x8699);
    std::memcpy(hdr + 10, &check, 2);  // native 16-bit store
    EXPECT_EQ(hdr[10], 0x99);
    EXPECT_EQ(hdr[11], 0x86);
    // A receiver sums the header with its checksum included, and an intact one gives all ones.
    EXPECT_EQ(csum(hdr, 20), 0xffff);
    EXPECT_EQ(korax_test::InternetChecksum(hdr, 20), 0);  // the independent checksum agrees
}

// Areas start on a word or on a half-word (as the data after an Ethernet header do); the
// all-ones area makes every addition carry.
TEST(NetChecksum, AgreesWithTheIndependentChecksumOnPatterns) {
    // Room for the longest area, 1500 bytes, from offset 2.
    alignas(4) uint8_t patterned[1504];
    for (int i = 0; i < 1504; ++i) patterned[i] = static_cast<uint8_t>(i * 131 + (i >> 3));
    alignas(4) uint8_t ones[1504];
    std::memset(ones, 0xff, sizeof ones);
    for (const uint8_t* area : {patterned, ones})
        for (size_t start : {0, 2})
            for (U16 n : {0, 1, 2, 3, 4, 5, 6, 7, 19, 20, 21, 66, 511, 512, 1499, 1500}) {
                const uint8_t* p = area + start;
                const U16 mine = static_cast<U16>(~csum(p, n));
                const uint16_t theirs = korax_test::InternetChecksum(p, n);
                // The firmware's value is the byte-exchanged form of the network-order checksum.
                EXPECT_EQ(swapw(mine), theirs) << "start " << start << ", " << n << " bytes";
            }
}

TEST(NetByteOrder, SwapsAndPackedReads) {
    EXPECT_EQ(swapw(0x0800), 0x0008);
    EXPECT_EQ(swapw(0x1234), 0x3412);
    EXPECT_EQ(swapl(0xc0a81008), 0x0810a8c0u);
    EXPECT_EQ(swapl(0x00000001), 0x01000000u);
    alignas(4) uint8_t buf[12] = {0, 0x08, 0x10, 0xa8, 0xc0, 0, 0, 0, 0x08, 0x10, 0xa8, 0xc0};
    EXPECT_EQ(getpackedlong(buf + 1), 0xc0a81008u);
    EXPECT_EQ(getpackedlong(buf + 8), getpackedlong(buf + 1));
    // Overwrites bytes 3 to 6 and with them part of the copy at offset 1, so it has to follow the
    // reads.
    putpackedlong(buf + 3, 0x11223344);
    EXPECT_EQ(buf[3], 0x44);
    EXPECT_EQ(buf[6], 0x11);
}

TEST(NetFrame, MakeFrameWritesTheHeaderInWireOrder) {
    static ETHERFRAME f __attribute__((aligned(4)));
    // The twelve address bytes all differ, so exchanged addresses or a reversed one would show.
    const U8 src[6] = {1, 2, 3, 4, 5, 6};
    const U8 dst[6] = {0xa, 0xb, 0xc, 0xd, 0xe, 0xf};
    // The result is the whole frame length, 14 + 28.
    EXPECT_EQ(MakeFrame(&f, src, dst, PCOL_ARP, 28), 42);
    const U8* raw = reinterpret_cast<const U8*>(&f);
    EXPECT_EQ(Bytes(raw, raw + 14),
              (Bytes{0xa, 0xb, 0xc, 0xd, 0xe, 0xf, 1, 2, 3, 4, 5, 6, 0x08, 0x06}));
    SwapEther(&f);
    EXPECT_EQ(f.e.ptype, PCOL_ARP);
}

}  // namespace
