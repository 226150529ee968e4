// Real-time clock access, and the PWM timer 5 set-up.
#include "rtc.h"

#include "44b.h"
#include "44blib.h"
#include "bal.h"

// Writes to the clock's BCD registers are taken only while rRTCCON bit 0 is set: every
// operation on them opens that window (the whole register written, so its other bits are 0)
// and closes it again.
static void RtcOpen(void) {
    BalWrite8(rRTCCON, 0x01);
}

static void RtcClose(void) {
    BalWrite8(rRTCCON, BalRead8(rRTCCON) & 0xfe);
}

void RtcSetDay(TIME_STRUC* time) {
    RtcOpen();
    BalWrite8(rBCDYEAR, static_cast<U8>(time->year));
    BalWrite8(rBCDMON, time->month);
    BalWrite8(rBCDDAY, time->day);
    RtcClose();
}

void RtcSetWeek(TIME_STRUC* time) {
    RtcOpen();
    BalWrite8(rBCDDATE, time->weekday);
    RtcClose();
}

void RtcSetTime(TIME_STRUC* time) {
    RtcOpen();
    BalWrite8(rBCDHOUR, time->hour);
    BalWrite8(rBCDMIN, time->min);
    BalWrite8(rBCDSEC, time->sec);
    RtcClose();
}

void RtcInit(TIME_STRUC* time) {
    RtcOpen();
    BalWrite8(rBCDYEAR, static_cast<U8>(time->year));
    BalWrite8(rBCDMON, time->month);
    BalWrite8(rBCDDAY, time->day);
    BalWrite8(rBCDDATE, time->weekday);
    BalWrite8(rBCDHOUR, time->hour);
    BalWrite8(rBCDMIN, time->min);
    BalWrite8(rBCDSEC, time->sec);
    BalWrite8(rTICINT, 0xff);  // tick interrupt on, count 127
    RtcClose();
}

// The alarm registers need no write window.
void RtcAlarm(TIME_STRUC* time) {
    BalWrite8(rALMYEAR, static_cast<U8>(time->year));
    BalWrite8(rALMMON, time->month);
    BalWrite8(rALMDAY, time->day);
    BalWrite8(rALMHOUR, time->hour);
    BalWrite8(rALMMIN, time->min);
    BalWrite8(rALMSEC, time->sec);
    BalWrite8(rRTCALM, 0x7f);  // global enable and all six fields
}

// Each register is read once; the year comes back in full (2000 + its two BCD digits).
void RtcGetTime(TIME_STRUC* time) {
    RtcOpen();
    const U8 year = BalRead8(rBCDYEAR);
    time->year = static_cast<U16>(2000 + (year >> 4) * 10 + (year & 0x0f));
    time->weekday = BalRead8(rBCDDATE);
    time->month = BalRead8(rBCDMON);
    time->day = BalRead8(rBCDDAY);
    time->hour = BalRead8(rBCDHOUR);
    time->min = BalRead8(rBCDMIN);
    time->sec = BalRead8(rBCDSEC);
    RtcClose();
}

void InitSysTimer(unsigned char Freq) {
    // Timer 5 counts at MCLK / 128 into a 16-bit register: a rate of 0, or one so low that the
    // count does not fit, is refused and the timer left as it was.
    if (Freq == 0)
        return;
    const int count = MCLK / (Freq * 128);
    if (count <= 0 || count > 0xffff)
        return;
    BalWrite32(rTCON, BalRead32(rTCON) & ~0x0f000000u);
    BalWrite32(rTCFG0, (BalRead32(rTCFG0) & ~0x00ff0000u) | (0x0fu << 16));
    BalWrite32(rTCFG1, (BalRead32(rTCFG1) & ~0x00f00000u) | (2u << 20));
    BalWrite32(rTCNTB5, static_cast<U32>(count));
    BalWrite32(rTCON, BalRead32(rTCON) | 0x02000000u);
    BalWrite32(rTCON, BalRead32(rTCON) & ~0x0f000000u);
    BalWrite32(rTCON, BalRead32(rTCON) | 0x05000000u);
}
