// Board access layer: the only way the monitor reaches registers, the flash bank, the Ethernet
// controller and SDRAM by board address. On the board these are plain volatile accesses; the
// host build routes them to the simulated board (bal_host.cpp).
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

// An empty asm statement the optimiser must keep: the loop stays a loop of fixed cost.
inline void BalLoopTick() {
    __asm__ volatile("");
}

#endif
