// Block copy and fill: the frame buffer, the download area and the flash scratch buffer are
// moved with word (or, for buffers two bytes apart, half-word) accesses instead of bytes.
#include "memops.h"

#include "def.h"

typedef U16 __attribute__((may_alias)) U16_ALIAS;
typedef U32 __attribute__((may_alias)) U32_ALIAS;

// The compiler must not turn these loops back into calls of memcpy or memset, which on the
// board are these functions.
#if defined(__GNUC__) && !defined(__clang__)
#define NO_LIBCALL_LOOPS __attribute__((optimize("no-tree-loop-distribute-patterns")))
#else
#define NO_LIBCALL_LOOPS
#endif

static inline unsigned long Low(const void* p, unsigned long mask) {
    return (unsigned long)p & mask;
}

NO_LIBCALL_LOOPS void* BlockCopy(void* dst, const void* src, size_t n) {
    U8* d = (U8*)dst;
    const U8* s = (const U8*)src;
    const unsigned long apart = Low(d, 3) ^ Low(s, 3);
    if (apart == 0) {
        for (; n && Low(d, 3); n--) *d++ = *s++;
        U32_ALIAS* dw = (U32_ALIAS*)d;
        const U32_ALIAS* sw = (const U32_ALIAS*)s;
        for (; n >= 16; n -= 16, dw += 4, sw += 4) {
            dw[0] = sw[0];
            dw[1] = sw[1];
            dw[2] = sw[2];
            dw[3] = sw[3];
        }
        for (; n >= 4; n -= 4) *dw++ = *sw++;
        d = (U8*)dw;
        s = (const U8*)sw;
    } else if ((apart & 1) == 0) {
        if (n && Low(d, 1)) {
            *d++ = *s++;
            n--;
        }
        U16_ALIAS* dh = (U16_ALIAS*)d;
        const U16_ALIAS* sh = (const U16_ALIAS*)s;
        for (; n >= 8; n -= 8, dh += 4, sh += 4) {
            dh[0] = sh[0];
            dh[1] = sh[1];
            dh[2] = sh[2];
            dh[3] = sh[3];
        }
        for (; n >= 2; n -= 2) *dh++ = *sh++;
        d = (U8*)dh;
        s = (const U8*)sh;
    }
    for (; n; n--) *d++ = *s++;
    return dst;
}

NO_LIBCALL_LOOPS void* BlockFill(void* dst, int value, size_t n) {
    U8* d = (U8*)dst;
    const U8 byte = (U8)value;
    for (; n && Low(d, 3); n--) *d++ = byte;
    const U32 word = byte * 0x01010101u;
    U32_ALIAS* dw = (U32_ALIAS*)d;
    for (; n >= 16; n -= 16, dw += 4) {
        dw[0] = word;
        dw[1] = word;
        dw[2] = word;
        dw[3] = word;
    }
    for (; n >= 4; n -= 4) *dw++ = word;
    d = (U8*)dw;
    for (; n; n--) *d++ = byte;
    return dst;
}

#ifndef KORAX_HOST
extern "C" void* memcpy(void* dst, const void* src, size_t n) {
    return BlockCopy(dst, src, n);
}

extern "C" void* memset(void* dst, int value, size_t n) {
    return BlockFill(dst, value, n);
}
#endif
