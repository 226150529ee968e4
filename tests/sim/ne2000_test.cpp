// The simulated RTL8019AS through its registers: remote DMA, reception into the ring, the
// address filter, overflow, transmission timing, reset, and guest values out of range.
#include <gtest/gtest.h>

#include <vector>

#include "sim/clock.h"
#include "sim/ne2000.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The tests work the simulated network controller through its register window and check its buffer
// memory, status bits and counters. Received frames go through the address filter into a ring of
// 256-byte pages, and the host moves data in or out by a remote DMA that is set up by count and
// address and then run through a data port. Transmitted frames leave the buffer memory for a
// listener that collects them in `sent`, while the shared clock decides when the transmitter is
// free again. Most tests begin with Configure(), which leaves register page 0 selected, and the
// DMA and transmit helpers depend on that page.
constexpr uint8_t kOwn[6] = {0x12, 0x34, 0x56, 0x78, 0x90, 0xab};

class Ne2000Model : public ::testing::Test {
   protected:
    Ne2000Model() : nic(clock) {
        nic.set_tx_listener([this](const sim::Frame& f) { sent.push_back(f); });
    }
    // Registers lie two bytes apart, so register 7 is at offset 0x0e, the data port (0x10) at 0x20
    // and the reset port (0x18) at 0x30. Which register a number means also depends on the page
    // last chosen through register 0.
    void W(unsigned reg, uint8_t v) { nic.write(reg << 1, 1, v); }
    uint8_t R(unsigned reg) { return static_cast<uint8_t>(nic.read(reg << 1, 1)); }
    // The board driver's configuration: ring 0x46..0x7d, CURR 0x47, own address, broadcast.
    void Configure(uint8_t rcr = 0x04) {
        // The controller is stopped first and started by the last write, so it cannot receive into
        // a half-configured ring. In between, 0x61 selects page 1 for the addresses and 0x20
        // returns to page 0. Register 7 is the interrupt status on page 0 but CURR on page 1, so
        // the order of these writes matters.
        W(0, 0x21);
        W(0x0e, 0x49);
        W(0x01, 0x46);
        W(0x02, 0x7e);
        W(0x03, 0x46);
        W(0x04, 0x40);
        W(0x07, 0xff);
        W(0, 0x61);
        for (int i = 0; i < 6; ++i) W(1 + i, kOwn[i]);
        for (int i = 0; i < 8; ++i) W(8 + i, 0xff);
        // CURR starts one page past the boundary at 0x46, which marks the ring as empty. The first
        // frame is therefore stored at 0x4700, the address the tests look at.
        W(0x07, 0x47);
        W(0, 0x20);
        W(0x0c, rcr);
        W(0x0d, 0x00);
        W(0, 0x22);
    }
    void StartDma(uint16_t addr, uint16_t count, bool write) {
        W(0x0a, static_cast<uint8_t>(count));
        W(0x0b, static_cast<uint8_t>(count >> 8));
        W(0x08, static_cast<uint8_t>(addr));
        W(0x09, static_cast<uint8_t>(addr >> 8));
        // The command starts the transfer, so count and address must be in place before it. Both
        // values also carry the start bit and select page 0, so calling this on a stopped
        // controller sets it running.
        W(0, write ? 0x12 : 0x0a);
    }
    Bytes ReadDma(uint16_t addr, uint16_t count) {
        StartDma(addr, count, false);
        Bytes out;
        for (unsigned i = 0; i + 1 < count; i += 2) {
            const uint32_t w = nic.read(0x20, 2);
            out.push_back(static_cast<uint8_t>(w));
            out.push_back(static_cast<uint8_t>(w >> 8));
        }
        // The loop moves whole halfwords, low byte first, and leaves the last byte of an odd count
        // to a byte read. A count of 3 takes one halfword and one byte.
        if (count & 1)
            out.push_back(static_cast<uint8_t>(nic.read(0x20, 1)));
        return out;
    }
    static Bytes FrameTo(const uint8_t* dst, size_t len, uint8_t seed = 0) {
        Bytes f(len);
        for (size_t i = 0; i < len; ++i) f[i] = static_cast<uint8_t>(seed + i);
        for (size_t i = 0; i < 6 && i < len; ++i) f[i] = dst[i];
        return f;
    }
    void Transmit(const Bytes& f) {
        // The data port is filled in halfwords, so the DMA count is rounded up to even, while the
        // length written below stays exact. 0x4000 is page 0x40, the transmit page set by
        // Configure(). The final 0x24 has neither start nor stop bit and leaves the running state
        // alone.
        StartDma(0x4000, static_cast<uint16_t>(f.size() + (f.size() & 1)), true);
        for (size_t i = 0; i < f.size(); i += 2)
            nic.write(0x20, 2, f[i] | (i + 1 < f.size() ? f[i + 1] << 8 : 0));
        W(0x05, static_cast<uint8_t>(f.size()));
        W(0x06, static_cast<uint8_t>(f.size() >> 8));
        W(0, 0x24);
    }
    // Must stay ahead of nic, because members are constructed in order of declaration and nic's
    // constructor takes the clock.
    sim::Clock clock;
    sim::Ne2000 nic;
    std::vector<sim::Frame> sent;
};

TEST_F(Ne2000Model, RemoteDmaMovesBytePairsLowByteFirstAndSignalsCompletion) {
    Configure();
    StartDma(0x5000, 5, true);
    nic.write(0x20, 2, 0x2211);
    nic.write(0x20, 2, 0x4433);
    EXPECT_EQ(R(7) & 0x40, 0);  // one byte left
    nic.write(0x20, 1, 0x55);
    EXPECT_NE(R(7) & 0x40, 0);
    nic.write(0x20, 2, 0x7766);  // past the count: ignored
    EXPECT_EQ(nic.peek(0x5000), 0x11);
    EXPECT_EQ(nic.peek(0x5001), 0x22);
    EXPECT_EQ(nic.peek(0x5004), 0x55);
    EXPECT_EQ(nic.peek(0x5005), 0x00);
    W(7, 0x40);
    EXPECT_EQ(R(7) & 0x40, 0);
    EXPECT_EQ(ReadDma(0x5001, 3), (Bytes{0x22, 0x33, 0x44}));
    EXPECT_NE(R(7) & 0x40, 0);
}

TEST_F(Ne2000Model, RemoteReadWrapsFromTheRingEndToItsStart) {
    Configure();
    nic.poke(0x7dfe, Bytes{1, 2});
    nic.poke(0x4600, Bytes{3, 4});
    // Page 0x7e is the ring's stop page and no longer belongs to it. These nines would show up in
    // the result if the address ran on instead of wrapping to 0x4600.
    nic.poke(0x7e00, Bytes{9, 9});
    EXPECT_EQ(ReadDma(0x7dfe, 4), (Bytes{1, 2, 3, 4}));
}

// A remote DMA of `dma_count` bytes from `addr`, `words` halfwords of it moved through the data
// port in one run or one access at a time.
struct DmaRun {
    const char* name;
    uint16_t addr;
    uint16_t dma_count;
    size_t words;
};

// A run of data port reads at once (the host's bulk path) returns and changes what as many
// single reads do: across the ring's end, past the count, from outside the buffer memory.
TEST_F(Ne2000Model, RunOfDataReadsIsTheSameAsSingleReads) {
    const DmaRun kCases[] = {
        {"inside the ring", 0x5000, 600, 300},      {"across the ring's end", 0x7dfa, 16, 8},
        {"ending on the ring's end", 0x7dfc, 8, 2}, {"past the count", 0x6000, 7, 6},
        {"from outside the memory", 0x3ffc, 8, 4},
    };
    // A pair holds the low address byte and the page number mixed with a constant, so data fetched
    // from a wrong offset or a wrong page differs from what is expected.
    for (uint32_t a = 0x4000; a < 0x8000; a += 2)
        nic.poke(a, Bytes{static_cast<uint8_t>(a), static_cast<uint8_t>(a >> 8 ^ 0x5a)});
    for (const DmaRun& c : kCases) {
        SCOPED_TRACE(c.name);
        Bytes single(2 * c.words), run(2 * c.words);
        uint8_t isr[2], next[2];
        for (int bulk = 0; bulk < 2; ++bulk) {
            Configure();
            W(7, 0xff);
            StartDma(c.addr, c.dma_count, false);
            Bytes& out = bulk ? run : single;
            if (bulk) {
                nic.read_run(0x20, 2, out.data(), c.words);
            } else {
                for (size_t i = 0; i < c.words; ++i) {
                    const uint32_t w = nic.read(0x20, 2);
                    out[2 * i] = static_cast<uint8_t>(w);
                    out[2 * i + 1] = static_cast<uint8_t>(w >> 8);
                }
            }
            isr[bulk] = R(7);
            // One more byte shows where the DMA address ended up, which equal data alone would
            // not. In the case that ends on the ring's end, two halfwords from 0x7dfc reach 0x7e00
            // with four bytes still to go, so this byte has to come from 0x4600.
            next[bulk] = static_cast<uint8_t>(nic.read(0x20, 1));
        }
        EXPECT_EQ(run, single);
        EXPECT_EQ(isr[1], isr[0]);
        EXPECT_EQ(next[1], next[0]) << "where the DMA stands after the run";
    }
}

// The same for a run of writes: the buffer memory, the status and the DMA's place after it.
TEST_F(Ne2000Model, RunOfDataWritesIsTheSameAsSingleWrites) {
    const DmaRun kCases[] = {
        {"inside the memory", 0x4000, 1514, 757},
        {"across the ring's end", 0x7dfa, 16, 8},
        {"past the count", 0x6000, 7, 6},
        {"from outside the memory", 0x3ffc, 8, 4},
    };
    Bytes data(2 * 757);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 5 + 1);
    for (const DmaRun& c : kCases) {
        SCOPED_TRACE(c.name);
        Bytes memory[2];
        uint8_t isr[2];
        for (int bulk = 0; bulk < 2; ++bulk) {
            // The memory is cleared before each of the two passes. Otherwise the bytes left by the
            // single writes could hide something the run failed to write.
            nic.poke(0x4000, Bytes(0x4000, 0));
            Configure();
            W(7, 0xff);
            StartDma(c.addr, c.dma_count, true);
            if (bulk)
                nic.write_run(0x20, 2, data.data(), c.words);
            else
                for (size_t i = 0; i < c.words; ++i)
                    nic.write(0x20, 2, data[2 * i] | data[2 * i + 1] << 8);
            isr[bulk] = R(7);
            nic.write(0x20, 1, 0xee);  // lands where the DMA stands, if it still runs
            for (uint32_t a = 0x4000; a < 0x8000; ++a) memory[bulk].push_back(nic.peek(a));
        }
        // A plain comparison in EXPECT_TRUE keeps a failure from printing two 16 KB vectors.
        EXPECT_TRUE(memory[1] == memory[0]) << "the buffer memory differs";
        EXPECT_EQ(isr[1], isr[0]);
    }
}

TEST_F(Ne2000Model, DmaOutsideTheBufferMemoryTouchesNothing) {
    Configure();
    EXPECT_EQ(ReadDma(0x3ffe, 4), (Bytes{0xff, 0xff, 0x00, 0x00}));
    StartDma(0xfffe, 4, true);
    for (int i = 0; i < 2; ++i) nic.write(0x20, 2, 0xabab);
    // The counter is in bytes: two from the read at 0x3ffe, whose other two bytes lie inside the
    // memory and read as zero, and four from the write, which begins at 0xfffe and wraps past the
    // end of the 16-bit address.
    EXPECT_EQ(nic.stats().dma_outside, 6u);
    for (uint32_t a = 0x4000; a < 0x8000; ++a) ASSERT_EQ(nic.peek(a), 0) << a;
}

TEST_F(Ne2000Model, ReceptionStoresHeaderFrameAndCheckSequenceAtCurr) {
    Configure();
    const Bytes f = FrameTo(kOwn, 300, 7);
    nic.receive(f);
    // A 4-byte header, 300 bytes of frame and a 4-byte check sequence make 308 bytes, which take
    // two pages from 0x47. CURR and the header's next-page byte are therefore both 0x49.
    EXPECT_EQ(nic.curr(), 0x49);
    EXPECT_NE(R(7) & 0x01, 0);
    const Bytes hdr = ReadDma(0x4700, 4);
    EXPECT_EQ(hdr, (Bytes{0x01, 0x49, 0x30, 0x01}));  // count 300 + 4
    EXPECT_EQ(ReadDma(0x4704, 300), f);
    W(0, 0x62);
    EXPECT_EQ(R(7), 0x49);  // CURR on page 1
    W(0, 0x22);
}

TEST_F(Ne2000Model, ShortFramesArePaddedToSixtyBytes) {
    Configure();
    nic.receive(FrameTo(kOwn, 42));
    const Bytes hdr = ReadDma(0x4700, 4);
    EXPECT_EQ(hdr[2] | hdr[3] << 8, 64);
    const Bytes body = ReadDma(0x4704 + 42, 18);
    EXPECT_EQ(body, Bytes(18, 0));
    nic.receive(Bytes{});
    EXPECT_EQ(nic.stats().rx_filtered, 1u);  // a padded empty frame names 00:00:00:00:00:00
}

TEST_F(Ne2000Model, AddressFilter) {
    const uint8_t other[6] = {0x12, 0x34, 0x56, 0x78, 0x90, 0xac};
    const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    const uint8_t mcast[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01};
    // Bit 2 of the receive configuration admits broadcasts, bit 3 multicasts and bit 4 any
    // address. Bit 5 keeps even a matching frame out of memory, as the last case shows.
    // Configure() sets the multicast hash to all ones, so the hash rejects no group and bit 3
    // alone decides.
    const struct {
        uint8_t rcr;
        const uint8_t* dst;
        bool stored;
    } cases[] = {{0x04, kOwn, true},   {0x04, other, false}, {0x04, bcast, true},
                 {0x00, bcast, false}, {0x04, mcast, false}, {0x0c, mcast, true},
                 {0x10, other, true},  {0x24, kOwn, false}};
    Configure();
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.rcr));
        W(0x0c, c.rcr);
        const uint64_t before = nic.stats().rx_stored;
        nic.receive(FrameTo(c.dst, 64));
        EXPECT_EQ(nic.stats().rx_stored - before, c.stored ? 1u : 0u);
    }
}

TEST_F(Ne2000Model, FullRingSetsOverflowAndNeverWritesTheBoundaryPage) {
    Configure();
    nic.poke(0x4600, Bytes(256, 0xcc));
    for (int i = 0; i < 60; ++i) nic.receive(FrameTo(kOwn, 200, static_cast<uint8_t>(i)));
    // The ring has 56 pages, 0x46 to 0x7d, and the boundary page is kept free. A frame needs 200 +
    // 4 + 4 = 208 bytes and so one page, which leaves 5 of the 60 without room. CURR then has
    // wrapped round to the boundary at 0x46.
    EXPECT_EQ(nic.stats().rx_stored, 55u);  // one page each, 55 free pages
    EXPECT_EQ(nic.stats().rx_overflow, 5u);
    EXPECT_NE(R(7) & 0x10, 0);
    EXPECT_EQ(nic.curr(), 0x46);
    for (uint32_t a = 0x4600; a < 0x4700; ++a) ASSERT_EQ(nic.peek(a), 0xcc);
    EXPECT_EQ(R(0x0f), 5);  // missed packets, cleared by the read
    EXPECT_EQ(R(0x0f), 0);
    // Moving the boundary frees pages again.
    W(3, 0x50);
    nic.receive(FrameTo(kOwn, 200));
    EXPECT_EQ(nic.stats().rx_stored, 56u);
}

TEST_F(Ne2000Model, NothingIsStoredWhileStoppedOrWithABadRing) {
    nic.receive(FrameTo(kOwn, 64));  // never configured
    Configure();
    W(0, 0x21);
    nic.receive(FrameTo(kOwn, 64));
    W(0, 0x22);
    // In turn: start after stop, a stop page past the end of the memory at 0x80, a start page
    // below its beginning at 0x40, and a ring with no pages. With the frames before configuration,
    // while stopped and with CURR outside the ring, that makes the seven counted below.
    const struct {
        uint8_t pstart, pstop;
    } bad[] = {{0x7e, 0x46}, {0x46, 0x90}, {0x20, 0x50}, {0x50, 0x50}};
    for (auto b : bad) {
        W(1, b.pstart);
        W(2, b.pstop);
        nic.receive(FrameTo(kOwn, 64));
    }
    W(1, 0x46);
    W(2, 0x7e);
    W(0, 0x62);
    W(7, 0x10);  // CURR outside the ring
    W(0, 0x22);
    nic.receive(FrameTo(kOwn, 64));
    EXPECT_EQ(nic.stats().rx_stored, 0u);
    EXPECT_EQ(nic.stats().rx_not_running, 7u);
    for (uint32_t a = 0x4000; a < 0x8000; ++a) ASSERT_EQ(nic.peek(a), 0) << a;
}

TEST_F(Ne2000Model, OversizeFramesAreDropped) {
    Configure();
    nic.receive(FrameTo(kOwn, 1515));
    nic.receive(FrameTo(kOwn, 1514));
    EXPECT_EQ(nic.stats().rx_oversize, 1u);
    EXPECT_EQ(nic.stats().rx_stored, 1u);
    // The header is at the first free page, so the dropped frame before it did not move CURR. The
    // count is 1514 plus the 4-byte check sequence.
    const Bytes hdr = ReadDma(0x4700, 4);
    EXPECT_EQ(hdr[2] | hdr[3] << 8, 1518);
}

TEST_F(Ne2000Model, TransmitterIsBusyForTheFramesWireTime) {
    Configure();
    // At 10 Mbit/s a byte takes 0.8 us, and 24 bytes are added for preamble, check sequence and
    // the gap between frames. A 42-byte frame takes as long as one of 60, 67.2 us, because the
    // wire time counts the padding, though the listener gets the 42 bytes as written.
    const struct {
        size_t len;
        uint64_t ps;
    } cases[] = {
        {60, (60 + 24) * 800000ull}, {42, (60 + 24) * 800000ull}, {1514, (1514 + 24) * 800000ull}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.len);
        sent.clear();
        const Bytes f = FrameTo(kOwn, c.len, 3);
        Transmit(f);
        const uint64_t start = clock.now_ps();
        // The listener has the frame as soon as the command is written. Only the busy bit and the
        // completion status wait for the wire time, so a test that needs the transmitter idle has
        // to move the clock.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], f);
        EXPECT_NE(R(0) & 0x04, 0);
        W(0, 0x24);  // a second command while busy sends nothing
        EXPECT_EQ(sent.size(), 1u);
        clock.advance_to_ps(start + c.ps - 1000000);
        EXPECT_NE(R(0) & 0x04, 0);
        EXPECT_EQ(R(7) & 0x02, 0);
        clock.advance_to_ps(start + c.ps);
        EXPECT_EQ(R(0) & 0x04, 0);
        EXPECT_NE(R(7) & 0x02, 0);
        EXPECT_EQ(R(4) & 0x01, 1);  // TSR
        // Clearing the completion bit lets the next case check that it is still 0 before its own
        // frame ends.
        W(7, 0x02);
    }
}

TEST_F(Ne2000Model, LoopbackAndOutOfRangeTransmissionsDoNotReachTheWire) {
    Configure();
    W(0x0d, 0x02);
    Transmit(FrameTo(kOwn, 60));
    EXPECT_TRUE(sent.empty());
    clock.advance_to_ps(clock.now_ps() + sim::kPsPerMs);
    W(0x0d, 0x00);
    W(0x04, 0x7f);  // last page: only 256 bytes exist
    W(0x05, 0x00);
    W(0x06, 0x06);
    W(0, 0x24);
    ASSERT_EQ(sent.size(), 1u);
    // The length asked for is 0x0600 = 1536 bytes, but page 0x7f begins at 0x7f00 and the memory
    // ends at 0x8000, so the frame is cut to 256. A source below the memory, tried next, sends
    // nothing and sets the error bit 0x08 instead.
    EXPECT_EQ(sent[0].size(), 256u);
    clock.advance_to_ps(clock.now_ps() + sim::kPsPerMs);
    W(0x04, 0x00);  // below the buffer memory
    W(0, 0x24);
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_NE(R(7) & 0x08, 0);
}

TEST_F(Ne2000Model, CommandWithoutStartOrStopKeepsItRunning) {
    Configure();
    W(0, 0x20);
    EXPECT_TRUE(nic.started());
    // This command switches to page 1 and the next one back to page 0. Neither has the start or
    // stop bit, so changing pages must not stop reception.
    W(0, 0x60);
    W(0, 0x20);
    nic.receive(FrameTo(kOwn, 64));
    EXPECT_EQ(nic.stats().rx_stored, 1u);
    W(0, 0x21);
    EXPECT_FALSE(nic.started());
    EXPECT_NE(R(7) & 0x80, 0);
    W(7, 0xff);
    EXPECT_NE(R(7) & 0x80, 0);  // RST is not cleared by writing it
}

TEST_F(Ne2000Model, ResetLineAndResetPort) {
    Configure();
    nic.set_reset_line(true);
    EXPECT_EQ(R(0), 0);
    // A write while the line is held has no effect: the start bit given here is gone once the line
    // is released, and the command register then shows stop.
    W(0, 0x22);
    nic.set_reset_line(true);  // repeated level: no edge
    nic.set_reset_line(false);
    EXPECT_FALSE(nic.started());
    EXPECT_EQ(R(7), 0x80);
    EXPECT_EQ(R(0) & 0x03, 0x01);
    nic.receive(FrameTo(kOwn, 64));
    EXPECT_EQ(nic.stats().rx_stored, 0u);
    Configure();
    EXPECT_TRUE(nic.started());
    // A mere read of the reset port resets the controller, so code that dumps this address range
    // would stop it.
    nic.read(0x30, 1);
    EXPECT_FALSE(nic.started());
    EXPECT_NE(R(7) & 0x80, 0);
}

TEST_F(Ne2000Model, InterruptOutputFollowsTheMaskedStatus) {
    Configure();
    W(0x0f, 0x35);
    EXPECT_FALSE(nic.interrupt());
    nic.receive(FrameTo(kOwn, 64));
    EXPECT_TRUE(nic.interrupt());
    // Masking lowers the output but leaves the status bit set, so with the mask restored it takes
    // the write of 1 to the status register to keep the output low.
    W(0x0f, 0x00);
    EXPECT_FALSE(nic.interrupt());
    W(0x0f, 0x35);
    W(7, 0x01);
    EXPECT_FALSE(nic.interrupt());
}

TEST_F(Ne2000Model, PowerOnClearsTheRingAndStopsTheController) {
    Configure();
    nic.receive(FrameTo(kOwn, 64));
    nic.power_on_reset();
    EXPECT_FALSE(nic.started());
    // The first byte stored at 0x4700 was the header's status, 1, so a zero here shows that the
    // buffer memory was cleared and not just the registers.
    EXPECT_EQ(nic.peek(0x4700), 0);
    EXPECT_EQ(nic.curr(), 0);
    EXPECT_EQ(R(7), 0x80);
}

TEST_F(Ne2000Model, UnmodelledRegistersAreTaggedAndReadZero) {
    Configure();
    W(0, 0xe2);  // page 3
    EXPECT_EQ(R(1), 0);
    W(5, 0x80);
    W(0, 0x22);
    EXPECT_EQ(nic.read(0x3e, 1), 0u);
    // The three entries are the read of register 1 and the write of register 5 on page 3, then the
    // read at offset 0x3e, which is register 0x1f. The command register works on page 3 too, or
    // the way back to page 0 would be lost.
    ASSERT_EQ(nic.tagged().size(), 3u);
    EXPECT_EQ(nic.tagged()[0].page, 3);
    EXPECT_TRUE(nic.tagged()[1].write);
    EXPECT_EQ(nic.tagged()[2].reg, 0x1f);
}

}  // namespace
