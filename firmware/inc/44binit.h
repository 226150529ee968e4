// The start-up module's C-callable parts: the bounds of the image as linked, and the fixed
// power-down entry of the vector block.
#pragma once
#include "def.h"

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
