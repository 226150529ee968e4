/* The ticker example: timer 0 interrupts 100 times a second; the main loop prints the
 * seconds on the console (UART 0, as the monitor set it up) until five have passed or a key
 * arrives, then puts the board back as it found it and returns to the monitor.
 *
 * Start here for your own application: the register addresses are the S3C44B0X's, the
 * handler table is the monitor's (at the top of SDRAM), and the console is polled. */
#include <stdint.h>

#define REG(addr) (*(volatile uint32_t*)(addr))

/* Interrupt controller. */
#define rINTCON REG(0x01e00000)
#define rINTMSK REG(0x01e0000c)
#define rI_ISPC REG(0x01e00024)
#define BIT_GLOBAL (1u << 26)
#define BIT_TIMER0 (1u << 13)

/* PWM timers. */
#define rTCFG0 REG(0x01d50000)
#define rTCFG1 REG(0x01d50004)
#define rTCON REG(0x01d50008)
#define rTCNTB0 REG(0x01d5000c)

/* UART 0, clock. */
#define rUTRSTAT0 REG(0x01d00010)
#define rUTXH0 (*(volatile uint8_t*)0x01d00020)
#define rURXH0 (*(volatile uint8_t*)0x01d00024)
#define rPLLCON REG(0x01d80000)

/* The monitor's handler table: the slot of interrupt source n at 0x0c7fff20 + 4 n. */
#define pISR_TIMER0 REG(0x0c7fff20 + 4 * 13)

#define TICKS_PER_SECOND 100
#define RUN_SECONDS 5

extern void timer0_irq(void);

static volatile uint32_t ticks;

/* Called from timer0_irq in IRQ mode. */
void on_timer0(void) {
    ++ticks;
    rI_ISPC = BIT_TIMER0;
}

static void put_char(char c) {
    while (!(rUTRSTAT0 & 0x2)) {
    }
    rUTXH0 = (uint8_t)c;
}

static void put_string(const char* s) {
    for (; *s; ++s) {
        if (*s == '\n')
            put_char('\r');
        put_char(*s);
    }
}

static void put_number(uint32_t n) {
    char digits[11];
    int i = 0;
    do {
        digits[i++] = (char)('0' + n % 10);
        n /= 10;
    } while (n);
    while (i) put_char(digits[--i]);
}

/* MCLK from the PLL: 8 MHz x (MDIV + 8) / ((PDIV + 2) x 2^SDIV). */
static uint32_t mclk_hz(void) {
    const uint32_t pll = rPLLCON;
    const uint32_t mdiv = (pll >> 12) & 0xff, pdiv = (pll >> 4) & 0x3f, sdiv = pll & 0x3;
    return 8000000u / ((pdiv + 2) << sdiv) * (mdiv + 8);
}

/* Timer 0 from MCLK / 16 (prescaler 7, divider 1/2), reloading itself. */
static void start_timer0(uint32_t per_second) {
    rTCFG0 = (rTCFG0 & ~0xffu) | 7;
    rTCFG1 = rTCFG1 & ~0xfu;
    rTCNTB0 = mclk_hz() / 16 / per_second - 1;
    rTCON = (rTCON & ~0x1fu) | 0x2; /* manual update */
    rTCON = (rTCON & ~0x1fu) | 0x9; /* start, auto-reload */
}

int main(void) {
    const uint32_t intcon = rINTCON;
    const uint32_t intmsk = rINTMSK;

    put_string("\nticker: timer 0 at 100 Hz, any key stops\n");
    pISR_TIMER0 = (uint32_t)timer0_irq;
    start_timer0(TICKS_PER_SECOND);
    rINTCON = 0x5; /* non-vectored, IRQ on, FIQ off */
    rINTMSK = intmsk & ~(BIT_GLOBAL | BIT_TIMER0);

    uint32_t shown = 0;
    while (shown < RUN_SECONDS) {
        if (rUTRSTAT0 & 0x1) {
            (void)rURXH0;
            put_string("key: stop\n");
            break;
        }
        const uint32_t seconds = ticks / TICKS_PER_SECOND;
        if (seconds != shown) {
            shown = seconds;
            put_string("tick ");
            put_number(shown);
            put_string("\n");
        }
    }

    /* The board as the monitor left it: timer stopped, sources masked, pending cleared. */
    rTCON &= ~0x1fu;
    rINTMSK = intmsk;
    rI_ISPC = BIT_TIMER0;
    rINTCON = intcon;
    put_string("ticker: done after ");
    put_number(ticks);
    put_string(" ticks\n");
    return 0;
}
