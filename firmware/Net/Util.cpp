// Byte order, unaligned 32-bit fields, the Internet checksum and the Ethernet header.
#include "util.h"

#include <string.h>

// 16-bit view of the frame buffer and of stack records, allowed to alias their bytes.
typedef U16 __attribute__((may_alias)) U16_ALIAS;

U16 swapw(U16 w) {
    return (U16)((w << 8) | (w >> 8));
}

U32 swapl(U32 lw) {
    return (lw << 24) | ((lw << 8) & 0x00ff0000u) | ((lw >> 8) & 0x0000ff00u) | (lw >> 24);
}

U32 getpackedlong(const void* lbuf) {
    const U8* p = (const U8*)lbuf;
    return (U32)p[0] | (U32)p[1] << 8 | (U32)p[2] << 16 | (U32)p[3] << 24;
}

void putpackedlong(void* lbuf, U32 lw) {
    U8* p = (U8*)lbuf;
    p[0] = (U8)lw;
    p[1] = (U8)(lw >> 8);
    p[2] = (U8)(lw >> 16);
    p[3] = (U8)(lw >> 24);
}

U16 csum(const void* dp, U16 count) {
    const U16_ALIAS* w = (const U16_ALIAS*)dp;
    U32 total = 0;
    for (U16 n = count / 2; n; n--) total += *w++;
    if (count & 1)
        total += *(const U8*)w;
    while (total > 0xffff) total = (total & 0xffff) + (total >> 16);
    return (U16)total;
}

void SwapEther(ETHERFRAME* efp) {
    efp->e.ptype = swapw(efp->e.ptype);
}

U16 MakeFrame(ETHERFRAME* efp, const U8* srce, const U8* dest, U16 pcol, U16 dlen) {
    efp->e.ptype = pcol;
    memcpy(efp->e.dest, dest, MACLEN);
    memcpy(efp->e.srce, srce, MACLEN);
    SwapEther(efp);
    return (U16)(dlen + sizeof(ETHERHDR));
}
