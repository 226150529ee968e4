// Byte order, unaligned 32-bit fields, the Internet checksum and the Ethernet header.
#include "util.h"

#include <string.h>

// 16- and 32-bit views of the frame buffer and of stack records, allowed to alias their bytes.
typedef U16 __attribute__((may_alias)) U16_ALIAS;
typedef U32 __attribute__((may_alias)) U32_ALIAS;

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

// 32-bit words are added into a 64-bit total and folded once at the end: since 2^16 is 1 in
// ones'-complement arithmetic, the high half of each word counts like another 16-bit word, so
// the folded result is the same as a sum of 16-bit words.
U16 csum(const void* dp, U16 count) {
    const U8* p = (const U8*)dp;
    unsigned long long total = 0;
    if (((unsigned long)p & 2) && count >= 2) {
        total = *(const U16_ALIAS*)p;
        p += 2;
        count = (U16)(count - 2);
    }
    const U32_ALIAS* w = (const U32_ALIAS*)p;
    unsigned n = count / 4u;
    for (; n >= 4; n -= 4, w += 4) {
        total += w[0];
        total += w[1];
        total += w[2];
        total += w[3];
    }
    for (; n; n--) total += *w++;
    p = (const U8*)w;
    if (count & 2) {
        total += *(const U16_ALIAS*)p;
        p += 2;
    }
    if (count & 1)
        total += *p;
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
