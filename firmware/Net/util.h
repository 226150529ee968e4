// Byte order, unaligned 32-bit fields, the Internet checksum and the Ethernet header.
#pragma once
#include "necfg.h"

U16 swapw(U16 w);
U32 swapl(U32 lw);
// The four bytes at lbuf (any alignment), least significant first.
U32 getpackedlong(const void* lbuf);
// Store lw at lbuf (any alignment) as four byte stores, least significant first.
void putpackedlong(void* lbuf, U32 lw);
#define READ_PACKED(x) getpackedlong(&(x))
#define WRITE_PACKED(x, v) putpackedlong(&(x), (v))

// Folded 16-bit ones'-complement sum of count bytes at dp (an even address), not complemented.
// Words are taken in the processor's order, so the result is stored with a native 16-bit store.
U16 csum(const void* dp, U16 count);

void SwapEther(ETHERFRAME* efp);
// Ethernet header in front of dlen payload bytes already at edata; returns the frame length.
U16 MakeFrame(ETHERFRAME* efp, const U8* srce, const U8* dest, U16 pcol, U16 dlen);
