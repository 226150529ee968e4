// The real-time clock: one BCD date and time record and the operations that copy it to and
// from the clock's registers.
#pragma once
#include "def.h"

typedef struct {
    U16 year;  // from RtcGetTime: 2000 + the clock's year; to the setters: BCD year in the low byte
    U8 month;
    U8 day;
    U8 weekday;  // 0 = Sunday .. 6 = Saturday, as a plain number
    U8 hour;
    U8 min;
    U8 sec;
} TIME_STRUC;

// The record the date and time commands read the clock into and set it from.
extern TIME_STRUC SysTime;

void RtcSetDay(TIME_STRUC* time);
void RtcSetWeek(TIME_STRUC* time);
void RtcSetTime(TIME_STRUC* time);
void RtcInit(TIME_STRUC* time);
void RtcAlarm(TIME_STRUC* time);
void RtcGetTime(TIME_STRUC* time);
