// The simulated board's own units, driven directly by address, width and value.
#include <gtest/gtest.h>

#include <string>

#include "sim/board.h"

namespace {

constexpr uint32_t kUart0 = 0x01d00000;
constexpr uint32_t kUtrstat = 0x10, kUtxh = 0x20, kUrxh = 0x24, kUbrdiv = 0x28;
constexpr uint32_t kPllcon = 0x01d80000;
constexpr uint32_t kWtcon = 0x01d30000, kWtcnt = 0x01d30008;

void SetPll64MHz(sim::Board& b) {
    b.write(kPllcon, 4, 0x38021);
}

TEST(SimPll, MclkFollowsPllcon) {
    sim::Board b;
    EXPECT_EQ(b.clock().hz(), 51200000u);  // reset value 0x38080
    SetPll64MHz(b);
    EXPECT_EQ(b.clock().hz(), 64000000u);
    b.write(kPllcon, 4, 0x34021);
    EXPECT_EQ(b.clock().hz(), 60000000u);
    b.advance(60000000);
    EXPECT_EQ(b.clock().now_ps(), sim::kPsPerSecond);
}

TEST(SimUart, TransmitterBusyForOneCharacterTime) {
    sim::Board b;
    SetPll64MHz(b);
    b.write(kUart0 + 0x00, 4, 0x03);
    b.write(kUart0 + kUbrdiv, 4, 34);  // 64 MHz / (35 x 16) = 114285 baud
    EXPECT_EQ(b.uart(0).baud(), 114285u);
    EXPECT_EQ(b.read(kUart0 + kUtrstat, 4) & 0x6, 0x6u);
    b.write(kUart0 + kUtxh, 1, 'A');
    // The byte moved straight into the shift register: buffer empty, transmitter busy.
    EXPECT_EQ(b.read(kUart0 + kUtrstat, 4) & 0x6, 0x2u);
    b.write(kUart0 + kUtxh, 1, 'B');
    EXPECT_EQ(b.read(kUart0 + kUtrstat, 4) & 0x6, 0x0u);
    b.clock().advance_to_ps(b.clock().now_ps() + b.uart(0).char_time_ps());
    EXPECT_EQ(b.read(kUart0 + kUtrstat, 4) & 0x6, 0x2u);  // B now shifting
    b.clock().advance_to_ps(b.clock().now_ps() + b.uart(0).char_time_ps());
    EXPECT_EQ(b.read(kUart0 + kUtrstat, 4) & 0x6, 0x6u);
    EXPECT_EQ(b.uart(0).output(), "AB");
    const auto& t = b.uart(0).output_times();
    EXPECT_EQ(t[1] - t[0], b.uart(0).char_time_ps());
}

TEST(SimUart, TypedBytesWaitForTheReaderRawBytesOverrun) {
    sim::Board b;
    SetPll64MHz(b);
    b.write(kUart0 + 0x00, 4, 0x03);
    b.write(kUart0 + kUbrdiv, 4, 34);
    b.uart(0).type("xy");
    b.advance(10'000'000);
    EXPECT_EQ(b.read(kUart0 + kUtrstat, 4) & 1, 1u);
    EXPECT_EQ(b.read(kUart0 + kUrxh, 1), uint32_t('x'));
    b.advance(10'000'000);
    EXPECT_EQ(b.read(kUart0 + kUrxh, 1), uint32_t('y'));
    EXPECT_EQ(b.uart(0).overruns(), 0u);

    b.uart(0).send("123");
    b.advance(10'000'000);  // all three arrived, nobody read: each overwrote the one before
    EXPECT_EQ(b.read(kUart0 + kUrxh, 1), uint32_t('3'));
    EXPECT_EQ(b.uart(0).overruns(), 2u);
    EXPECT_EQ(b.read(kUart0 + 0x14, 4) & 1, 1u);  // overrun error, cleared by reading
    EXPECT_EQ(b.read(kUart0 + 0x14, 4) & 1, 0u);
}

// Loop-back (UCON bit 5) on either UART: what is sent comes back on receive one character
// time later, nothing reaches the line, typed keys wait until loop-back ends.
TEST(SimUart, LoopBackModeReceivesWhatTheUnitSends) {
    constexpr uint32_t kUcon = 0x04, kUfcon = 0x08, kUfstat = 0x18, kLoopBack = 1u << 5;
    for (int unit : {0, 1}) {
        SCOPED_TRACE(unit);
        sim::Board b;
        SetPll64MHz(b);
        const uint32_t base = unit ? 0x01d04000 : kUart0;
        sim::Uart& uart = b.uart(unit);
        b.write(base + 0x00, 4, 0x03);
        b.write(base + kUbrdiv, 4, 34);
        b.write(base + kUcon, 4, 0x05 | kLoopBack);
        uart.type("k");
        b.write(base + kUtxh, 1, 'Q');
        const uint64_t sent = b.clock().now_ps();
        b.clock().advance_to_ps(sent + uart.char_time_ps() * 9 / 10);
        EXPECT_EQ(b.read(base + kUtrstat, 4) & 1, 0u) << "the last bit is still on its way";
        b.clock().advance_to_ps(sent + uart.char_time_ps());
        EXPECT_EQ(b.read(base + kUtrstat, 4) & 1, 1u);
        EXPECT_EQ(b.read(base + kUrxh, 1), uint32_t('Q'));
        // With the FIFO on, a burst comes back whole and in order.
        b.write(base + kUfcon, 4, 0x01);
        for (char c : std::string("abc")) b.write(base + kUtxh, 1, static_cast<uint8_t>(c));
        b.clock().advance_to_ps(b.clock().now_ps() + 3 * uart.char_time_ps());
        EXPECT_EQ(b.read(base + kUfstat, 4) & 0xf, 3u);
        std::string back;
        for (int i = 0; i < 3; ++i) back += static_cast<char>(b.read(base + kUrxh, 1));
        EXPECT_EQ(back, "abc");
        EXPECT_EQ(uart.output(), "") << "nothing on the line";
        EXPECT_EQ(uart.overruns(), 0u);
        // Loop-back off: the typed key arrives, and sent bytes go to the line again.
        b.write(base + kUcon, 4, 0x05);
        b.advance(10'000'000);
        EXPECT_EQ(b.read(base + kUfstat, 4) & 0xf, 1u);
        EXPECT_EQ(b.read(base + kUrxh, 1), uint32_t('k'));
        b.write(base + kUtxh, 1, 'Z');
        b.advance(10'000'000);
        EXPECT_EQ(uart.output(), "Z");
        EXPECT_EQ(b.read(base + kUfstat, 4) & 0xf, 0u);
    }
}

TEST(SimUart, IdlePollsCountOnlyWhenNothingIsLeftToReceive) {
    sim::Board b;
    b.read(kUart0 + kUtrstat, 4);
    b.read(kUart0 + kUtrstat, 4);
    EXPECT_EQ(b.uart(0).idle_polls(), 2u);
    b.uart(0).type("a");
    b.read(kUart0 + kUtrstat, 4);
    EXPECT_EQ(b.uart(0).idle_polls(), 0u);
}

TEST(SimWatchdog, CountsDownAtThePrescaledClock) {
    sim::Board b;
    SetPll64MHz(b);
    b.write(kWtcon, 4, 0x3f10);  // prescaler 63, 1/64, stopped
    b.write(kWtcnt, 4, 0xffff);
    b.write(kWtcon, 4, 0x3f30);  // running: 64 MHz / 64 / 64 = one tick per 64 us
    b.advance(64 * 64 * 1250);
    EXPECT_EQ(b.read(kWtcnt, 4), 0xffffu - 1250);
    b.write(kWtcon, 4, 0x3f10);
    b.advance(64 * 64 * 100);
    EXPECT_EQ(b.read(kWtcnt, 4), 0xffffu - 1250);  // stopped
}

TEST(SimWatchdog, ResetValueRunsWithResetOutputAndExpires) {
    sim::Board b;
    EXPECT_EQ(b.read(kWtcon, 4), 0x8021u);
    b.advance(129ull * 16 * 0x8000);
    b.read(kWtcnt, 4);
    EXPECT_TRUE(b.watchdog().reset_requested());
}

TEST(SimBoard, SdramAndUnmodelledAccesses) {
    sim::Board b;
    b.write(0x0c000000, 4, 0x11223344);
    EXPECT_EQ(b.read(0x0c000000, 1), 0x44u);
    EXPECT_EQ(b.read(0x0c000002, 2), 0x1122u);
    EXPECT_EQ(b.read(0x0c7ffffc, 4), 0u);
    EXPECT_EQ(b.sdram(0x0c7ffffc, 8), nullptr);
    EXPECT_EQ(b.sdram(0x0bfffffc, 4), nullptr);
    EXPECT_EQ(b.read(0x08000000, 4), 0u);
    b.write(0x08000000, 4, 5);
    ASSERT_EQ(b.unmodelled().size(), 2u);
    EXPECT_TRUE(b.unmodelled()[1].write);
    EXPECT_EQ(b.unmodelled()[1].addr, 0x08000000u);
}

// Every unit answers from its first to its last byte and not one byte beyond, also in the
// granule it shares with nothing (the decode looks units up by 16 KB granule).
TEST(SimBoard, DecodesEachUnitToItsLastByte) {
    struct Unit {
        uint32_t base, size;
    };
    const Unit units[] = {{0x00000000, 0x200000}, {0x01c00000, 0x0c}, {0x01c80000, 0x34},
                          {0x01d00000, 0x2c},     {0x01d04000, 0x2c}, {0x01d20000, 0x58},
                          {0x01d30000, 0x0c},     {0x01d50000, 0x50}, {0x01d70040, 0x50},
                          {0x01d80000, 0x10},     {0x01e00000, 0x40}, {0x06000300, 0x40},
                          {0x10000000, 0x5000}};
    sim::Board b;
    for (const Unit& u : units) {
        EXPECT_TRUE(b.decodes(u.base)) << std::hex << u.base;
        EXPECT_TRUE(b.decodes(u.base + u.size - 1)) << std::hex << u.base;
        EXPECT_FALSE(b.decodes(u.base + u.size)) << std::hex << u.base;
        if (u.base & 0x3fff) {
            EXPECT_FALSE(b.decodes(u.base - 1)) << std::hex << u.base;
        }
    }
    EXPECT_TRUE(b.decodes(0x0c7fffff));
    EXPECT_FALSE(b.decodes(0x0c800000));
    EXPECT_FALSE(b.decodes(0xffffffff));
}

// Steps of the same size reuse their quotient and remainder; time must still come out as one
// exact division of all cycles spent, across changes of step and of frequency.
TEST(SimClock, StepsAddUpExactlyAcrossStepsAndFrequencies) {
    struct Phase {
        uint32_t hz;
        uint64_t step, times;
    };
    const Phase phases[] = {{51200000, 4, 1000},     {64000000, 4, 777},   {64000000, 7, 3},
                            {64000000, 4, 5},        {66000000, 3, 10001}, {1, 1, 2},
                            {33333333, 20000000, 3}, {33333333, 4, 9}};
    sim::Clock clock;
    for (const Phase& p : phases) {
        clock.set_hz(p.hz);
        const uint64_t start = clock.now_ps();
        for (uint64_t i = 0; i < p.times; ++i) clock.advance(p.step);
        const unsigned __int128 total =
            static_cast<unsigned __int128>(p.step * p.times) * sim::kPsPerSecond;
        EXPECT_EQ(clock.now_ps(), start + static_cast<uint64_t>(total / p.hz))
            << p.hz << " Hz, steps of " << p.step;
    }
}

TEST(SimPorts, KeysLedsAndBeeper) {
    sim::Board b;
    b.write(0x01d20040, 4, 0x0);  // port G all inputs
    EXPECT_EQ(b.read(0x01d20044, 4) & 0xf0, 0xf0u);
    b.ports().set_key(2, true);
    EXPECT_EQ(b.read(0x01d20044, 4) & 0xf0, 0xd0u);
    b.write(0x01d2002c, 4, 0x357);  // PE7 and PE5 low: status bits 0 and 2 lit, beeper off
    EXPECT_EQ(b.ports().leds(), 0x5u);
    EXPECT_FALSE(b.ports().beeper());
    b.write(0x01d2002c, 4, 0x1f8);
    EXPECT_EQ(b.ports().leds(), 0x0u);
    EXPECT_TRUE(b.ports().beeper());
}

}  // namespace
