// Network build switches and address helpers.
#pragma once
#include "44blib.h"

#define DEMO_DEBUG 0
#define TFTP_DEBUG 0
#define ICMP_DEBUG 0
#define ARP_DEBUG 0

// Print x (a parenthesised Uart_Printf argument list) when the switch `debug` is on.
#define DEBUGF(debug, x)   \
    do {                   \
        if (debug)         \
            Uart_Printf x; \
    } while (0)

#define IP4_ADDR(a, b, c, d) \
    ((U32)((U32)((a)&0xff) << 24 | (U32)((b)&0xff) << 16 | (U32)((c)&0xff) << 8 | (U32)((d)&0xff)))
