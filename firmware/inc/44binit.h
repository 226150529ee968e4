// The start-up module's C-callable parts: the bounds of the image as linked, and the fixed
// power-down entry of the vector block.
#pragma once
#include "def.h"

// Exceptions whose handler-table slot no program has attached, as the start-up module's
// default entries number them: undefined instruction, software interrupt, prefetch abort, data
// abort, IRQ source, FIQ.
#define EXCEPTION_KINDS 6
// Prints which exception arrived and its return address (the exception mode's link register).
extern "C" void ReportException(U32 kind, U32 return_address);

#ifndef KORAX_HOST
extern "C" {
U32 GetBaseOfROM(void);   // start of the read-only part (0x0c7c0000)
U32 GetEndOfROM(void);    // its end, where the initialised data begin
U32 GetBaseOfBSS(void);   // start of the initialised data
U32 GetBaseOfZero(void);  // start of the zero-initialised data
U32 GetEndOfBSS(void);    // their end, the first heap byte
}

// Power-down through the fixed entry at 0xe0 of the vector block: SDRAM in self-refresh while
// CLKCON = clkcon holds the chip; valid while the monitor image is at flash address 0.
#define EnterPWDN(clkcon) (reinterpret_cast<void (*)(U32)>(0xe0u)(static_cast<U32>(clkcon)))
#endif
