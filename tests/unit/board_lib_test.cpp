// Ports, LEDs, beeper, heap and cache flush of the board support library.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "44b.h"
#include "44blib.h"
#include "bal.h"
#include "bal_host.h"
#include "host_board.h"
#include "option.h"

namespace {

using korax_test::HostBoard;

using Write = std::pair<uint32_t, uint32_t>;

// Collects writes in trace order from the range that includes from and excludes to. Reads are
// skipped and the access size is not kept.
std::vector<Write> WritesIn(const sim::Board& board, uint32_t from, uint32_t to) {
    std::vector<Write> out;
    for (const sim::Access& a : board.trace())
        if (a.write && a.addr >= from && a.addr < to)
            out.push_back({a.addr, a.value});
    return out;
}

// Takes the register at offset 0x2c of the port block, the one that writes to rPDATE reach.
uint32_t PortE(HostBoard& hb) {
    return hb.board().ports().reg(0x2c);
}

// LED status shown by a port E value: status bit n is lit when PE(7 - n) is low.
int Shown(uint32_t pdate) {
    // For 0x50, PE7 and PE5 are low, which are status bits 0 and 2, so the result is 5. The order
    // of the pins is the reverse of the order of the bits.
    int status = 0;
    for (int n = 0; n < 4; ++n)
        if (!(pdate & (0x80u >> n)))
            status |= 1 << n;
    return status;
}

TEST(BoardLib, PortInitWritesEveryPortInOrder) {
    HostBoard hb;
    hb.board().set_trace(true);
    ASSERT_TRUE(hb.Run(Port_Init));
    // From port B on, the data register is written before the control register, so a pin that
    // becomes an output already has its level. Comparing whole vectors checks order and number of
    // writes as well as values.
    const std::vector<Write> expected = {
        {rPCONA, 0x3ff},      {rPDATB, 0x1cf},    {rPCONB, 0x1cf},  {rPDATC, 0x1},
        {rPCONC, 0x5f555554}, {rPUPC, 0x300},     {rPDATD, 0x55},   {rPCOND, 0xaaaa},
        {rPUPD, 0x0},         {rPDATE, 0x357},    {rPCONE, 0x556b}, {rPUPE, 0x6},
        {rPDATF, 0x0},        {rPCONF, 0x22445a}, {rPUPF, 0x1d3},   {rPDATG, 0xff},
        {rPCONG, 0x0},        {rPUPG, 0x0},       {rSPUCR, 0x7},    {rEXTINT, 0x0},
    };
    EXPECT_EQ(WritesIn(hb.board(), 0x01d20000, 0x01d20058), expected);
}

TEST(BoardLib, LedSetDrivesTheFourPinsWithSeparateReadModifyWrites) {
    struct Case {
        int status;
        uint32_t before;
        uint32_t after;
    } cases[] = {
        {0, 0x000, 0x0f0},   // all dark: PE4..PE7 high, the rest kept
        {15, 0x1ff, 0x10f},  // all lit
        {5, 0x000, 0x050},   // bits 0 and 2: PE7 and PE5 low, PE6 and PE4 high
        {5, 0x1ff, 0x15f},  {0x35, 0x1ff, 0x15f},  // bits 4 and up are ignored
        {8, 0x008, 0x0e8},                         // the beeper pin stays as it was
    };
    for (const Case& c : cases) {
        HostBoard hb;
        // The starting value is written before tracing begins, so it does not appear in the access
        // pattern checked below.
        hb.board().write(rPDATE, 4, c.before);
        hb.board().set_trace(true);
        ASSERT_TRUE(hb.Run([&] { Led_Set(c.status); }));
        EXPECT_EQ(PortE(hb), c.after) << c.status << " from " << c.before;
        std::vector<bool> pattern;  // true = write
        for (const sim::Access& a : hb.board().trace())
            if (a.addr == rPDATE)
                pattern.push_back(a.write);
        // One read and one write for each of the four LEDs. Merging them into a single update
        // would leave the same final value but fail here.
        EXPECT_EQ(pattern, (std::vector<bool>{false, true, false, true, false, true, false, true}));
    }
}

TEST(BoardLib, LedSweepRunsWithTheBeeperOnThenOff) {
    HostBoard hb;
    hb.board().set_trace(true);
    ASSERT_TRUE(hb.Run([] {
        Port_Init();
        Led_Disp();
    }));
    std::vector<sim::Access> writes;
    for (const sim::Access& a : hb.board().trace())
        if (a.write && a.addr == rPDATE)
            writes.push_back(a);
    ASSERT_EQ(writes.size(), 1u + 1u + 8u * 4u + 1u);  // Port_Init, beeper, 8 patterns, beeper
    EXPECT_EQ(writes[1].value & 0x08, 0x08u) << "beeper on first";
    std::vector<int> shown;
    for (size_t k = 0; k < 8; ++k) {
        // Pattern k takes the four writes from index 2 + 4k, and only the last of them shows all
        // four LEDs updated. For k = 0 that is writes[5].
        const sim::Access& last = writes[2 + 4 * k + 3];
        EXPECT_EQ(last.value & 0x08, 0x08u) << "beeper sounds during pattern " << k;
        shown.push_back(Shown(last.value));
        if (k > 0) {
            // Each pattern is held for Delay(400) before the next one starts.
            const uint64_t gap = writes[2 + 4 * k].ps - writes[2 + 4 * k - 1].ps;
            // This is a lower bound, since the bus accesses around the delay add time of their
            // own. The gap runs from the last write of one pattern to the first of the next, for k
            // = 1 from writes[5] to writes[6].
            const uint64_t cycles = 400ull * DelayLoopCount() * bal_host::kLoopCycles;
            EXPECT_GE(gap, hb.board().clock().cycles_to_ps(cycles)) << k;
        }
    }
    // One LED runs from status bit 3 down to bit 0 and back, then all go dark.
    EXPECT_EQ(shown, (std::vector<int>{8, 4, 2, 1, 2, 4, 8, 0}));
    EXPECT_EQ(writes.back().value & 0x08, 0u) << "beeper off last";
    // PE4 to PE7 are high, which means dark, and PE3, the beeper, is low.
    EXPECT_EQ(PortE(hb) & 0xf8, 0xf0u);
    EXPECT_FALSE(hb.board().ports().beeper());
    EXPECT_EQ(hb.board().ports().leds(), 0u);
}

TEST(BoardLib, BeepSoundsForItsDuration) {
    HostBoard hb;
    hb.board().write(rPDATE, 4, 0x0f0);
    hb.board().set_trace(true);
    ASSERT_TRUE(hb.Run([] { Beep(20); }));
    std::vector<sim::Access> writes;
    for (const sim::Access& a : hb.board().trace())
        if (a.write && a.addr == rPDATE)
            writes.push_back(a);
    ASSERT_EQ(writes.size(), 2u);
    // Only bit 3 changes between the two writes, so the LEDs keep their state while the beeper
    // sounds.
    EXPECT_EQ(writes[0].value, 0x0f8u);
    EXPECT_EQ(writes[1].value, 0x0f0u);
    const uint64_t cycles = 20ull * DelayLoopCount() * bal_host::kLoopCycles;
    EXPECT_GE(writes[1].ps - writes[0].ps, hb.board().clock().cycles_to_ps(cycles));
}

TEST(BoardLib, KeySpeakerSoundsWhileAnyKeyIsDown) {
    // Keys pull PG3 to PG7 low, so a clear bit among those five means a key is down. 0xef has bit
    // 4 clear and sounds; 0xf8 has only bits 0 to 2 clear and stays silent.
    struct Case {
        uint32_t pdatg;
        bool sounding;
    } cases[] = {
        {0xff, false}, {0xef, true},  {0xf7, true},
        {0x7f, true},  {0xf8, false},  // PG0..PG2 are no keys
        {0x00, true},
    };
    for (const Case& c : cases) {
        HostBoard hb;
        // Starting from the opposite state means a Key_Speaker that wrote nothing would fail in
        // both directions.
        hb.board().write(rPDATE, 4, c.sounding ? 0x0f0 : 0x0f8);  // start from the other state
        // The lambda refers to c, which outlives the board made in this pass of the loop.
        hb.board().override_read(rPDATG, [&] { return c.pdatg; });
        ASSERT_TRUE(hb.Run(Key_Speaker));
        EXPECT_EQ((PortE(hb) & 0x08) != 0, c.sounding) << std::hex << c.pdatg;
        EXPECT_EQ(PortE(hb) & ~0x08u, 0x0f0u) << std::hex << c.pdatg;
    }
}

// ---------------------------------------------------------------- heap

U32 Addr(void* p) {
    // Null becomes 0, so a failed allocation shows up as a plain address mismatch.
    return p ? BalAddrOf(p) : 0;
}

TEST(BoardLib, MallocRoundsEveryRequestUpToFourBytes) {
    HostBoard hb;
    const U32 start = 0x0c100000;
    korax_heap::ResetForTest(start);
    struct Case {
        unsigned n;
        U32 advance;
    } cases[] = {{1, 4}, {4, 4}, {3, 4}, {5, 8}, {0, 0}, {8, 8}, {13, 16}};
    // brk follows the address the next malloc must return. The advances add up to 44, so the last
    // check expects start + 0x2c. A request for 0 bytes returns the break without moving it, which
    // the heap tests use to read it.
    U32 brk = start;
    for (const Case& c : cases) {
        EXPECT_EQ(Addr(korax_heap::malloc(c.n)), brk) << c.n;
        brk += c.advance;
    }
    EXPECT_EQ(Addr(korax_heap::malloc(0)), brk);
}

TEST(BoardLib, MallocOfExactlyTheRestSucceedsOneMoreFails) {
    HostBoard hb;
    korax_heap::ResetForTest(HEAPEND - 0x100);
    // 0x101 rounds up to 0x104, more than the 0x100 bytes left. A refused request must not move
    // the break.
    EXPECT_EQ(korax_heap::malloc(0x101), nullptr);
    EXPECT_EQ(Addr(korax_heap::malloc(0)), HEAPEND - 0x100) << "break unchanged";
    EXPECT_EQ(korax_heap::malloc(0xffffffffu), nullptr) << "a request that wraps";
    // In 32 bits 0xfffffffd + 3 wraps to 0, and a request that had become 0 bytes would seem to
    // succeed.
    EXPECT_EQ(korax_heap::malloc(0xfffffffdu), nullptr) << "rounding that wraps";
    EXPECT_EQ(Addr(korax_heap::malloc(0x100)), HEAPEND - 0x100);
    EXPECT_EQ(Addr(korax_heap::malloc(0)), HEAPEND) << "a break at HEAPEND is allowed";
    EXPECT_EQ(korax_heap::malloc(1), nullptr);
    EXPECT_EQ(Addr(korax_heap::malloc(0)), HEAPEND);
}

TEST(BoardLib, FreeReleasesTheBlockAndEverythingAfterIt) {
    HostBoard hb;
    korax_heap::ResetForTest(0x0c200000);
    void* p = korax_heap::malloc(16);
    void* q = korax_heap::malloc(32);
    EXPECT_EQ(Addr(q), Addr(p) + 16);
    // Freeing p sets the break back to p, so q is gone as well, and the next two blocks land at p
    // and p + 8. Blocks must therefore be freed with the newest ones in mind: nothing allocated
    // after p may still be in use.
    korax_heap::free(p);
    EXPECT_EQ(korax_heap::malloc(8), p);
    EXPECT_EQ(Addr(korax_heap::malloc(4)), Addr(p) + 8);
}

// ---------------------------------------------------------------- cache

TEST(BoardLib, CacheFlushZeroesThe128LruWordsAndRestoresSyscfg) {
    HostBoard hb;
    hb.board().write(rSYSCFG, 4, 0x0e);
    // Fills all 0x800 bytes, 512 words, so the words the flush must leave alone can be told from
    // the 128 it clears.
    for (uint32_t a = 0x10004000; a < 0x10004800; a += 4) hb.board().write(a, 4, 0xdeadbeef);
    hb.board().set_trace(true);
    ASSERT_TRUE(hb.Run(Cache_Flush));
    // First the cache bits go off (0x0e becomes 8), then the earlier value comes back.
    EXPECT_EQ(hb.board().writes_to(rSYSCFG), (std::vector<uint32_t>{8, 0x0e}));
    std::vector<Write> expected;
    for (uint32_t k = 0; k < 128; ++k) expected.push_back({0x10004000 + 16 * k, 0});
    // One word in every 16 bytes: 128 * 16 = 0x800. The range checked is wider than that, so a
    // stray write nearby would be caught too.
    EXPECT_EQ(WritesIn(hb.board(), 0x10000000, 0x10005000), expected);
    // All of them while the cache is off.
    const auto& t = hb.board().trace();
    // t.size() stands for "not seen yet". The first write to rSYSCFG sets off and a later one sets
    // on.
    size_t off = t.size(), on = t.size();
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i].write && t[i].addr == rSYSCFG)
            (off == t.size() ? off : on) = i;
        if (t[i].write && t[i].addr >= 0x10000000 && t[i].addr < 0x10005000) {
            // If the cache had not been switched off yet, off would still be t.size() and this
            // would fail.
            EXPECT_GT(i, off);
            EXPECT_EQ(on, t.size());
        }
    }
    EXPECT_EQ(hb.board().read(rSYSCFG, 4), 0x0eu);
    EXPECT_EQ(hb.board().read(0x10004000, 4), 0u);
    // The word next to a cleared one keeps its fill value.
    EXPECT_EQ(hb.board().read(0x10004004, 4), 0xdeadbeefu);
}

}  // namespace
