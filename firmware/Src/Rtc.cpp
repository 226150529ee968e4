// Real-time clock access, and the PWM timer 5 set-up.
#include "rtc.h"

#include "44b.h"
#include "44blib.h"
#include "bal.h"

void InitSysTimer(unsigned char Freq) {
    // Timer 5 counts at MCLK / 128 into a 16-bit register: a rate of 0, or one so low that the
    // count does not fit, is refused and the timer left as it was.
    if (Freq == 0) return;
    const int count = MCLK / (Freq * 128);
    if (count <= 0 || count > 0xffff) return;
    BalWrite32(rTCON, BalRead32(rTCON) & ~0x0f000000u);
    BalWrite32(rTCFG0, (BalRead32(rTCFG0) & ~0x00ff0000u) | (0x0fu << 16));
    BalWrite32(rTCFG1, (BalRead32(rTCFG1) & ~0x00f00000u) | (2u << 20));
    BalWrite32(rTCNTB5, static_cast<U32>(count));
    BalWrite32(rTCON, BalRead32(rTCON) | 0x02000000u);
    BalWrite32(rTCON, BalRead32(rTCON) & ~0x0f000000u);
    BalWrite32(rTCON, BalRead32(rTCON) | 0x05000000u);
}
