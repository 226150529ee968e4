// NOR flash driver and the flash map.
#pragma once
#include "def.h"

// Geometry and flash map (flash byte addresses).
#define ROM_BASE 0x0u
#define __ROM_SIZE 0x200000u
#define SECTOR_SIZE 0x1000u
#define FlashSector(addr) ((addr) & ~(SECTOR_SIZE - 1))
#define BIOS_BASE (__ROM_SIZE - 0x10000u)
#define BIOS_LOAD (__ROM_SIZE - 2 * SECTOR_SIZE - 4)
#define ENV_ADD (SECTOR_SIZE - 0x100u)

// Unlock-cycle locations: word addresses 0x5555 and 0x2AAA.
#define CMD_ADDR0 (ROM_BASE + 0x5555u * 2)
#define CMD_ADDR1 (ROM_BASE + 0x2aaau * 2)

// rNCACHBE0 value that makes the whole flash bank (0 up to 0x2000000) non-cacheable. Callers
// of FlashRead and SectorProg save rNCACHBE0, write this, and restore it afterwards.
#define NCACHBE0_FLASH 0x20000000u

// Completion poll budgets, in polls at the default clock (MCLK_D); the driver multiplies them
// for a faster clock so that they stay as long in time.
#define SECTOR_ERASE_POLLS 60000u
#define WORD_PROG_POLLS 10000u

// Identification value: device code in the high half, manufacturer code in the low half.
U32 GetFlashID(void);
// Copies the 37 CFI query words at word addresses 0x10..0x34 into DataPtr.
void GetFlashCFI(U16* DataPtr);
// Copies Size bytes from flash byte address ReadStart (even) into DataPtr (RAM).
void FlashRead(U32 ReadStart, U16* DataPtr, U32 Size);
// Erases the whole chip; waits until the chip is done.
void ChipErase(void);
// Erases the sector starting at `sector` and prints the result. An erase or program that ran
// out of its budget leaves the chip possibly busy: the next operation first waits for it to
// come back to read mode and fails without writing anything if it does not.
void SectorErase(U32 sector);
// Programs WordCnt words into erased flash from ProgStart and prints the result.
void FlashProg(U32 ProgStart, U16* DataPtr, U32 WordCnt);
// Erases every sector the range [begin, begin + size) touches and programs the range; the
// range is cut at the end of the flash. An odd size programs its last byte in a word whose
// other byte is 0xff. Always returns 0.
int SectorProg(U32 begin, U16* data, U32 size);
