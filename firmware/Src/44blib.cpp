// Board support library: console (UARTs), clocks, delay and timers, ports, LEDs, beeper,
// heap and cache.
#include "44blib.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "44b.h"
#include "bal.h"
#include "host_power_up.h"
#include "option.h"

int MCLK = MCLK_D;
#define DELAY_LOOP_COUNT_AT_RESET 400  // passes per delay unit before Delay(0) measures them
static volatile int delayLoopCount = DELAY_LOOP_COUNT_AT_RESET;
static int whichUart = 0;

// ---------------------------------------------------------------- clocks, delay and timers

int PllClockHz(int mdiv, int pdiv, int sdiv) {
    // 32-bit arithmetic as the board does it, carried out unsigned so that wrap-around is defined.
    U32 pow2 = 1;
    for (int i = 0; i < sdiv; i++) pow2 *= 2;
    const U32 divisor = static_cast<U32>(pdiv + 2) * pow2;
    if (divisor == 0)
        return 0;
    const S32 numerator = static_cast<S32>(8000000u * static_cast<U32>(mdiv + 8));
    const S32 signed_divisor = static_cast<S32>(divisor);
    if (signed_divisor == -1)
        return -numerator;
    return numerator / signed_divisor;
}

void ChangePllValue(int mdiv, int pdiv, int sdiv) {
    // The dividers are kept to the widths of their PLLCON fields, so that MCLK always says what
    // the PLL really makes (and no divisor can become 0).
    mdiv &= 0xff;
    pdiv &= 0x3f;
    sdiv &= 0x3;
    BalWrite32(rPLLCON, (mdiv << 12) | (pdiv << 4) | sdiv);
    MCLK = PllClockHz(mdiv, pdiv, sdiv);
}

static U32 WatchdogPrescaler() {
    return static_cast<U32>(MCLK / 1000000 - 1) << 8;
}

void Delay(int time) {
    int calibrate = 0;
    if (time == 0) {
        calibrate = 1;
        delayLoopCount = DELAY_LOOP_COUNT_AT_RESET;
        time = 200;
        BalWrite32(rWTCON, WatchdogPrescaler() | (2 << 3));  // 1/64, stopped
        BalWrite32(rWTDAT, 0xffff);
        BalWrite32(rWTCNT, 0xffff);
        BalWrite32(rWTCON, WatchdogPrescaler() | (2 << 3) | (1 << 5));  // running
    }
    for (; time > 0; time--)
        for (int i = 0; i < delayLoopCount; i++) BalLoopTick();
    if (calibrate) {
        BalWrite32(rWTCON, WatchdogPrescaler() | (2 << 3));
        const int elapsed = 0xffff - static_cast<int>(BalRead32(rWTCNT));
        if (elapsed > 0)
            delayLoopCount = 8000000 / (elapsed * 64);
    }
}

int DelayLoopCount(void) {
    return delayLoopCount;
}

void Timer_Start(int divider) {
    BalWrite32(rWTCON, WatchdogPrescaler() | (divider << 3));
    BalWrite32(rWTDAT, 0xffff);
    BalWrite32(rWTCNT, 0xffff);
    BalWrite32(rWTCON, WatchdogPrescaler() | (divider << 3) | (1 << 5));
}

int Timer_Stop(void) {
    BalWrite32(rWTCON, WatchdogPrescaler());
    return 0xffff - static_cast<int>(BalRead32(rWTCNT));
}

// ---------------------------------------------------------------- serial console

static U32 UartReg(U32 uart0_reg) {
    return whichUart == 0 ? uart0_reg : uart0_reg + 0x4000;
}

void Uart_Select(int ch) {
    whichUart = ch;
}

// The nearest divisor to MCLK / (16 * baud), less one, in integers: the same as rounding the
// exact quotient, for every clock and rate the board can be set to.
int UartDivisor(int mclk, int baud) {
    // A zero, negative or absurd rate (say from an erased environment record) gives the
    // nearest divisor the 16-bit register can hold instead of an undefined result.
    if (mclk <= 0 || baud < 0)
        return 0;
    if (baud == 0)
        return 0xffff;
    // Below half a step the divisor would be 0 - 1; above it no sum here overflows 32 bits.
    if ((U32)baud > (U32)mclk / 8)
        return 0;
    const U32 rate16 = 16u * (U32)baud;
    const U32 rounded = ((U32)mclk + rate16 / 2) / rate16;
    if (rounded > 65536)
        return 0xffff;
    return (int)rounded - 1;
}

void Uart_Init(int mclk, int baud) {
    if (mclk == 0)
        mclk = MCLK;
    const int divisor = UartDivisor(mclk, baud);
    BalWrite32(rUFCON0, 0);
    BalWrite32(rUFCON1, 0);
    BalWrite32(rUMCON0, 0);
    BalWrite32(rUMCON1, 0);
    BalWrite32(rULCON0, 0x3);
    BalWrite32(rUCON0, 0x245);
    BalWrite32(rUBRDIV0, static_cast<U32>(divisor));
    BalWrite32(rULCON1, 0x3);
    BalWrite32(rUCON1, 0x245);
    BalWrite32(rUBRDIV1, static_cast<U32>(divisor));
    for (int i = 0; i < 100; i++) BalLoopTick();
}

void Uart_TxEmpty(int ch) {
    const U32 status = ch == 0 ? rUTRSTAT0 : rUTRSTAT1;
    while (!(BalRead32(status) & 0x4)) {
    }
}

char Uart_Getch(void) {
    while (!(BalRead32(UartReg(rUTRSTAT0)) & 0x1)) {
    }
    return static_cast<char>(BalRead8(UartReg(rURXH0)));
}

char Uart_GetKey(void) {
    if (BalRead32(UartReg(rUTRSTAT0)) & 0x1)
        return static_cast<char>(BalRead8(UartReg(rURXH0)));
    return 0;
}

void Uart_SendByte(int data) {
    if (data == '\n') {
        while (!(BalRead32(UartReg(rUTRSTAT0)) & 0x2)) {
        }
        Delay(10);
        BalWrite8(UartReg(rUTXH0), '\r');
    }
    while (!(BalRead32(UartReg(rUTRSTAT0)) & 0x2)) {
    }
    Delay(5);
    BalWrite8(UartReg(rUTXH0), static_cast<U8>(data));
}

void Uart_SendString(const char* pt) {
    while (*pt) Uart_SendByte(static_cast<U8>(*pt++));
}

void Uart_Printf(const char* fmt, ...) {
    char buffer[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buffer, sizeof buffer, fmt, ap);  // longer text is cut at 255 characters
    va_end(ap);
    Uart_SendString(buffer);
}

void Uart_GetString(char* string, int size) {
    char* const start = string;
    for (;;) {
        const char c = Uart_Getch();
        if (c == '\r') {
            *string = 0;
            Uart_SendByte('\n');
            return;
        }
        if (c == '\b') {
            if (string > start) {
                Uart_Printf("\b \b");
                string--;
            }
        } else if (string - start < size - 1) {
            *string++ = c;
            Uart_SendByte(c);
        }
    }
}

// Decimal value as atoi reads it: leading blanks, an optional sign, digits up to the first
// non-digit, saturating at the limits of a signed 32-bit number (also on the host, whose long is
// wider than the board's).
static int DecimalValue(const char* p) {
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) p++;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        p++;
    const U32 limit = negative ? 0x80000000u : 0x7fffffffu;
    U32 value = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        const U32 digit = static_cast<U32>(*p - '0');
        if (value > (limit - digit) / 10) {
            value = limit;
            break;
        }
        value = value * 10 + digit;
    }
    return negative ? static_cast<int>(0u - value) : static_cast<int>(value);
}

int Uart_GetIntNum(void) {
    char str[30];
    char* text = str;
    int base = 10;
    bool negative = false;
    Uart_GetString(str, sizeof str);
    if (text[0] == '-') {
        negative = true;
        text++;
    }
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
    }
    const size_t length = strlen(text);
    if (length > 0 && (text[length - 1] == 'h' || text[length - 1] == 'H')) {
        base = 16;
        text[length - 1] = 0;
    }
    U32 value = 0;
    if (base == 10) {
        value = static_cast<U32>(DecimalValue(text));
    } else {
        for (const char* p = text; *p; p++) {
            U32 digit;
            if (*p >= 'A' && *p <= 'Z')
                digit = static_cast<U32>(*p - 'A' + 10);
            else if (*p >= 'a' && *p <= 'z')
                digit = static_cast<U32>(*p - 'a' + 10);
            else
                digit = static_cast<U32>(*p - '0');
            value = value * 16 + digit;
        }
    }
    return static_cast<int>(negative ? 0u - value : value);
}

// ---------------------------------------------------------------- ports, LEDs, beeper

void Port_Init(void) {
    BalWrite32(rPCONA, 0x3ff);
    BalWrite32(rPDATB, 0x1cf);
    BalWrite32(rPCONB, 0x1cf);
    BalWrite32(rPDATC, 0x1);
    BalWrite32(rPCONC, 0x5f555554);
    BalWrite32(rPUPC, 0x300);
    BalWrite32(rPDATD, 0x55);
    BalWrite32(rPCOND, 0xaaaa);
    BalWrite32(rPUPD, 0x0);
    BalWrite32(rPDATE, 0x357);
    BalWrite32(rPCONE, 0x556b);
    BalWrite32(rPUPE, 0x6);
    BalWrite32(rPDATF, 0x0);
    BalWrite32(rPCONF, 0x22445a);
    BalWrite32(rPUPF, 0x1d3);
    BalWrite32(rPDATG, 0xff);
    BalWrite32(rPCONG, 0x0);
    BalWrite32(rPUPG, 0x0);
    BalWrite32(rSPUCR, 0x7);
    BalWrite32(rEXTINT, 0x0);
}

static void PortESet(U32 bits) {
    BalWrite32(rPDATE, BalRead32(rPDATE) | bits);
}
static void PortEClear(U32 keep_mask) {
    BalWrite32(rPDATE, BalRead32(rPDATE) & keep_mask);
}

void Led_Set(int LedStatus) {
    // Status bit n drives PE(7 - n); a low pin lights its LED.
    static const U32 kPin[4] = {0x80, 0x40, 0x20, 0x10};
    static const U32 kClearMask[4] = {0x17f, 0x1bf, 0x1df, 0x1ef};
    for (int n = 0; n < 4; n++) {
        if (LedStatus & (1 << n))
            PortEClear(kClearMask[n]);
        else
            PortESet(kPin[n]);
    }
}

void Led_Disp(void) {
    static const int kSweep[7] = {8, 4, 2, 1, 2, 4, 8};
    PortESet(0x08);
    for (int i = 0; i < 7; i++) {
        Led_Set(kSweep[i]);
        Delay(400);
    }
    Led_Set(0);
    PortEClear(0x1f7);
}

void Beep(unsigned time) {
    PortESet(0x08);
    Delay(static_cast<int>(time));
    PortEClear(0x1f7);
}

void Key_Speaker(void) {
    if ((BalRead32(rPDATG) & 0xf8) != 0xf8)
        PortESet(0x08);
    else
        PortEClear(0x1f7);
}

// ---------------------------------------------------------------- heap and cache

#ifdef KORAX_HOST
// The host build has no linked image: its heap starts where a monitor image's data would end.
static const U32 kHostHeapStart = 0x0c7e0000;
static U32 mallocPt = kHostHeapStart;
namespace korax_heap {
void ResetForTest(U32 start) {
    mallocPt = start;
}
}  // namespace korax_heap

void korax_host::PowerUpBoardLib() {
    MCLK = MCLK_D;
    delayLoopCount = DELAY_LOOP_COUNT_AT_RESET;
    whichUart = 0;
    mallocPt = kHostHeapStart;
}

namespace korax_heap {
#else
extern "C" char _end_of_bss[];  // linker script: end of the zero-initialised data
static U32 mallocPt = reinterpret_cast<U32>(_end_of_bss);
extern "C" {
#endif

void* malloc(size_t nbyte) {
    const U32 rounded = (static_cast<U32>(nbyte) + 3u) & ~3u;
    const U32 left = HEAPEND - mallocPt;
    if (nbyte > left || rounded > left)
        return nullptr;  // also catches a request that wraps
    const U32 block = mallocPt;
    mallocPt += rounded;
    return BalMem(block, 0);
}

void free(void* pt) {
    mallocPt = BalAddrOf(pt);
}

#ifndef KORAX_HOST
// The C library's formatter links its own allocator in, which would grow through _sbrk; the
// monitor gives it no memory of its own (its string formatting never needs any).
void* _sbrk(int) {
    return reinterpret_cast<void*>(-1);
}
#endif

}  // namespace korax_heap / extern "C"

void Cache_Flush(void) {
    const U32 saved = BalRead32(rSYSCFG);
    BalWrite32(rSYSCFG, SYSCFG_0KB);
    for (U32 addr = CACHE_LRU_BASE; addr < CACHE_LRU_BASE + 0x800; addr += 16) BalWrite32(addr, 0);
    BalWrite32(rSYSCFG, saved);
}
