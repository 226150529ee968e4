// The board's next scheduled event: the first guest time at which some unit changes by itself.
// Up to that time nothing a reader can see differs; at it, something does. A counter register
// (a timer's count, the clock's seconds) steps more often than that: its own next change is
// asked of the address that is read.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "sim/board.h"

namespace {

constexpr uint32_t kUart0 = 0x01d00000;
constexpr uint32_t kUtrstat = kUart0 + 0x10, kUtxh = kUart0 + 0x20, kUbrdiv = kUart0 + 0x28;
constexpr uint32_t kWtcon = 0x01d30000, kWtcnt = 0x01d30008;
constexpr uint32_t kRtcSec = 0x01d70070;
constexpr uint32_t kTcfg0 = 0x01d50000, kTcon = 0x01d50008, kTcntb0 = 0x01d5000c;
constexpr uint32_t kTcnto0 = 0x01d50014;
constexpr uint32_t kIntpnd = 0x01e00004, kIspc = 0x01e00024;
constexpr uint32_t kTimer0Bit = 1u << 13;

void Prepare(sim::Board& b) {
    b.write(0x01d80000, 4, 0x38021);  // 64 MHz
    b.write(kWtcon, 4, 0);            // the watchdog stopped: it would come first
    b.write(kUart0, 4, 0x03);
    b.write(kUbrdiv, 4, 34);
}

void FlashWord(sim::Board& b, uint32_t addr, uint16_t value) {
    b.write(0xaaaa, 2, 0xaa);
    b.write(0x5554, 2, 0x55);
    b.write(0xaaaa, 2, 0xa0);
    b.write(addr, 2, value);
}

// Timer 0 counting 100 steps of 64 MCLK cycles, its interrupt masked (as after reset).
void StartTimer0(sim::Board& b) {
    b.write(kTcfg0, 4, 31);
    b.write(kTcntb0, 4, 99);
    b.write(kTcon, 4, 0x2);
    b.write(kTcon, 4, 0x9);
}

struct Case {
    const char* name;
    std::function<void(sim::Board&)> start;
    std::function<uint32_t(sim::Board&)> probe;  // what changes at the event
    uint32_t reads = 0;                          // the register the probe reads, if any
};

const Case kCases[] = {
    {"TransmitterEmpties", [](sim::Board& b) { b.write(kUtxh, 1, 'A'); },
     [](sim::Board& b) { return b.read(kUtrstat, 4) & 0x4; }},
    {"RawByteArrives", [](sim::Board& b) { b.uart(0).send("z"); },
     [](sim::Board& b) { return b.read(kUtrstat, 4) & 0x1; }},
    {"WatchdogTicks",
     [](sim::Board& b) {
         b.write(kWtcnt, 4, 0x1000);
         b.write(kWtcon, 4, 0x3f30);
     },
     [](sim::Board& b) { return b.read(kWtcnt, 4); }, kWtcnt},
    {"RtcSecondSteps", [](sim::Board&) {}, [](sim::Board& b) { return b.read(kRtcSec, 1); },
     kRtcSec},
    {"TimerCountSteps", StartTimer0, [](sim::Board& b) { return b.read(kTcnto0, 4); }, kTcnto0},
    {"MaskedTimerUnderflowSetsItsPendingBit", StartTimer0,
     [](sim::Board& b) { return b.read(kIntpnd, 4) & kTimer0Bit; }},
    {"FlashProgramEnds", [](sim::Board& b) { FlashWord(b, 0x1000, 0x1234); },
     [](sim::Board& b) { return uint32_t{b.flash().in_read_mode()}; }},
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class ScheduledEvent : public ::testing::TestWithParam<Case> {};

TEST_P(ScheduledEvent, NothingChangesBeforeItAndSomethingDoesAtIt) {
    sim::Board b;
    Prepare(b);
    GetParam().start(b);
    const uint32_t before = GetParam().probe(b);
    const uint64_t now = b.clock().now_ps();
    uint64_t event = b.next_event_ps();
    if (GetParam().reads)
        event = std::min(event, b.next_event_ps(GetParam().reads));
    ASSERT_NE(event, sim::kNoEvent);
    ASSERT_GT(event, now);
    // The last whole cycle before the event.
    const uint64_t cycles = static_cast<uint64_t>(static_cast<unsigned __int128>(event - now) *
                                                  b.clock().hz() / sim::kPsPerSecond);
    b.advance(cycles - 1);
    ASSERT_LT(b.clock().now_ps(), event);
    EXPECT_EQ(GetParam().probe(b), before);
    b.clock().advance_to_ps(event);
    EXPECT_NE(GetParam().probe(b), before);
}

INSTANTIATE_TEST_SUITE_P(Units, ScheduledEvent, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ScheduledEvents, TheEarliestUnitDecidesAndAnIdleBoardHasNone) {
    sim::Board b;
    Prepare(b);
    EXPECT_EQ(b.next_event_ps(), sim::kNoEvent);  // the clock's seconds show only in a read
    EXPECT_LE(b.next_event_ps(kRtcSec), sim::kPsPerSecond);
    b.write(kUtxh, 1, 'A');
    EXPECT_EQ(b.next_event_ps(), b.clock().now_ps() + b.uart(0).char_time_ps());
    FlashWord(b, 0x2000, 0);  // 8 us, sooner than the character
    EXPECT_EQ(b.next_event_ps(), b.flash().next_event_ps());
    EXPECT_LT(b.flash().next_event_ps(), b.uart(0).next_event_ps());
}

// A running timer is an event at its underflows, not at the steps of its count (4 MHz here),
// and once its interrupt is pending not even there: a further request changes no bit. Its
// count still steps for a reader of TCNTO0, and a clear of the pending bit after an underflow
// the timer was not brought up to date for does not bring a request of the past back.
TEST(ScheduledEvents, ATimerIsAnEventAtItsUnderflowOnlyWhileItsInterruptIsNotPending) {
    sim::Board b;
    Prepare(b);
    StartTimer0(b);
    const uint64_t start = b.clock().now_ps();
    const uint64_t period = 100 * 64 * sim::kPsPerSecond / b.clock().hz();
    EXPECT_EQ(b.next_event_ps() - start, period);
    EXPECT_EQ(b.next_event_ps(kTcnto0) - start, period / 100);
    b.clock().advance_to_ps(start + period);
    EXPECT_EQ(b.read(kIntpnd, 4) & kTimer0Bit, kTimer0Bit);
    EXPECT_EQ(b.next_event_ps(), sim::kNoEvent);
    EXPECT_EQ(b.next_event_ps(kTcnto0) - start, period + period / 100);
    EXPECT_EQ(b.next_interrupt_ps(), sim::kNoEvent);
    // Two more underflows pass with the bit set; the clear then leaves it clear.
    b.clock().advance_to_ps(start + 3 * period + period / 2);
    b.write(kIspc, 4, kTimer0Bit);
    EXPECT_EQ(b.read(kIntpnd, 4) & kTimer0Bit, 0u);
    b.sync();
    EXPECT_EQ(b.read(kIntpnd, 4) & kTimer0Bit, 0u);
    EXPECT_EQ(b.next_event_ps() - start, 4 * period);
    EXPECT_EQ(b.pwm_timers().underflows(0), 3u);
}

// Repeated reads of an unchanging register leave the units as that many real reads would.
TEST(ScheduledEvents, RepeatedReadsActLikeTheReads) {
    sim::Board real, repeated;
    for (sim::Board* b : {&real, &repeated}) {
        Prepare(*b);
        b->read(kUtrstat, 4);
    }
    for (int i = 0; i < 1000; ++i) real.read(kUtrstat, 4);
    repeated.repeat_reads(kUtrstat, 4, 1000);
    EXPECT_EQ(repeated.uart(0).idle_polls(), real.uart(0).idle_polls());
    EXPECT_EQ(real.uart(0).idle_polls(), 1001u);

    // The controller's data port moves its remote DMA address on every read.
    constexpr uint32_t kNic = 0x06000300;
    for (sim::Board* b : {&real, &repeated}) {
        b->write(kNic, 1, 0x21);          // stop, abort DMA
        b->write(kNic + 8 * 2, 1, 0x00);  // RSAR 0x4000
        b->write(kNic + 9 * 2, 1, 0x40);
        b->write(kNic + 10 * 2, 1, 0xff);  // RBCR
        b->write(kNic + 11 * 2, 1, 0x00);
        b->write(kNic, 1, 0x0a);  // remote read
        b->read(kNic + 0x20, 1);
    }
    for (int i = 0; i < 7; ++i) real.read(kNic + 0x20, 1);
    repeated.repeat_reads(kNic + 0x20, 1, 7);
    EXPECT_EQ(repeated.read(kNic + 8 * 2, 1), real.read(kNic + 8 * 2, 1));  // CRDA low
    EXPECT_EQ(real.read(kNic + 8 * 2, 1), 0x08u);
}

}  // namespace
