// Board access layer: the only way the monitor reaches registers, the flash bank, the Ethernet
// controller and SDRAM by board address. On the board these are plain volatile accesses; in the
// host build they are declarations that a host binding implements (hostbind/: the simulated
// board).
#pragma once
#include "def.h"

#ifdef KORAX_HOST

U8 BalRead8(U32 addr);
U16 BalRead16(U32 addr);
U32 BalRead32(U32 addr);
void BalWrite8(U32 addr, U8 value);
void BalWrite16(U32 addr, U16 value);
void BalWrite32(U32 addr, U32 value);

// Host pointer to `len` bytes of SDRAM at board address `addr`, or null when the range is not
// entirely inside SDRAM.
U8* BalMem(U32 addr, U32 len);
// Board address of a pointer that BalMem returned (0 for anything else).
U32 BalAddrOf(const void* p);

// Start the code at board address `addr` as a function without arguments.
void BalCall(U32 addr);

// `count` 16-bit reads of the data port at `addr`, stored in order from `dst` (any alignment).
// The host build hands the whole run to the simulated board at once, at the guest time of as
// many single reads.
void BalReadPort16(U32 addr, U8* dst, unsigned count);
// `count` 16-bit writes to the data port at `addr` of the halfwords stored from `src`
// (halfword aligned), likewise.
void BalWritePort16(U32 addr, const U8* src, unsigned count);

// One pass of a counted busy loop. On the board it costs the loop's own instructions; the host
// build charges guest time for it so that delays and poll budgets measure something.
void BalLoopTick();

#else

inline U8 BalRead8(U32 addr) {
    return *reinterpret_cast<volatile U8*>(addr);
}
inline U16 BalRead16(U32 addr) {
    return *reinterpret_cast<volatile U16*>(addr);
}
inline U32 BalRead32(U32 addr) {
    return *reinterpret_cast<volatile U32*>(addr);
}
inline void BalWrite8(U32 addr, U8 value) {
    *reinterpret_cast<volatile U8*>(addr) = value;
}
inline void BalWrite16(U32 addr, U16 value) {
    *reinterpret_cast<volatile U16*>(addr) = value;
}
inline void BalWrite32(U32 addr, U32 value) {
    *reinterpret_cast<volatile U32*>(addr) = value;
}

inline U8* BalMem(U32 addr, U32 /*len*/) {
    return reinterpret_cast<U8*>(addr);
}
inline U32 BalAddrOf(const void* p) {
    return reinterpret_cast<U32>(p);
}

inline void BalCall(U32 addr) {
    reinterpret_cast<void (*)()>(addr)();
}

typedef U16 __attribute__((may_alias)) BalU16Alias;
typedef U32 __attribute__((may_alias)) BalU32Alias;

inline void BalReadPort16(U32 addr, U8* dst, unsigned count) {
    if ((reinterpret_cast<U32>(dst) & 3) == 0) {
        // Two port reads make one word store; the lower-addressed byte comes first.
        BalU32Alias* d = reinterpret_cast<BalU32Alias*>(dst);
        for (; count >= 4; count -= 4, d += 2) {
            const U32 a = BalRead16(addr);
            d[0] = a | static_cast<U32>(BalRead16(addr)) << 16;
            const U32 b = BalRead16(addr);
            d[1] = b | static_cast<U32>(BalRead16(addr)) << 16;
        }
        dst = reinterpret_cast<U8*>(d);
    }
    BalU16Alias* w = reinterpret_cast<BalU16Alias*>(dst);
    for (; count; count--) *w++ = BalRead16(addr);
}

inline void BalWritePort16(U32 addr, const U8* src, unsigned count) {
    const BalU16Alias* w = reinterpret_cast<const BalU16Alias*>(src);
    for (; count; count--) BalWrite16(addr, *w++);
}

// An empty asm statement the optimiser must keep: the loop stays a loop of fixed cost.
inline void BalLoopTick() {
    __asm__ volatile("");
}

#endif
