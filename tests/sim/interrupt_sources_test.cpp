// The board's interrupt sources and the controller that orders them: priorities, pulse and
// level requests, the PWM timers, the UARTs' FIFOs and interrupts, the external interrupts on
// port G, the RTC's tick and alarm, and the log of accesses the board does not model.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/board.h"

namespace {

// The tests here drive a simulated board by bus reads and writes and check which request ends up
// pending or in service, and when. A unit's event becomes a pulse or a held level at the interrupt
// controller, which shows it in INTPND, picks one source by rank for I_ISPR and drops it when
// software writes the source's bit to I_ISPC. Simulated time moves only when a test moves the
// clock, and sync() then lets the units catch up, so it has to come between a clock step and a
// look at the pending bits. The later groups check the log of accesses to registers that the board
// does not model or that refuse the access. No board outlives its test or case, so tests share no
// state.
constexpr uint32_t kIc = 0x01e00000;
constexpr uint32_t kIntPnd = kIc + 0x04, kIntMod = kIc + 0x08, kIntMsk = kIc + 0x0c;
constexpr uint32_t kIPslv = kIc + 0x10, kIPmst = kIc + 0x14, kICslv = kIc + 0x18;
constexpr uint32_t kIIspr = kIc + 0x20, kIIspc = kIc + 0x24, kFIspr = kIc + 0x38;
constexpr uint32_t kTimers = 0x01d50000;
constexpr uint32_t kTcfg0 = kTimers, kTcfg1 = kTimers + 4, kTcon = kTimers + 8;
constexpr uint32_t kUart0 = 0x01d00000;
constexpr uint32_t kUcon = 0x04, kUfcon = 0x08, kUerstat = 0x14, kUfstat = 0x18;
constexpr uint32_t kUtxh = 0x20, kUrxh = 0x24, kUbrdiv = 0x28;
constexpr uint32_t kPconG = 0x01d20040, kExtInt = 0x01d20050, kExtIntPnd = 0x01d20054;
constexpr uint32_t kRtc = 0x01d70040;
constexpr uint32_t kRtcAlm = kRtc + 0x10, kAlmSec = kRtc + 0x14, kTicInt = kRtc + 0x4c;

constexpr uint64_t kMclk = 64000000;

// Called before a timer or UART is set up wherever an expected time or baud rate assumes 64 MHz.
// Tests that skip it run at the reset frequency and count in cycles, or use times that do not
// depend on the master clock.
void SetPll64MHz(sim::Board& b) {
    b.write(0x01d80000, 4, 0x38021);
}

// The source number is the bit position in INTPND. This neither moves the clock nor calls sync(),
// so after a clock step the caller must sync first or it sees the state from before the step.
bool Pending(sim::Board& b, unsigned source) {
    return (b.read(kIntPnd, 4) >> source) & 1;
}

// --------------------------------------------------------------------- controller

// The source the controller puts in service when `sources` are pending at once.
unsigned Winner(uint32_t pslv, uint32_t pmst, const std::vector<unsigned>& sources) {
    // The sources are raised one after another, yet {12, 13} at reset order expects 13. The result
    // must therefore come from the ranks and not from the order of the raise() calls.
    sim::Board b;
    b.write(kIPslv, 4, pslv);
    b.write(kIPmst, 4, pmst);
    b.write(kIntMsk, 4, 0);
    for (unsigned s : sources) b.interrupts().raise(s);
    const uint32_t ispr = b.read(kIIspr, 4);
    EXPECT_EQ(ispr & (ispr - 1), 0u) << "one source in service";
    // The check above clears the lowest set bit and expects nothing to remain, which zero passes
    // too. Zero must not reach __builtin_ctz, whose result is undefined for it, so 99, which is no
    // source number, makes such a case fail.
    return ispr ? __builtin_ctz(ispr) : 99;
}

TEST(SimInterrupts, PriorityRegistersOrderSimultaneousRequests) {
    struct Case {
        const char* what;
        uint32_t pslv, pmst;
        std::vector<unsigned> sources;
        unsigned winner;
    };
    // A byte of pslv, and the low byte of pmst, holds four two-bit ranks, and the lower rank goes
    // first. Read from the top, 0x1b is 0, 1, 2, 3. In the second case 0x4b is 1, 0, 2, 3, which
    // swaps TIMER0 and TIMER1, so source 12 wins. In the fourth, 0xd8 is 3, 1, 2, 0, which moves
    // group D ahead of group A, so 13 beats 25.
    const Case cases[] = {
        {"reset order: TIMER0 before TIMER1", 0x1b1b1b1b, 0x1f1b, {12, 13}, 13},
        {"TIMER1 ranked first in its group", 0x1b1b1b4b, 0x1f1b, {12, 13}, 12},
        {"EINT0 before TIMER0 at reset", 0x1b1b1b1b, 0x1f1b, {13, 25}, 25},
        {"group D ranked before group A", 0x1b1b1b1b, 0x1fd8, {13, 25}, 13},
        {"groups A-D before E whatever their rank", 0x1b1b1b1b, 0x1fe4, {7, 10}, 10},
        {"group E before RTC, RTC before ADC", 0x1b1b1b1b, 0x1f1b, {0, 1, 7}, 7},
        {"RTC before ADC", 0x1b1b1b1b, 0x1f1b, {0, 1}, 1},
        {"equal ranks fall back to the fixed order", 0x1b1b1b00, 0x1f1b, {11, 12}, 12},
    };
    for (const Case& c : cases) EXPECT_EQ(Winner(c.pslv, c.pmst, c.sources), c.winner) << c.what;
}

TEST(SimInterrupts, VectorOfTheSourceInService) {
    sim::Board b;
    b.write(kIntMsk, 4, 0);
    b.interrupts().raise(0);   // ADC, vector 0xc0
    b.interrupts().raise(22);  // EINT3, vector 0x2c
    // EINT3 was raised second but outranks the ADC, so its vector is the one offered. Clearing bit
    // 22 hands service to the ADC, which was still pending. With both cleared the offset falls
    // back to 0x18, the ordinary ARM IRQ vector.
    EXPECT_EQ(b.interrupts().vector_offset(), 0x2cu);
    b.write(kIIspc, 4, 1u << 22);
    EXPECT_EQ(b.interrupts().vector_offset(), 0xc0u);
    b.write(kIIspc, 4, 1u);
    EXPECT_EQ(b.interrupts().vector_offset(), 0x18u);
}

TEST(SimInterrupts, RotatingGroupServesItsSourcesInTurn) {
    struct Case {
        uint32_t pmst;
        std::vector<unsigned> served;
    };
    // Group D fixed (I_PMST bit 8 set) or rotating, with TIMER0 and TIMER1 always pending.
    const Case cases[] = {{0x1f1b, {13, 13, 13, 13}}, {0x1e1b, {13, 12, 13, 12}}};
    for (const Case& c : cases) {
        sim::Board b;
        b.write(kIPmst, 4, c.pmst);
        b.write(kIntMsk, 4, 0);
        std::vector<unsigned> served;
        for (int i = 0; i < 4; ++i) {
            // Both sources are raised again in each round because the I_ISPC write below has
            // cleared the one just served. Without that, a fixed group would turn to source 12 in
            // the second round simply because 13 was gone, and the two modes would look alike.
            b.interrupts().raise(12);
            b.interrupts().raise(13);
            const uint32_t ispr = b.read(kIIspr, 4);
            served.push_back(__builtin_ctz(ispr));
            b.write(kIIspc, 4, ispr);
        }
        EXPECT_EQ(served, c.served) << std::hex << c.pmst;
        if (c.pmst == 0x1e1b) {
            EXPECT_NE(b.read(kICslv, 4), 0x1b1b1b1bu) << "current ranks moved";
        }
    }
}

TEST(SimInterrupts, LevelRequestOutlastsItsClearPulseDoesNot) {
    sim::Board b;
    b.write(kIntMsk, 4, 0);
    b.interrupts().set_level(7, true);
    b.interrupts().raise(3);
    // One write clears both sources. The pulse on 3 is gone for good, while 7 comes straight back
    // because its level is still held. After this clear nothing but the level keeps bit 7 up, so
    // lowering it is enough to empty INTPND.
    b.write(kIIspc, 4, (1u << 7) | (1u << 3));
    EXPECT_EQ(b.read(kIntPnd, 4), 1u << 7) << "the level still requests";
    b.interrupts().set_level(7, false);
    EXPECT_EQ(b.read(kIntPnd, 4), 0u);
}

TEST(SimInterrupts, FiqModeSourcesLeaveTheIrqPath) {
    sim::Board b;
    b.write(kIntMsk, 4, 0);
    b.write(kIntMod, 4, 1u << 13);
    b.interrupts().raise(13);
    b.interrupts().raise(12);
    EXPECT_EQ(b.read(kFIspr, 4), 1u << 13);
    // Source 13 outranks 12 at the reset priorities, so seeing 12 in service shows that 13 took no
    // part in the IRQ choice once INTMOD had moved it to FIQ.
    EXPECT_EQ(b.read(kIIspr, 4), 1u << 12);
    b.write(kIntMsk, 4, 1u << 26);  // the global bit masks both
    EXPECT_EQ(b.read(kFIspr, 4) | b.read(kIIspr, 4), 0u);
}

// --------------------------------------------------------------------- log of unmodelled access

TEST(SimUnimpLog, EachRegisterReportedOnceEveryAccessCounted) {
    struct Case {
        uint32_t addr;
        bool write;
        uint32_t value;
        const char* line;
    };
    const Case cases[] = {
        {0x01d50014, true, 5,
         "sim: pwm-timers: write to read-only bits of TCNTO0 at 0x01d50014 (value 0x5)"},
        {0x01d00010, true, 1,
         "sim: uart0: write to read-only bits of UTRSTAT at 0x01d00010 (value 0x1)"},
        {0x01e00000, true, 0xf,
         "sim: interrupt-controller: write to read-only bits of INTCON at 0x01e00000 (value "
         "0xf)"},
        {0x01e00024, false, 0,
         "sim: interrupt-controller: read of write-only I_ISPC at 0x01e00024 (value 0x0)"},
        {0x01e00028, false, 0,
         "sim: interrupt-controller: read of unmodelled register at 0x01e00028 (value 0x0)"},
        {0x01d70044, true, 3, "sim: rtc: write of unmodelled register at 0x01d70044 (value 0x3)"},
        {0x08000000, true, 1, "sim: board: write of unmodelled register at 0x08000000 (value 0x1)"},
    };
    for (const Case& c : cases) {
        sim::Board b;
        std::vector<std::string> lines;
        b.unimp_log().set_sink([&](const std::string& l) { lines.push_back(l); });
        b.set_log_unmodelled(true);
        for (int i = 0; i < 3; ++i) {
            if (c.write)
                b.write(c.addr, 4, c.value);
            else
                b.read(c.addr, 4);
        }
        // Comparing the whole vector checks the text and also that three equal accesses gave one
        // line. The count still rises to 3 while the number of registers stays at 1. For a read,
        // the value in the line is what the read returned.
        EXPECT_EQ(lines, std::vector<std::string>{c.line});
        EXPECT_EQ(b.unimp_log().count(), 3u) << c.line;
        EXPECT_EQ(b.unimp_log().registers(), 1u) << c.line;
    }
}

// A sweep of unmapped memory: every access counted, the first kMaxRegisters words remembered
// and reported once, the rest neither (the log's memory stays bounded).
TEST(SimUnimpLog, ASweepOfUnmappedMemoryIsCountedButNotRememberedWordByWord) {
    sim::Board b;
    size_t lines = 0;
    b.unimp_log().set_sink([&](const std::string&) { ++lines; });
    b.set_log_unmodelled(true);
    // The sweep has to end below the SDRAM at 0x0c000000, where writes are modelled and would not
    // be counted. That leaves room for 0x1000000 words from 0x08000000, a limit to keep in mind if
    // kMaxRegisters grows.
    const uint32_t words = sim::UnimpLog::kMaxRegisters + 1000;
    // The second pass must add to the count but print nothing: the remembered words were reported
    // in the first pass, and the 1000 words past the bound are still not remembered.
    for (int pass = 0; pass < 2; ++pass)
        for (uint32_t i = 0; i < words; ++i) b.write(0x08000000 + 4 * i, 4, i);
    EXPECT_EQ(b.unimp_log().count(), 2ull * words);
    EXPECT_EQ(b.unimp_log().registers(), sim::UnimpLog::kMaxRegisters);
    EXPECT_EQ(lines, sim::UnimpLog::kMaxRegisters);
}

// Of these writes only the one to TCNTO0 is refused, so the count is 1. Writing PDATG back as read
// changes none of its read-only bits and is therefore no event. The count is expected although
// this test never calls set_log_unmodelled.
TEST(SimUnimpLog, ModelledAccessesAreNotReportedAndReadOnlyBitsKeepTheirValue) {
    sim::Board b;
    b.write(0x01e00000, 4, 0x5);                    // INTCON: all three bits writable
    b.write(0x01d20044, 4, b.read(0x01d20044, 4));  // PDATG written back as read
    b.write(0x01d50014, 4, 0x1234);                 // TCNTO0: read-only
    EXPECT_EQ(b.read(0x01d50014, 4), 0u);
    EXPECT_EQ(b.read(0x01e00000, 4), 0x5u);
    EXPECT_EQ(b.unimp_log().count(), 1u);
}

// --------------------------------------------------------------------- PWM timers

struct TimerCase {
    const char* what;
    int timer;
    // A count buffer of n lasts n + 1 ticks, and a tick is (prescaler + 1) x divider cycles. In
    // the first case below that is (499 + 1) x (63 + 1) x 2 = 64000 cycles.
    uint32_t tcfg0, tcfg1, tcntb;
    uint64_t period_cycles;  // 0: the timer does not count
};

// TCON bits of timer n: start, manual update, auto-reload.
uint32_t StartBit(int n) {
    // A table is needed because the spacing is uneven: timer 1 starts eight bits above timer 0,
    // and the later ones follow at steps of four. The manual update bit is the one just above the
    // start bit, which StartTimer relies on.
    const unsigned bits[] = {0, 8, 12, 16, 20, 24};
    return 1u << bits[n];
}
uint32_t ReloadBit(int n) {
    // The reload bit lies three above the start bit for timers 0 to 4 but two above it for timer
    // 5, so it cannot be derived from StartBit with one shift.
    const unsigned bits[] = {3, 11, 15, 19, 23, 26};
    return 1u << bits[n];
}
uint32_t CountBuffer(int n) {
    const uint32_t offsets[] = {0x0c, 0x18, 0x24, 0x30, 0x3c, 0x48};
    return kTimers + offsets[n];
}
uint32_t CountObservation(int n) {
    // The observation register is eight bytes after the count buffer for timers 0 to 4 and four
    // bytes after it for timer 5.
    const uint32_t offsets[] = {0x14, 0x20, 0x2c, 0x38, 0x44, 0x4c};
    return kTimers + offsets[n];
}

// The first write loads the count while the timer is stopped, and the second drops the update bit
// and starts it. Both replace the whole of TCON, so any other timer's start bit is cleared as
// well.
void StartTimer(sim::Board& b, int n, bool reload) {
    b.write(kTcon, 4, StartBit(n) << 1);  // manual update: load the buffers
    b.write(kTcon, 4, StartBit(n) | (reload ? ReloadBit(n) : 0));
}

class TimerPeriods : public testing::TestWithParam<TimerCase> {};

TEST_P(TimerPeriods, InterruptAtTheProgrammedPeriodAndReload) {
    const TimerCase& c = GetParam();
    sim::Board b;
    SetPll64MHz(b);
    b.write(kIntMsk, 4, 0);
    b.write(kTcfg0, 4, c.tcfg0);
    b.write(kTcfg1, 4, c.tcfg1);
    b.write(CountBuffer(c.timer), 4, c.tcntb);
    StartTimer(b, c.timer, true);
    // Interrupt sources run opposite to timer numbers: timer 0 is source 13 and timer 5 is source
    // 8.
    const unsigned source = 13 - c.timer;
    if (c.period_cycles == 0) {
        b.advance(10 * kMclk);
        b.sync();
        EXPECT_FALSE(Pending(b, source));
        EXPECT_EQ(b.read(CountObservation(c.timer), 4), c.tcntb);
        return;
    }
    const uint64_t start_ps = b.clock().now_ps();
    EXPECT_EQ(b.next_interrupt_ps() - start_ps, b.clock().cycles_to_ps(c.period_cycles));
    b.advance(c.period_cycles / 2);
    // Half a period is (tcntb + 1) / 2 ticks. For t0_1ms, 32000 cycles are 250 ticks of 128, so
    // 499 has come down to 249. The next step stops one cycle short of the period, at 63999, to
    // pin the request to the exact cycle.
    EXPECT_EQ(b.read(CountObservation(c.timer), 4), c.tcntb - (c.tcntb + 1) / 2);
    b.advance(c.period_cycles - c.period_cycles / 2 - 1);
    b.sync();
    EXPECT_FALSE(Pending(b, source));
    b.advance(1);
    b.sync();
    EXPECT_TRUE(Pending(b, source));
    EXPECT_EQ(b.read(CountObservation(c.timer), 4), c.tcntb) << "reloaded";
    // Nine periods pass in one clock step, and one sync() must account for each of them. The
    // pending bit cannot show this, as it holds a single request, so the underflow counter is
    // checked.
    b.advance(9 * c.period_cycles);
    b.sync();
    EXPECT_EQ(b.pwm_timers().underflows(c.timer), 10u);
}

// The periods follow from the register values: t2 is 100 x 16 x 8 = 12800, t3 is 10 x 1 x 32 = 320
// and t4 is 10 x 2 x 16 = 320 cycles. The names become part of the test names, so they must be
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Timers, TimerPeriods,
                         testing::Values(TimerCase{"t0_1ms", 0, 63, 0x0, 499, 64000},
                                         TimerCase{"t2_div8", 2, 15 << 8, 0x2 << 8, 99, 12800},
                                         TimerCase{"t3_div32", 3, 0, 0x4 << 12, 9, 320},
                                         TimerCase{"t4_div16", 4, 1 << 16, 0x3 << 16, 9, 320},
                                         TimerCase{"t5_external_clock", 5, 0, 0x4 << 20, 100, 0}),
                         [](const testing::TestParamInfo<TimerCase>& info) {
                             return info.param.what;
                         });

TEST(SimTimers, OneShotStopsAtZero) {
    sim::Board b;
    b.write(CountBuffer(1), 4, 9);  // 10 ticks of 2 cycles
    StartTimer(b, 1, false);
    b.advance(20);
    b.sync();
    EXPECT_EQ(b.pwm_timers().underflows(1), 1u);
    b.advance(1000);
    b.sync();
    EXPECT_EQ(b.pwm_timers().underflows(1), 1u);
    EXPECT_EQ(b.read(CountObservation(1), 4), 0u);
    EXPECT_FALSE(b.pwm_timers().running(1));
    // Writing TCON for another timer does not restart it.
    b.write(kTcon, 4, StartBit(1) | StartBit(0));
    b.advance(1000);
    b.sync();
    EXPECT_EQ(b.pwm_timers().underflows(1), 1u);
}

TEST(SimTimers, ReloadTakesTheBufferAsItIsThenStopHoldsTheCount) {
    sim::Board b;
    b.write(CountBuffer(0), 4, 9);
    StartTimer(b, 0, true);
    b.write(CountBuffer(0), 4, 99);  // the running count is not touched
    // Twenty cycles are the ten ticks of the old count, and the underflow then loads 99. The next
    // 200 cycles are its 100 ticks and bring the second underflow. Ten more cycles are five ticks,
    // so the stop finds 99 - 5 = 94.
    b.advance(20);
    EXPECT_EQ(b.read(CountObservation(0), 4), 99u);
    b.advance(200);
    b.sync();
    EXPECT_EQ(b.pwm_timers().underflows(0), 2u);
    b.advance(10);
    b.write(kTcon, 4, ReloadBit(0));  // stop
    const uint32_t held = b.read(CountObservation(0), 4);
    EXPECT_EQ(held, 94u);
    b.advance(1000);
    EXPECT_EQ(b.read(CountObservation(0), 4), held);
    EXPECT_EQ(b.pwm_timers().next_request_ps(~0u), UINT64_MAX) << "nothing scheduled";
}

// --------------------------------------------------------------------- UART

class UartFixture : public testing::Test {
   protected:
    void SetUp() override {
        SetPll64MHz(b_);
        b_.write(kUart0, 4, 0x03);
        // The divisor gives 64 MHz / (35 x 16) = 114285 baud, which holds only with the PLL set as
        // above. The tests count in character times and so do not repeat this figure.
        b_.write(kUart0 + kUbrdiv, 4, 34);
        b_.write(kIntMsk, 4, 0);
    }
    sim::Uart& uart() { return b_.uart(0); }
    // Fractions are allowed so that a check can fall in the middle of a character, clear of the
    // moment a byte arrives. The sync() after the clock step is what brings due requests to the
    // controller.
    void wait_chars(double n) {
        b_.clock().advance_to_ps(b_.clock().now_ps() +
                                 static_cast<uint64_t>(n * uart().char_time_ps()));
        b_.sync();
    }
    // A read can have an effect of its own: reading kUerstat clears the error bits, so a second
    // call returns something else.
    uint32_t reg(uint32_t offset) { return b_.read(kUart0 + offset, 4); }
    sim::Board b_;
};

TEST_F(UartFixture, FifoRaisesTheReceiveInterruptAtItsTriggerLevel) {
    b_.write(kUart0 + kUfcon, 4, 0x01);  // FIFO on, trigger at 4 bytes
    b_.write(kUart0 + kUcon, 4, 0x05);   // receive and transmit interrupts, pulses
    uart().send("abcde");
    wait_chars(3.5);
    EXPECT_FALSE(Pending(b_, 7));
    EXPECT_EQ(reg(kUfstat) & 0xf, 3u);
    wait_chars(1);
    EXPECT_TRUE(Pending(b_, 7));
    EXPECT_EQ(b_.read(kUart0 + kUrxh, 1), uint32_t('a'));
    // Reading 'a' left three bytes. The fifth arrives during this wait and brings the FIFO back to
    // four.
    wait_chars(1);
    EXPECT_EQ(reg(kUfstat) & 0xf, 4u);
}

TEST_F(UartFixture, FullFifoLosesTheNewByteAndReportsTheOverrun) {
    b_.write(kUart0 + kUfcon, 4, 0x01);
    b_.write(kUart0 + kUcon, 4, 0x45);  // with the error interrupt
    uart().send("0123456789abcdefXY");
    wait_chars(20);
    // The four-bit count cannot express 16 and reads 0, so a full FIFO shows only in bit 8. Of the
    // 18 bytes sent, X and Y find no room. Both are counted as overruns, though they share one
    // status bit.
    EXPECT_EQ(reg(kUfstat), 0x100u) << "full";
    EXPECT_EQ(uart().overruns(), 2u);
    EXPECT_EQ(reg(kUerstat), 0x1u);
    EXPECT_EQ(reg(kUerstat), 0x0u) << "cleared by the read";
    EXPECT_TRUE(Pending(b_, 14));
    std::string got;
    for (int i = 0; i < 16; ++i) got += static_cast<char>(b_.read(kUart0 + kUrxh, 1));
    EXPECT_EQ(got, "0123456789abcdef");
}

TEST_F(UartFixture, FramingErrorSetsItsStatusBitAndTheErrorInterrupt) {
    b_.write(kUart0 + kUcon, 4, 0x45);
    uart().send_frame_error('z');
    wait_chars(1.5);
    EXPECT_EQ(reg(kUerstat), 0x4u);
    EXPECT_TRUE(Pending(b_, 14));
    EXPECT_EQ(b_.read(kUart0 + kUrxh, 1), uint32_t('z'));
}

TEST_F(UartFixture, ReceiveTimeoutAfterThreeQuietCharacters) {
    b_.write(kUart0 + kUfcon, 4, 0x11);  // FIFO on, trigger at 8 bytes
    b_.write(kUart0 + kUcon, 4, 0x85);   // with the receive time-out
    uart().send("hi");
    // Both bytes are in after two character times, too few for the trigger at 8. Three quiet
    // characters end at 5.0, so the request must be absent at 4.5 and present at 5.5.
    wait_chars(4.5);
    EXPECT_FALSE(Pending(b_, 7));
    wait_chars(1);
    EXPECT_TRUE(Pending(b_, 7));
}

TEST_F(UartFixture, LevelReceiveInterruptLastsUntilTheByteIsRead) {
    b_.write(kUart0 + kUcon, 4, 0x105);
    uart().send("q");
    wait_chars(1.5);
    b_.write(kIIspc, 4, 1u << 7);
    EXPECT_TRUE(Pending(b_, 7));
    b_.read(kUart0 + kUrxh, 1);
    b_.write(kIIspc, 4, 1u << 7);
    EXPECT_FALSE(Pending(b_, 7));
}

TEST_F(UartFixture, TransmitPulseWhenTheHoldingRegisterEmpties) {
    b_.write(kUart0 + kUcon, 4, 0x05);
    b_.write(kUart0 + kUtxh, 1, 'A');  // straight into the shift register
    EXPECT_TRUE(Pending(b_, 3));
    b_.write(kIIspc, 4, 1u << 3);
    b_.write(kUart0 + kUtxh, 1, 'B');  // waits in the holding register
    EXPECT_FALSE(Pending(b_, 3));
    // A byte's output time is the moment it enters the shift register, so 'B' moves up, and the
    // holding register empties, one character time after that of 'A'. For the same reason output()
    // below already holds "AB" while 'B' is still being shifted.
    EXPECT_EQ(b_.next_interrupt_ps(), uart().output_times()[0] + uart().char_time_ps());
    wait_chars(1);
    EXPECT_TRUE(Pending(b_, 3));
    EXPECT_EQ(uart().output(), "AB");
}

TEST_F(UartFixture, TransmitFifoInterruptAtItsTriggerLevel) {
    b_.write(kUart0 + kUfcon, 4, 0x41);  // FIFO on, transmit trigger at 4 bytes
    b_.write(kUart0 + kUcon, 4, 0x05);
    for (char c : std::string("123456")) b_.write(kUart0 + kUtxh, 1, c);
    // The first byte went straight to the shift register, which leaves five of the six in the
    // FIFO, one above the trigger. When the next one moves up after a character time, the level
    // falls to four and the request comes.
    EXPECT_EQ((reg(kUfstat) >> 4) & 0xf, 5u);
    EXPECT_FALSE(Pending(b_, 3));
    wait_chars(1.5);
    EXPECT_EQ((reg(kUfstat) >> 4) & 0xf, 4u);
    EXPECT_TRUE(Pending(b_, 3));
    wait_chars(5);
    EXPECT_EQ(uart().output(), "123456");
}

// --------------------------------------------------------------------- external interrupts

TEST(SimEint, TriggerModesOfAKeyOnEint4) {
    struct Case {
        const char* what;
        uint32_t mode;
        bool on_press, on_release;
    };
    const Case cases[] = {
        {"falling edge", 2, true, false},
        {"rising edge", 4, false, true},
        {"both edges", 6, true, true},
        {"low level", 0, true, false},
    };
    for (const Case& c : cases) {
        sim::Board b;
        b.write(kIntMsk, 4, 0);
        b.write(kPconG, 4, 0x3 << 8);  // PG4: EINT4
        // EXTINT has four bits per input, so EINT4's mode starts at bit 16. Key 1 sits on PG4 and
        // pulls it low when pressed, which is why a press is the falling edge.
        b.write(kExtInt, 4, c.mode << 16);
        EXPECT_FALSE(Pending(b, 21)) << c.what;
        b.ports().set_key(1, true);
        EXPECT_EQ(Pending(b, 21), c.on_press) << c.what;
        EXPECT_EQ(b.read(kExtIntPnd, 4), c.on_press ? 1u : 0u) << c.what;
        b.write(kExtIntPnd, 4, 1);
        b.write(kIIspc, 4, 1u << 21);
        EXPECT_EQ(Pending(b, 21), c.mode == 0) << c.what << ": a held level requests again";
        b.ports().set_key(1, false);
        // In the level case the held key has requested again, so that request is cleared now that
        // the key is up. In the edge cases zeros are written, which clear nothing, because a
        // request made by the release itself must survive for the check below.
        b.write(kExtIntPnd, 4, c.mode == 0 ? 1 : 0);
        b.write(kIIspc, 4, c.mode == 0 ? 1u << 21 : 0);
        EXPECT_EQ(Pending(b, 21), c.on_release) << c.what;
    }
}

TEST(SimEint, KeyOnAnInputPinRequestsNothing) {
    sim::Board b;
    // EINT7's mode starts at bit 7 x 4 = 28, and key 4 sits on PG7. PCONG is left as it is after
    // reset, so a trigger mode alone must not be enough to make a request.
    b.write(kExtInt, 4, 2u << 28);  // EINT7 falling, but PG7 stays an input
    b.ports().set_key(4, true);
    EXPECT_EQ(b.read(kIntPnd, 4) & (1u << 21), 0u);
    EXPECT_EQ(b.read(kExtIntPnd, 4), 0u);
}

TEST(SimEint, EthernetInterruptReachesEint3) {
    sim::Board b;
    b.write(kIntMsk, 4, 0);
    b.write(kPconG, 4, 0xc0);     // PG3: EINT3, as the monitor sets it up
    b.write(kExtInt, 4, 0x4000);  // rising edge
    const uint32_t nic = 0x06000300;
    b.write(nic + 0x30, 1, 0);            // leave reset
    b.write(nic + (0x00 << 1), 1, 0x22);  // start
    b.write(nic + (0x0f << 1), 1, 0x02);  // IMR: packet transmitted
    b.write(nic + (0x04 << 1), 1, 0x40);  // TPSR
    b.write(nic + (0x05 << 1), 1, 60);    // TBCR0
    b.write(nic + (0x00 << 1), 1, 0x26);  // transmit
    EXPECT_FALSE(Pending(b, 22));
    // A 60-byte frame occupies the wire for (60 + 24) x 0.8 us = 67.2 us, so 100 us is past its
    // end. The chip's interrupt output then rises, and that edge on PG3 becomes source 22.
    b.clock().advance_to_ps(b.clock().now_ps() + 100 * sim::kPsPerUs);
    b.sync();
    EXPECT_TRUE(b.nic().interrupt());
    EXPECT_TRUE(Pending(b, 22));
    EXPECT_EQ(b.read(0x01d20044, 4) & 0x8, 0x8u) << "PG3 reads the request";
}

// --------------------------------------------------------------------- RTC

TEST(SimRtc, TickIntervalFollowsTicint) {
    struct Case {
        uint32_t count;
        uint64_t period_ps;
    };
    // The interval is (count + 1) / 128 seconds: 0 gives 7.8125 ms and 127 gives a full second.
    // Bit 7, set in the write below, enables the tick, and the interval runs from that write.
    const Case cases[] = {{0, sim::kPsPerSecond / 128}, {127, sim::kPsPerSecond}};
    for (const Case& c : cases) {
        sim::Board b;
        b.write(kIntMsk, 4, 0);
        b.write(kTicInt, 1, 0x80 | c.count);
        const uint64_t t0 = b.clock().now_ps();
        EXPECT_EQ(b.rtc().next_request_ps(1u << 20), t0 + c.period_ps);
        b.clock().advance_to_ps(t0 + c.period_ps - sim::kPsPerUs);
        b.sync();
        EXPECT_FALSE(Pending(b, 20)) << c.count;
        b.clock().advance_to_ps(t0 + c.period_ps);
        b.sync();
        EXPECT_TRUE(Pending(b, 20)) << c.count;
    }
}

TEST(SimRtc, AlarmWhenTheEnabledFieldsMatch) {
    sim::Board b;
    b.write(kIntMsk, 4, 0);
    b.rtc().set_time({2004, 11, 13, 6, 9, 44, 50});
    // Alarm fields are BCD, so 0x55 means second 55. The clock starts at 09:44:50: after 4.5 s it
    // shows second 54 and must be silent, and a second later it is inside 55.
    b.write(kAlmSec, 1, 0x55);
    b.write(kRtcAlm, 1, 0x41);  // global enable, seconds
    b.clock().advance_to_ps(b.clock().now_ps() + 4 * sim::kPsPerSecond + sim::kPsPerSecond / 2);
    b.sync();
    EXPECT_FALSE(Pending(b, 1));
    b.clock().advance_to_ps(b.clock().now_ps() + sim::kPsPerSecond);
    b.sync();
    EXPECT_TRUE(Pending(b, 1));
    b.write(kIIspc, 4, 2);
    // Minutes enabled too: 09:45:55 does not match minute 44.
    b.write(kRtcAlm, 1, 0x43);
    b.write(kRtc + 0x18, 1, 0x44);
    // The clock stands at 09:44:55.5, already within a matching second, and no new request may
    // come from that. The 120 s run to 09:46:55.5 passes second 55 twice more, in minutes 45 and
    // 46, which do not match.
    b.clock().advance_to_ps(b.clock().now_ps() + 120 * sim::kPsPerSecond);
    b.sync();
    EXPECT_FALSE(Pending(b, 1));
}

}  // namespace
