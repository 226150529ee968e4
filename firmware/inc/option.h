// Board configuration: memory map, clocks and cache.
#pragma once
#include "def.h"

#define EXT_OSC_CLK 8000000
#define MCLK_D 64000000
#define PLL_M 56
#define PLL_P 2
#define PLL_S 1

#define _RAM_STARTADDRESS 0x0c000000u
#define _RAM_SIZE 0x00800000u
#define _BIOS_LINK_ADDRESS 0x0c7c0000u
#define _ISR_STARTADDRESS 0x0c7fff00u
#define STACKSIZE 0xa00u
#define HEAPEND (_ISR_STARTADDRESS - STACKSIZE - 0x500u)

// The memory a download may fill, and the RAM data of the commands that change it: SDRAM from
// its start up to the monitor's own image, stacks and handler table at the top.
#define DOWNLOAD_AREA_BEGIN _RAM_STARTADDRESS
#define DOWNLOAD_AREA_END _BIOS_LINK_ADDRESS

#define SVC_STACK_TOP 0x0c7ffb00u
#define UND_STACK_TOP 0x0c7ffc00u
#define ABT_STACK_TOP 0x0c7ffd00u
#define IRQ_STACK_TOP 0x0c7ffe00u
#define FIQ_STACK_TOP 0x0c7fff00u

#define WRBUFOPT 0x8u
#define SYSCFG_0KB (0x0u | WRBUFOPT)
#define SYSCFG_4KB (0x2u | WRBUFOPT)
#define SYSCFG_8KB (0x6u | WRBUFOPT)
#define CACHECFG SYSCFG_8KB

#define Non_Cache_Start 0x02000000u
#define Non_Cache_End 0x0c000000u
// End page in the high half, start page in the low half: 0xc0002000.
#define NCACHBE0_VALUE (((Non_Cache_End >> 12) << 16) | (Non_Cache_Start >> 12))
