// Widths shared by every module of the monitor.
#pragma once

typedef unsigned char U8;
typedef unsigned short U16;
typedef unsigned int U32;
typedef short S16;
typedef int S32;

static_assert(sizeof(U8) == 1 && sizeof(U16) == 2 && sizeof(U32) == 4, "board widths");

// Mask the interrupt sources in bit mask n, waiting out a source that comes back into service.
#define SET_INTMSK_IRQ(n)                               \
    do {                                                \
        BalWrite32(rI_ISPC, (n));                       \
        BalWrite32(rINTMSK, BalRead32(rINTMSK) | (n));  \
        if (BalRead32(rI_ISPR) != (U32)(n))             \
            break;                                      \
        BalWrite32(rINTMSK, BalRead32(rINTMSK) & ~(n)); \
    } while (1)
