// NOR flash driver and the flash map.
#pragma once
#include "def.h"

#define ROM_BASE 0x0u
#define __ROM_SIZE 0x200000u
#define SECTOR_SIZE 0x1000u
#define FlashSector(addr) ((addr) & ~(SECTOR_SIZE - 1))
#define BIOS_BASE (__ROM_SIZE - 0x10000u)
#define BIOS_LOAD (__ROM_SIZE - 2 * SECTOR_SIZE - 4)
#define ENV_ADD (SECTOR_SIZE - 0x100u)
#define NCACHBE0_FLASH 0x20000000u

U32 GetFlashID(void);
