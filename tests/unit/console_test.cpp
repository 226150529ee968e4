// Serial console and clock library on the simulated board: divisors, line and number input,
// the PLL and the delay calibration.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "44b.h"
#include "44blib.h"
#include "bal.h"
#include "host_board.h"

namespace {

using korax_test::Escape;
using korax_test::HostBoard;

// With a 64 MHz clock and 115200 baud, 64000000 / 16 / 115200 is 34.72; adding 0.5 and cutting
// gives 35, and the register takes one less, 34. At 57600 the sum is 69.94, which cuts to 69 and
// gives 68, so the half is added before the cut and not after it.
TEST(Console, DivisorTableAt64MHz) {
    struct Case {
        int baud;
        int divisor;
    };
    const Case cases[] = {{115200, 34}, {57600, 68}, {38400, 103}, {19200, 207}, {9600, 416}};
    for (const Case& c : cases) EXPECT_EQ(UartDivisor(64000000, c.baud), c.divisor) << c.baud;
}

// The divisor is computed in integers; it must round exactly as the real-valued formula
// MCLK / 16 / baud + 0.5 does, for every clock the PLL dividers make and every offered rate.
TEST(Console, DivisorMatchesTheRoundedFormulaForEveryPllSettingAndRate) {
    // The odd rates reach both ends of the range. At 1 baud a 64 MHz clock would need a divisor
    // near four million, so the result is held at 0xffff; at 921600 baud the slowest clocks give
    // less than one and the result is 0.
    const int rates[] = {4800, 9600, 19200, 38400, 57600, 115200, 1, 300, 230400, 921600};
    // The loops cover the full field widths, 8, 6 and 2 bits, which makes 65536 settings with ten
    // rates each.
    for (int m = 0; m <= 0xff; m++)
        for (int p = 0; p <= 0x3f; p++)
            for (int s = 0; s <= 3; s++) {
                const int mclk = static_cast<int>(PllClockHz(m, p, s));
                for (int baud : rates) {
                    const double d = static_cast<double>(mclk) / 16.0 / baud + 0.5;
                    // Below 1.0 the usual "minus one" would give -1, so 0 is expected; above 65536
                    // the value no longer fits 16 bits and the largest one is expected.
                    const int expected = d < 1.0       ? 0
                                         : d > 65536.0 ? 0xffff
                                                       : static_cast<int>(d) - 1;
                    ASSERT_EQ(UartDivisor(mclk, baud), expected) << mclk << " Hz, " << baud;
                }
            }
}

// A clock argument of 0 stands for the current MCLK, and any other value is used as given. Each
// list holds one entry per call in call order: 34 is 115200 baud from MCLK, 416 is 9600 baud from
// the explicit 64 MHz.
TEST(Console, InitWritesBothUartsFromMclkOrTheGivenClock) {
    HostBoard hb;
    hb.board().set_trace(true);
    hb.Run([] {
        MCLK = 64000000;
        Uart_Init(0, 115200);
        Uart_Init(64000000, 9600);
    });
    EXPECT_EQ(hb.board().writes_to(rUBRDIV0), (std::vector<uint32_t>{34, 416}));
    EXPECT_EQ(hb.board().writes_to(rUBRDIV1), (std::vector<uint32_t>{34, 416}));
    EXPECT_EQ(hb.board().writes_to(rULCON0), (std::vector<uint32_t>{3, 3}));
    EXPECT_EQ(hb.board().writes_to(rUCON1), (std::vector<uint32_t>{0x245, 0x245}));
    EXPECT_EQ(hb.board().writes_to(rUFCON0), (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(hb.board().writes_to(rUMCON1), (std::vector<uint32_t>{0, 0}));
}

// Zero would divide by zero, so it gets the slowest setting, 0xffff. A negative rate and one far
// above the clock both end at 0, the fastest setting.
TEST(Console, AbsurdBaudRatesGiveARegisterValueInsteadOfAFault) {
    EXPECT_EQ(UartDivisor(64000000, 0), 0xffff);
    EXPECT_EQ(UartDivisor(64000000, -1), 0);
    EXPECT_EQ(UartDivisor(64000000, 2000000000), 0);
}

// Each line feed gets a carriage return of its own, even when the text already has one before it,
// so "\r\n" goes out as "\r\r\n".
TEST(Console, SendStringTurnsLineFeedIntoCarriageReturnLineFeed) {
    HostBoard hb;
    hb.Run([] {
        Uart_Init(0, 115200);
        Uart_SendString("a\nb\r\n");
    });
    EXPECT_EQ(Escape(hb.TakeOutput()), Escape("a\r\nb\r\r\n"));
}

// The two arguments make 300 characters. The 200 x's fit and leave room for 55 y's; the other 45
// are dropped.
TEST(Console, PrintfCutsTextAt255Characters) {
    HostBoard hb;
    hb.Run([] {
        Uart_Init(0, 115200);
        Uart_Printf("%s%s", std::string(200, 'x').c_str(), std::string(100, 'y').c_str());
    });
    EXPECT_EQ(hb.TakeOutput(), std::string(200, 'x') + std::string(55, 'y'));
}

TEST(Console, GetKeyReturnsZeroForNothingAndForAZeroByte) {
    HostBoard hb;
    // The keys start at 1 so that a returned 0 can be told from a slot that was never written.
    char keys[3] = {1, 1, 1};
    // The explicit length of 2 is needed because a plain C string would end at the leading zero
    // byte.
    hb.console().type(std::string("\0A", 2));
    hb.Run([&] {
        Uart_Init(0, 115200);
        keys[0] = Uart_GetKey();  // the zero byte
        // A return of 0 cannot say whether a zero byte came or nothing has arrived yet, so the
        // loop polls until the 'A' shows up.
        while (!(keys[1] = Uart_GetKey())) {
        }
        keys[2] = Uart_GetKey();  // nothing left
    });
    EXPECT_EQ(keys[0], 0);
    EXPECT_EQ(keys[1], 'A');
    EXPECT_EQ(keys[2], 0);
}

// The typed text leaves out the Enter key; the test appends it.
struct IntNumCase {
    const char* typed;
    int value;
};

// Hex is taken with a 0x prefix or an h suffix in either case, and decimal reading stops at the
// first character that is no digit, so "12abc" is 12. The size is limited before the sign is
// applied: "-2147483649" becomes -2147483647, one short of the smallest int. An empty line and a
// lone sign both give 0.
TEST(Console, GetIntNumCases) {
    const IntNumCase cases[] = {
        {"0x1F", 31},
        {"1fh", 31},
        {"-10", -10},
        {"-0x10", -16},
        {"12abc", 12},
        {"0xG", 16},
        {"", 0},
        {"-", 0},
        {"0XffH", 0xff},
        {"2147483648", 2147483647},
        {"-2147483649", -2147483647},
        {" +7x", 7},
    };
    for (const IntNumCase& c : cases) {
        HostBoard hb;
        // The start value matches none of the expected results, so a call that never returns a
        // number cannot pass, not even where 0 is expected.
        int value = 12345;
        hb.console().type(std::string(c.typed) + "\r");
        EXPECT_TRUE(hb.Run([&] { value = Uart_GetIntNum(); })) << c.typed;
        EXPECT_EQ(value, c.value) << c.typed;
        EXPECT_EQ(Escape(hb.TakeOutput()), Escape(std::string(c.typed) + "\r\n")) << c.typed;
    }
}

// The first backspace meets an empty line and echoes nothing. The second removes the 'b' and
// echoes back, space, back to wipe it from the terminal. Escape has no special meaning here: it is
// stored and echoed like a letter.
TEST(Console, GetStringBackspaceAndEscape) {
    HostBoard hb;
    char line[16] = {};
    hb.console().type("\bab\bc\x1b\r");
    hb.Run([&] { Uart_GetString(line, sizeof line); });
    EXPECT_STREQ(line, "ac\x1b");
    EXPECT_EQ(Escape(hb.TakeOutput()), Escape("ab\b \bc\x1b\r\n"));
}

// Eight bytes hold seven characters and the terminator, so "0123456" is kept and 7 to f are
// neither stored nor echoed. The two backspaces then remove 6 and 5, which makes room for the Z.
TEST(Console, GetStringNeverRunsPastItsBuffer) {
    HostBoard hb;
    char guard_before[8], line[8], guard_after[8];
    memset(guard_before, 'G', sizeof guard_before);
    memset(guard_after, 'G', sizeof guard_after);
    hb.console().type("0123456789abcdef\b\bZ\r");
    hb.Run([&] { Uart_GetString(line, sizeof line); });
    EXPECT_STREQ(line, "01234Z");
    EXPECT_EQ(std::string(guard_before, 8), std::string(8, 'G'));
    EXPECT_EQ(std::string(guard_after, 8), std::string(8, 'G'));
    EXPECT_EQ(Escape(hb.TakeOutput()), Escape("0123456\b \b\b \bZ\r\n"));
}

// One divider setting with the word expected in the PLL register and the clock it makes.
struct PllCase {
    int m, p, s;
    uint32_t pllcon;
    int mclk;
};

// The clock is 8 MHz x (m + 8) / ((p + 2) x 2^s): 56, 2, 1 gives 8 x 64 / (4 x 2) = 64 MHz. The
// register packs m from bit 12, p from bit 4 and s from bit 0. An m of 300 keeps its low 8 bits,
// 44, and so makes 52 MHz.
TEST(Clock, ChangePllValueCases) {
    const PllCase cases[] = {
        {56, 2, 1, 0x38021, 64000000},
        {52, 2, 1, 0x34021, 60000000},
        {0, 0, 0, 0x00000, 32000000},
        // Values beyond the fields are kept to their widths (mdiv 8, pdiv 6, sdiv 2 bits),
        // so MCLK says what the PLL makes and no divisor becomes 0.
        {56, 2, 31, 0x38023, 16000000},
        {56, 2, 32, 0x38020, 128000000},
        {300, 2, 1, 0x2c021, 52000000},
    };
    for (const PllCase& c : cases) {
        HostBoard hb;
        hb.board().set_trace(true);
        hb.Run([&] { ChangePllValue(c.m, c.p, c.s); });
        EXPECT_EQ(hb.board().writes_to(rPLLCON), std::vector<uint32_t>{c.pllcon}) << c.m;
        EXPECT_EQ(MCLK, c.mclk) << c.m << "," << c.p << "," << c.s;
        // The simulated PLL works from the register write alone, so this shows that MCLK and the
        // register agree.
        EXPECT_EQ(hb.board().clock().hz(), static_cast<uint32_t>(c.mclk)) << "simulated PLL";
    }
}

// Unlike ChangePllValue, the formula does not cut its arguments to the field widths, so the
// divisor can wrap to 0 and the result is then 0. With 56, 1, 31 the divisor 3 x 2^31 wraps to
// 2^31, which is negative as an int, and the quotient cuts to 0.
TEST(Clock, PllFormulaWithoutFaultForAZeroDivisor) {
    EXPECT_EQ(PllClockHz(56, 2, 1), 64000000);
    EXPECT_EQ(PllClockHz(255, 255, 255), 0);  // (255 + 2) x 2^255 is 0 in 32 bits
    EXPECT_EQ(PllClockHz(56, 2, 32), 0);
    EXPECT_EQ(PllClockHz(56, 1, 31), 8000000 * 64 / static_cast<int>(0x80000000u));
}

TEST(Delay, CalibrationOf1250TicksGives100) {
    HostBoard hb;
    // The counter always reads 1250 below its start value, so the measured time is fixed whatever
    // the loop really takes.
    hb.board().override_read(rWTCNT, [] { return 0xffffu - 1250; });
    hb.board().set_trace(true);
    hb.Run([] {
        MCLK = 64000000;
        Delay(0);
    });
    EXPECT_EQ(DelayLoopCount(), 100);
    // The three control words differ only in bit 5, which is set for the measured stretch and
    // cleared again after it.
    EXPECT_EQ(hb.board().writes_to(rWTCON), (std::vector<uint32_t>{0x3f10, 0x3f30, 0x3f10}));
    EXPECT_EQ(hb.board().writes_to(rWTDAT), std::vector<uint32_t>{0xffff});
    EXPECT_EQ(hb.board().writes_to(rWTCNT), std::vector<uint32_t>{0xffff});
}

TEST(Delay, CalibratedDelayMeasuresHundredsOfMicroseconds) {
    HostBoard hb;
    double t0 = 0, t1 = 0, t2 = 0;
    hb.Run([&] {
        // The clock has to be set before Delay(0), because the calibration times the loop at the
        // clock that is running then.
        ChangePllValue(56, 2, 1);
        Delay(0);
        t0 = hb.now_ms();
        Delay(10);
        t1 = hb.now_ms();
        Delay(-5);
        t2 = hb.now_ms();
    });
    // One unit is 100 microseconds, so ten of them make 1 ms. A negative count has to come back
    // almost at once instead of looping.
    EXPECT_NEAR(t1 - t0, 1.0, 0.01);
    EXPECT_LT(t2 - t1, 0.001);
}

TEST(Delay, OneUnitRunsExactlyTheCalibratedCount) {
    HostBoard hb;
    uint64_t cycles = 0;
    // The fixed counter pins the calibration at 100 loops, so the cycles measured below depend on
    // the delay loop alone.
    hb.board().override_read(rWTCNT, [] { return 0xffffu - 1250; });
    hb.Run([&] {
        MCLK = 64000000;
        Delay(0);
        const uint64_t before = hb.board().clock().cycles();
        Delay(1);
        cycles = hb.board().clock().cycles() - before;
    });
    EXPECT_EQ(cycles, 100 * bal_host::kLoopCycles);
}

TEST(Timer, StopwatchCountsWatchdogTicks) {
    HostBoard hb;
    int immediate = -1, later = -1;
    hb.Run([&] {
        ChangePllValue(56, 2, 1);
        Timer_Start(3);
        immediate = Timer_Stop();
        Timer_Start(3);
        for (int i = 0; i < 64000; i++) BalLoopTick();  // 256000 cycles = 4 ms at 64 MHz
        later = Timer_Stop();
    });
    EXPECT_LE(immediate, 1);
    // 4000 microseconds at 128 per tick is 31.25, cut to 31; the tolerance of one covers where the
    // start falls within a tick.
    EXPECT_NEAR(later, 4000 / 128, 1);  // 128 microseconds per tick at divider 3
}

// 64 MHz / (100 Hz x 5000 counts) leaves 128 clocks per count. The masks pick out the fields of
// this timer, so bits that belong to the other timers do not matter.
TEST(Timer, SysTimerAt100HzCountsFiveThousand) {
    HostBoard hb;
    hb.board().set_trace(true);
    hb.Run([] {
        MCLK = 64000000;
        InitSysTimer(100);
    });
    EXPECT_EQ(hb.board().writes_to(rTCNTB5), std::vector<uint32_t>{5000});
    EXPECT_EQ(hb.board().pwm_timers().reg(0x08) & 0x0f000000u, 0x05000000u);
    EXPECT_EQ(hb.board().pwm_timers().reg(0x00) & 0x00ff0000u, 0x000f0000u);
    EXPECT_EQ(hb.board().pwm_timers().reg(0x04) & 0x00f00000u, 0x00200000u);
}

// Zero cannot be divided by. At 128 clocks per count, 7 Hz would need 71428 counts, more than the
// 16-bit counter holds. A refused rate must leave both the count and the control register
// unwritten.
TEST(Timer, SysTimerRefusesRatesItCannotCount) {
    for (unsigned char freq : {0, 7}) {
        HostBoard hb;
        hb.board().set_trace(true);
        hb.Run([&] {
            MCLK = 64000000;
            InitSysTimer(freq);
        });
        EXPECT_TRUE(hb.board().writes_to(rTCNTB5).empty()) << int(freq);
        EXPECT_TRUE(hb.board().writes_to(rTCON).empty()) << int(freq);
    }
}

}  // namespace
