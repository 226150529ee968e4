// The controller driver against the simulated RTL8019AS: reset and configuration order, the
// receive ring (wrap, boundary, byte count limits, overflow) and the transmitter.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "44b.h"
#include "bal_host.h"
#include "main.h"
#include "ne2000.h"
#include "test_peer.h"

namespace {

using korax_test::Bytes;
using korax_test::NetRig;

// Each test starts from a controller that has been reset and an empty ring, with BNRY at 0x46 and
// CURR at 0x47. Driver code runs as firmware through Fw, while the test reaches registers and
// buffer memory directly from outside.
class Driver : public ::testing::Test {
   protected:
    void SetUp() override { rig.ResetOnly(); }
    // A failed ASSERT leaves this function but not the test that called it, so Get then returns
    // its initial 0.
    void Fw(const std::function<void()>& body) {
        ASSERT_TRUE(rig.hb().Run(body, 0, 60000)) << rig.hb().halt_reason();
    }
    sim::Board& board() { return rig.hb().board(); }
    // Ring pointers set from outside the driver, as another program on the board could.
    void SetRing(uint8_t bnry, uint8_t curr) {
        // CURR is on register page 1 and BNRY on page 0, both behind the same window of addresses.
        // 0x62 selects page 1 and 0x22 goes back to page 0, which has to happen before BNRY is
        // written and is also the page the driver finds afterwards.
        board().write(EN_CR, 1, 0x62);
        board().write(EN_CURR, 1, curr);
        board().write(EN_CR, 1, 0x22);
        board().write(EN_BNRY, 1, bnry);
    }
    // A ring entry written straight into the buffer memory.
    void PutEntry(uint8_t page, uint8_t stat, uint8_t next, uint16_t count, const Bytes& data) {
        // The 4-byte header is status, next page, then the count with its low byte first. The
        // count includes 4 bytes beyond the data, so 96 bytes of data go with a count of 100.
        Bytes e = {stat, next, static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8)};
        e.insert(e.end(), data.begin(), data.end());
        rig.nic().poke(static_cast<uint32_t>(page) << 8, e);
    }
    unsigned short Get(ETHERFRAME* efp) {
        unsigned short n = 0;
        Fw([&] { n = GetEthernet(efp); });
        return n;
    }
    // Counts what the trace holds, so tracing must be on before the code of interest runs. The
    // width tells word accesses from byte accesses.
    size_t CountAccesses(uint32_t addr, bool write, uint8_t width) {
        size_t n = 0;
        for (const sim::Access& a : board().trace())
            if (a.addr == addr && a.write == write && a.width == width)
                ++n;
        return n;
    }
    NetRig rig;
    ETHERFRAME frame __attribute__((aligned(4)));
};

Bytes Pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    // Without the i >> 8 term the pattern would repeat every 256 bytes, which is one ring page,
    // and a page read twice or out of order would go unnoticed.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 3 + (i >> 8));
    return b;
}

// The ring is pages 0x46 to 0x7d, 0x38 of them. A page outside is moved by one ring length, once:
// 0x7e - 0x38 = 0x46 and 0x45 + 0x38 = 0x7d. Values far outside stay outside, as 0x00 gives 0x38
// and 0xff gives 0xc7.
TEST(NicWrap, FoldsPagesIntoTheRing) {
    const struct {
        unsigned char in, out;
    } cases[] = {{0x7e, 0x46}, {0x7f, 0x47}, {0x45, 0x7d}, {0x50, 0x50},
                 {0x46, 0x46}, {0x7d, 0x7d}, {0x00, 0x38}, {0xff, 0xc7}};
    for (auto c : cases) EXPECT_EQ(nicwrap(c.in), c.out) << int(c.in);
}

TEST_F(Driver, ResetNicProgramsTheControllerInOrder) {
    board().set_trace(true);
    Fw(ResetNic);
    // Every controller write and the PC14 writes, in order.
    std::vector<std::pair<uint32_t, uint32_t>> got;
    for (const sim::Access& a : board().trace()) {
        const bool nic = a.addr >= EN_IO_BASE && a.addr < EN_IO_BASE + 0x40;
        if (a.write && (nic || a.addr == rPDATC))
            got.emplace_back(a.addr, a.value);
    }
    // The other bits of port C are not fixed by the test, so the value is taken from the first
    // port write. Bit 14 must be set in it, and the second write must differ in that bit alone.
    const uint32_t pdatc_high = got.size() > 1 ? got[1].second : 0;
    EXPECT_NE(pdatc_high & 0x4000, 0u);
    // The order matters: the controller is stopped (0x21) before it is configured, and 0x61
    // selects register page 1 for the station address, the multicast filter and CURR. The normal
    // receive and transmit settings come after the return to page 0, and the start command 0x22
    // comes last. PSTOP is 0x7e, one past the last ring page.
    const std::vector<std::pair<uint32_t, uint32_t>> want = {
        {EN_CR, 0x22},        {rPDATC, pdatc_high},
        {EN_RESET, 0x00},     {rPDATC, pdatc_high & 0xbfff},
        {EN_CR, 0x21},        {EN_DCR, 0x49},
        {EN_RBCR0, 0},        {EN_RBCR1, 0},
        {EN_RCR, 0x20},       {EN_TCR, 0x02},
        {EN_TPSR, 0x40},      {EN_PSTART, 0x46},
        {EN_PSTOP, 0x7e},     {EN_BNRY, 0x46},
        {EN_ISR, 0xff},       {EN_IMR, 0x0f},
        {EN_CR, 0x61},        {EN_PAR0, 0x12},
        {EN_PAR0 + 2, 0x34},  {EN_PAR0 + 4, 0x56},
        {EN_PAR0 + 6, 0x78},  {EN_PAR0 + 8, 0x90},
        {EN_PAR0 + 10, 0xab}, {EN_MAR0, 0xff},
        {EN_MAR0 + 2, 0xff},  {EN_MAR0 + 4, 0xff},
        {EN_MAR0 + 6, 0xff},  {EN_MAR0 + 8, 0xff},
        {EN_MAR0 + 10, 0xff}, {EN_MAR0 + 12, 0xff},
        {EN_MAR0 + 14, 0xff}, {EN_CURR, 0x47},
        {EN_CR, 0x20},        {EN_RCR, 0x04},
        {EN_TCR, 0x00},       {EN_ISR, 0xff},
        {EN_IMR, 0x35},       {EN_CR, 0x22},
    };
    EXPECT_EQ(got, want);
    // PC14 becomes an output before it goes high and an input again after the reset pulse.
    const std::vector<uint32_t> pconc = board().writes_to(rPCONC);
    ASSERT_EQ(pconc.size(), 2u);
    EXPECT_EQ(pconc[0] & (3u << 28), 1u << 28);
    EXPECT_EQ(pconc[1] & (3u << 28), 0u);
    EXPECT_TRUE(rig.nic().started());
    EXPECT_EQ(rig.nic().curr(), 0x47);
    EXPECT_EQ(rig.nic().bnry(), 0x46);
}

TEST_F(Driver, ResetNicStopsWhenTheControllerShowsNoReset) {
    // A status register that reads 0 never shows the reset flag. The driver then issues the stop
    // command and returns before it configures anything.
    board().override_read(EN_ISR, [] { return 0u; });
    board().set_trace(true);
    Fw(ResetNic);
    EXPECT_TRUE(board().writes_to(EN_DCR).empty());
    EXPECT_TRUE(board().writes_to(EN_PAR0).empty());
    EXPECT_EQ(board().writes_to(EN_CR), (std::vector<uint32_t>{0x22, 0x21}));
    EXPECT_FALSE(rig.nic().started());
}

// The ring is empty when the page after BNRY equals CURR, as it is after a reset. The driver must
// see this from the pointers alone, without starting a remote read.
TEST_F(Driver, EmptyRingReturnsZeroAndReadsNoHeader) {
    board().set_trace(true);
    EXPECT_EQ(Get(&frame), 0);
    EXPECT_TRUE(board().writes_to(EN_RSAR0).empty());
    EXPECT_EQ(CountAccesses(EN_DATAW, false, 2), 0u);
}

TEST_F(Driver, FirstFrameAfterResetIsOnPage47) {
    const Bytes f =
        korax_test::EthFrame(korax_test::kBoardMac, {2, 0, 0, 0, 0, 1}, 0x0800, Pattern(300, 1));
    rig.nic().receive(f);
    EXPECT_EQ(rig.nic().peek(0x4700), 0x01);  // good status
    EXPECT_EQ(rig.nic().peek(0x4701), 0x49);  // 4 + 314 + 4 bytes: two pages
    EXPECT_EQ(Get(&frame), 314);
    EXPECT_EQ(Bytes(reinterpret_cast<U8*>(&frame), reinterpret_cast<U8*>(&frame) + 314), f);
    // BNRY is set to the page before the next entry: the header names 0x49, so it becomes 0x48.
    // That equals CURR - 1, hence the empty result on the following call.
    EXPECT_EQ(rig.nic().bnry(), 0x48);
    EXPECT_EQ(Get(&frame), 0);
}

TEST_F(Driver, BoundaryAtRingEndReadsFromTheFirstRingPage) {
    // The page after 0x7d would be 0x7e, which is outside the ring, so the entry has to be read
    // from 0x46. The decoy at 0x7e has other data to expose a missing wrap.
    SetRing(0x7d, 0x4a);
    const Bytes data = Pattern(96, 7);
    PutEntry(0x46, 0x01, 0x47, 100, data);
    PutEntry(0x7e, 0x01, 0x7f, 100, Pattern(96, 99));  // must not be read
    EXPECT_EQ(Get(&frame), 96);
    EXPECT_EQ(Bytes(reinterpret_cast<U8*>(&frame), reinterpret_cast<U8*>(&frame) + 96), data);
    EXPECT_EQ(rig.nic().bnry(), 0x46);
    EXPECT_EQ(nichdr.next, 0x47);
}

TEST_F(Driver, FrameWrappingTheRingEndIsReadWhole) {
    // The entry starts on page 0x7c and takes 1014 + 8 = 1022 bytes, so four pages. Its data has
    // to continue at 0x4600 after 0x7dff.
    SetRing(0x7b, 0x7c);
    const Bytes f =
        korax_test::EthFrame(korax_test::kBoardMac, {2, 0, 0, 0, 0, 1}, 0x0800, Pattern(1000, 3));
    rig.nic().receive(f);
    EXPECT_EQ(rig.nic().curr(), 0x48);  // 0x7c, 0x7d, 0x46, 0x47
    EXPECT_EQ(Get(&frame), 1014);
    EXPECT_EQ(Bytes(reinterpret_cast<U8*>(&frame), reinterpret_cast<U8*>(&frame) + 1014), f);
    EXPECT_EQ(rig.nic().bnry(), 0x47);
}

// A frame's data comes off the port as one run unless someone watches the bus: the same bytes
// at the same guest time either way, and a time limit inside the run stops it at the read that
// reaches the limit, as single reads would.
TEST(DriverRun, FrameReadAtOnceTakesTheTimeOfItsSingleReads) {
    struct Outcome {
        unsigned short len = 0;
        Bytes data;
        uint64_t start_ps = 0;
        uint64_t end_ps = 0;
        bool returned = false;
    };
    const Bytes f =
        korax_test::EthFrame(korax_test::kBoardMac, {2, 0, 0, 0, 0, 1}, 0x0800, Pattern(1201, 5));
    // Tracing counts as watching the bus and forces single reads; without it the data is taken as
    // one run. A new rig for each call gives both ways the same starting state, so their end times
    // can be compared directly.
    auto get = [&f](bool traced, uint64_t limit_after_ps) {
        NetRig rig;
        rig.ResetOnly();
        rig.nic().receive(f);
        rig.hb().board().set_trace(traced);
        static ETHERFRAME frame __attribute__((aligned(4)));
        std::memset(&frame, 0, sizeof frame);
        Outcome o;
        o.returned = rig.hb().Run(
            [&] {
                sim::Clock& clock = rig.hb().board().clock();
                o.start_ps = clock.now_ps();
                // The limit is set inside the firmware call and counted from there, so time spent
                // before the driver starts does not shift the point where it cuts in.
                if (limit_after_ps)
                    bal_host::SetLimits({clock.now_ps() + limit_after_ps, 0});
                o.len = GetEthernet(&frame);
            },
            0, 60000);
        o.end_ps = rig.hb().board().clock().now_ps();
        o.data.assign(reinterpret_cast<U8*>(&frame), reinterpret_cast<U8*>(&frame) + f.size());
        return o;
    };
    const Outcome single = get(true, 0), run = get(false, 0);
    ASSERT_TRUE(single.returned && run.returned);
    EXPECT_EQ(single.len, f.size());
    EXPECT_EQ(single.data, f);
    EXPECT_EQ(run.data, f);
    EXPECT_EQ(run.end_ps, single.end_ps);

    // Three quarters of the way: inside the frame's data, which takes most of the call.
    const uint64_t limit = (single.end_ps - single.start_ps) * 3 / 4;
    // Both calls must be stopped, and at the same moment. The run may not overshoot the limit just
    // because it moves many bytes at once.
    const Outcome cut_single = get(true, limit), cut_run = get(false, limit);
    EXPECT_FALSE(cut_single.returned);
    EXPECT_FALSE(cut_run.returned);
    EXPECT_EQ(cut_run.end_ps, cut_single.end_ps);
}

// Likewise for a frame sent: its data goes onto the port as one run, the same frame on the wire
// at the same guest time as with single writes, and each write seen by the store hook.
TEST(DriverRun, FrameSentAtOnceTakesTheTimeOfItsSingleWrites) {
    struct Outcome {
        std::vector<sim::Frame> sent;
        uint64_t end_ps = 0;
        size_t port_stores = 0;
    };
    static ETHERFRAME frame __attribute__((aligned(4)));
    const Bytes f =
        korax_test::EthFrame({2, 0, 0, 0, 0, 1}, korax_test::kBoardMac, 0x0800, Pattern(1000, 9));
    std::memcpy(&frame, f.data(), f.size());
    auto put = [&f](bool traced) {
        NetRig rig;
        rig.ResetOnly();
        Outcome o;
        rig.nic().set_tx_listener([&o](const sim::Frame& sent) { o.sent.push_back(sent); });
        rig.hb().board().set_trace(traced);
        EXPECT_TRUE(rig.hb().Run(
            [&] {
                // The hook counts stores to the data port, to check that a run still reports each
                // word: 1014 bytes make 507 stores.
                bal_host::SetStoreHook([&o](uint32_t addr, uint32_t) {
                    if (addr == EN_DATAW)
                        ++o.port_stores;
                });
                PutEthernet(&frame, static_cast<unsigned short>(f.size()));
            },
            0, 60000));
        o.end_ps = rig.hb().board().clock().now_ps();
        return o;
    };
    const Outcome single = put(true), run = put(false);
    ASSERT_EQ(single.sent.size(), 1u);
    EXPECT_EQ(single.sent[0], f);
    EXPECT_EQ(run.sent, single.sent);
    EXPECT_EQ(run.end_ps, single.end_ps);
    EXPECT_EQ(single.port_stores, f.size() / 2);
    EXPECT_EQ(run.port_stores, single.port_stores);
}

TEST_F(Driver, ByteCountLimitsDecideWhatIsCopied) {
    // Frames are copied for counts from 64 to 1518 if status bit 0 is set; other status bits, as
    // in 0x21, do not prevent it.
    const struct {
        uint8_t stat;
        uint16_t count;
        bool copied;
    } cases[] = {{0x01, 63, false},   {0x01, 64, true},   {0x01, 1518, true},
                 {0x01, 1519, false}, {0x00, 200, false}, {0x21, 200, true},
                 {0x01, 0, false},    {0x01, 3, false},   {0x01, 0xffff, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        const uint8_t page = 0x47;
        const uint8_t next = 0x4e;  // room for the largest entry
        // For counts that fit no frame the entry still gets 1514 bytes of data, so a wrong copy
        // would have something to show.
        const size_t n = c.count >= 4 && c.count <= 1518 ? c.count - 4u : 1514u;
        const Bytes data = Pattern(n, static_cast<uint8_t>(page));
        SetRing(static_cast<uint8_t>(nicwrap(static_cast<uint8_t>(page - 1))), next);
        PutEntry(page, c.stat, next, c.count, data);
        std::memset(&frame, 0x5a, sizeof frame);
        // The return value is the count less 4 in 16 bits, even when nothing was copied: a count
        // of 0 returns 0xfffc. A nonzero result therefore does not mean that the buffer was
        // filled.
        EXPECT_EQ(Get(&frame), static_cast<unsigned short>(c.count - 4));
        const U8* raw = reinterpret_cast<U8*>(&frame);
        if (c.copied) {
            EXPECT_EQ(Bytes(raw, raw + n), data);
            EXPECT_EQ(raw[n], 0x5a);  // not one byte more
        } else {
            EXPECT_EQ(Bytes(raw, raw + sizeof frame), Bytes(sizeof frame, 0x5a));
        }
        // A refused entry is released like a good one, otherwise the driver would meet it again on
        // each call.
        EXPECT_EQ(rig.nic().bnry(), next - 1);
    }
}

TEST_F(Driver, NullBufferDropsOneFrame) {
    for (int i = 0; i < 2; ++i)
        rig.nic().receive(korax_test::EthFrame(korax_test::kBoardMac, {2, 0, 0, 0, 0, 1}, 0x0800,
                                               Pattern(100, static_cast<uint8_t>(i))));
    // A null buffer still returns the length and moves the boundary on, which lets a caller
    // discard a frame.
    EXPECT_EQ(Get(nullptr), 114);
    EXPECT_EQ(Get(&frame), 114);
    EXPECT_EQ(reinterpret_cast<U8*>(&frame)[14], 1);  // the second frame's payload
    EXPECT_EQ(Get(&frame), 0);
}

TEST_F(Driver, NextPageOutsideTheRingMeansThePageAfter) {
    // 0x45 and 0x7e lie just outside the two ends of the ring. The frame itself is still read; the
    // entry is then taken to be one page long, so the next page is 0x52 and BNRY becomes 0x51.
    const uint8_t bad_next[] = {0x00, 0x45, 0x7e, 0xff};
    for (uint8_t next : bad_next) {
        SCOPED_TRACE(int(next));
        SetRing(0x50, 0x60);
        PutEntry(0x51, 0x01, next, 64, Pattern(60, 1));
        EXPECT_EQ(Get(&frame), 60);
        EXPECT_EQ(rig.nic().bnry(), 0x51);
    }
}

TEST_F(Driver, OverflowResetsTheControllerAndEmptiesTheRing) {
    const Bytes f =
        korax_test::EthFrame(korax_test::kBoardMac, {2, 0, 0, 0, 0, 1}, 0x0800, Pattern(1000, 1));
    for (int i = 0; i < 20; ++i) rig.nic().receive(f);  // 4 pages each: 13 fit in 55
    EXPECT_EQ(rig.nic().stats().rx_stored, 13u);
    EXPECT_NE(rig.nic().isr() & ENISR_OVER, 0);
    // Recovery discards the 13 stored frames as well: the call returns 0 and the pointers are back
    // at their values after a reset.
    EXPECT_EQ(Get(&frame), 0);
    EXPECT_EQ(rig.nic().isr() & ENISR_OVER, 0);
    EXPECT_EQ(rig.nic().curr(), 0x47);
    EXPECT_EQ(rig.nic().bnry(), 0x46);
    rig.nic().receive(f);
    EXPECT_EQ(rig.nic().peek(0x4700), 0x01);
    EXPECT_EQ(Get(&frame), 1014);
}

TEST_F(Driver, PutEthernetPadsCutsAndRefusesWhileBusy) {
    std::vector<Bytes> sent;
    rig.nic().set_tx_listener([&](const sim::Frame& f) { sent.push_back(f); });
    U8* raw = reinterpret_cast<U8*>(&frame);
    // The whole buffer is filled because padding comes from it: a 42-byte frame goes out with
    // bytes 42 to 59 of the buffer, not with zeros.
    for (size_t i = 0; i < sizeof frame; ++i) raw[i] = static_cast<U8>(i);
    const struct {
        unsigned short len, sent;
    } cases[] = {{42, 60}, {0, 60}, {60, 60}, {61, 61}, {1514, 1514}, {1600, 1514}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.len);
        sent.clear();
        unsigned short r = 0;
        Fw([&] { r = PutEthernet(&frame, c.len); });
        EXPECT_EQ(r, c.sent);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], Bytes(raw, raw + c.sent));
        // A second frame right away finds the transmitter busy.
        Fw([&] { r = PutEthernet(&frame, 100); });
        EXPECT_EQ(r, 0);
        EXPECT_EQ(sent.size(), 1u);
        // Guest time has to pass here so that the transmitter is free again for the next case.
        rig.Idle(1.5);
    }
}

// The two directions treat an odd length differently. Writing 61 bytes rounds up to 31 words, so
// the source needs one more readable byte, which also lands in the controller. Reading 61 takes 30
// words and one byte access, and leaves the byte after the target alone.
TEST_F(Driver, OddLengthsUseWholeWordsAndOneByte) {
    board().set_trace(true);
    U8 buf[64] __attribute__((aligned(4)));
    for (int i = 0; i < 64; ++i) buf[i] = static_cast<U8>(0xc0 + i);
    Fw([&] { putnic(0x5000, buf, 61); });
    EXPECT_EQ(CountAccesses(EN_DATAW, true, 2), 31u);
    EXPECT_EQ(board().writes_to(EN_RBCR0), (std::vector<uint32_t>{62}));
    for (int i = 0; i < 62; ++i) EXPECT_EQ(rig.nic().peek(0x5000 + i), buf[i]) << i;
    // Cleared so that the counts below cover the read alone.
    board().clear_trace();
    U8 back[64] __attribute__((aligned(4)));
    std::memset(back, 0xee, sizeof back);
    Fw([&] { getnic(0x5000, back, 61); });
    EXPECT_EQ(CountAccesses(EN_DATAW, false, 2), 30u);
    EXPECT_EQ(CountAccesses(EN_DATAB, false, 1), 1u);
    EXPECT_EQ(board().writes_to(EN_RBCR0), (std::vector<uint32_t>{61}));
    EXPECT_EQ(Bytes(back, back + 61), Bytes(buf, buf + 61));
    EXPECT_EQ(back[61], 0xee);
}

}  // namespace
