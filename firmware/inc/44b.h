// S3C44B0X register addresses, by their hardware names. Every register is reached through the
// board access layer (bal.h) with these addresses; nothing dereferences them directly.
#pragma once
#include "def.h"
#include "option.h"

// System, cache and write buffer
constexpr U32 rSYSCFG = 0x01c00000;
// Each of the two NCACHBE registers packs the start and end of one uncached region into a single
// word, so both limits change in one store.
constexpr U32 rNCACHBE0 = 0x01c00004;
constexpr U32 rNCACHBE1 = 0x01c00008;
constexpr U32 CACHE_MEM_BASE = 0x10000000;  // cache tag/LRU/data internal memory
constexpr U32 CACHE_LRU_BASE = 0x10004000;

// Memory controller: 13 registers in address order
constexpr U32 rBWSCON = 0x01c80000;
// Bank n sits at rBANKCON0 + 4 * n: bank 6 gives 0x01c80004 + 0x18 = 0x01c8001c, which is
// rBANKCON6.
constexpr U32 rBANKCON0 = 0x01c80004;
constexpr U32 rBANKCON1 = 0x01c80008;
constexpr U32 rBANKCON2 = 0x01c8000c;
constexpr U32 rBANKCON3 = 0x01c80010;
constexpr U32 rBANKCON4 = 0x01c80014;
constexpr U32 rBANKCON5 = 0x01c80018;
constexpr U32 rBANKCON6 = 0x01c8001c;
constexpr U32 rBANKCON7 = 0x01c80020;
constexpr U32 rREFRESH = 0x01c80024;
constexpr U32 rBANKSIZE = 0x01c80028;
constexpr U32 rMRSRB6 = 0x01c8002c;
// Last of the 13 words, at 0x01c80000 + 12 * 4. A block store over the controller relies on this
// unbroken order.
constexpr U32 rMRSRB7 = 0x01c80030;

// UARTs (UART 1 is UART 0 + 0x4000)
constexpr U32 UART0_BASE = 0x01d00000;
constexpr U32 UART1_BASE = 0x01d04000;
constexpr U32 rULCON0 = UART0_BASE + 0x00;
constexpr U32 rUCON0 = UART0_BASE + 0x04;
constexpr U32 rUFCON0 = UART0_BASE + 0x08;
constexpr U32 rUMCON0 = UART0_BASE + 0x0c;
// UartReceive tests bit 0 here before it takes a byte. The host build answers 0x6 for exactly this
// address while the console is muted.
constexpr U32 rUTRSTAT0 = UART0_BASE + 0x10;
constexpr U32 rUERSTAT0 = UART0_BASE + 0x14;
// Byte address of the low lane, as the little-endian setup needs. The host's muting compares
// against this exact value, so a store to another lane would still reach the board.
constexpr U32 rUTXH0 = UART0_BASE + 0x20;
// Reading takes the byte and clears the ready bit in rUTRSTAT0, so a stray read loses input.
constexpr U32 rURXH0 = UART0_BASE + 0x24;
// The divisor depends on MCLK as well as on the baud rate, which is why ChgSysMclk calls Uart_Init
// again after changing the PLL.
constexpr U32 rUBRDIV0 = UART0_BASE + 0x28;
constexpr U32 rULCON1 = UART1_BASE + 0x00;
constexpr U32 rUCON1 = UART1_BASE + 0x04;
constexpr U32 rUFCON1 = UART1_BASE + 0x08;
constexpr U32 rUMCON1 = UART1_BASE + 0x0c;
constexpr U32 rUTRSTAT1 = UART1_BASE + 0x10;
constexpr U32 rUERSTAT1 = UART1_BASE + 0x14;
constexpr U32 rUTXH1 = UART1_BASE + 0x20;
constexpr U32 rURXH1 = UART1_BASE + 0x24;
constexpr U32 rUBRDIV1 = UART1_BASE + 0x28;

// I/O ports
constexpr U32 rPCONA = 0x01d20000;
constexpr U32 rPDATA = 0x01d20004;
constexpr U32 rPCONB = 0x01d20008;
constexpr U32 rPDATB = 0x01d2000c;
constexpr U32 rPCONC = 0x01d20010;
constexpr U32 rPDATC = 0x01d20014;
// Ports A and B take two words each; from port C on a pull-up register makes it three. Port G
// therefore starts at 0x10 + 4 * 0x0c = 0x40, and no single stride covers all ports.
constexpr U32 rPUPC = 0x01d20018;
constexpr U32 rPCOND = 0x01d2001c;
constexpr U32 rPDATD = 0x01d20020;
constexpr U32 rPUPD = 0x01d20024;
constexpr U32 rPCONE = 0x01d20028;
constexpr U32 rPDATE = 0x01d2002c;
constexpr U32 rPUPE = 0x01d20030;
constexpr U32 rPCONF = 0x01d20034;
constexpr U32 rPDATF = 0x01d20038;
constexpr U32 rPUPF = 0x01d2003c;
constexpr U32 rPCONG = 0x01d20040;
constexpr U32 rPDATG = 0x01d20044;
constexpr U32 rPUPG = 0x01d20048;
constexpr U32 rSPUCR = 0x01d2004c;
constexpr U32 rEXTINT = 0x01d20050;
// Tells which of EINT4 to EINT7 fired, since the four share one interrupt source. Bits are cleared
// by writing 1 to them.
constexpr U32 rEXTINTPND = 0x01d20054;

// Watchdog timer
constexpr U32 rWTCON = 0x01d30000;
constexpr U32 rWTDAT = 0x01d30004;
constexpr U32 rWTCNT = 0x01d30008;

// PWM timers
constexpr U32 rTCFG0 = 0x01d50000;
constexpr U32 rTCFG1 = 0x01d50004;
constexpr U32 rTCON = 0x01d50008;
// Timers 0 to 4 take three words each from offset 0x0c, so timer 5 starts at 0x0c + 5 * 0x0c =
// 0x48. It has no compare register, and its count follows directly.
constexpr U32 rTCNTB5 = 0x01d50048;
constexpr U32 rTCNTO5 = 0x01d5004c;

// Real-time clock (8-bit registers)
constexpr U32 rRTCCON = 0x01d70040;
constexpr U32 rRTCALM = 0x01d70050;
constexpr U32 rALMSEC = 0x01d70054;
constexpr U32 rALMMIN = 0x01d70058;
constexpr U32 rALMHOUR = 0x01d7005c;
constexpr U32 rALMDAY = 0x01d70060;
constexpr U32 rALMMON = 0x01d70064;
constexpr U32 rALMYEAR = 0x01d70068;
constexpr U32 rRTCRST = 0x01d7006c;
// The time and date registers hold BCD, so 59 seconds reads as 0x59 and prints correctly with %x.
constexpr U32 rBCDSEC = 0x01d70070;
constexpr U32 rBCDMIN = 0x01d70074;
constexpr U32 rBCDHOUR = 0x01d70078;
// Day of the month, despite the similar name below: the weekday counter, 1 to 7, is rBCDDATE.
constexpr U32 rBCDDAY = 0x01d7007c;
constexpr U32 rBCDDATE = 0x01d70080;
constexpr U32 rBCDMON = 0x01d70084;
// Two BCD digits only: GetDate turns 2024 into 2 << 4 | 4 = 0x24.
constexpr U32 rBCDYEAR = 0x01d70088;
constexpr U32 rTICINT = 0x01d7008c;

// Clock and power management
constexpr U32 rPLLCON = 0x01d80000;
constexpr U32 rCLKCON = 0x01d80004;
constexpr U32 rCLKSLOW = 0x01d80008;
// Must hold a long enough count before rPLLCON changes, because it times the wait for the PLL to
// settle.
constexpr U32 rLOCKTIME = 0x01d8000c;

// Interrupt controller
constexpr U32 rINTCON = 0x01e00000;
constexpr U32 rINTPND = 0x01e00004;
constexpr U32 rINTMOD = 0x01e00008;
// A set bit blocks its source; clearing it lets the interrupt through.
constexpr U32 rINTMSK = 0x01e0000c;
constexpr U32 rI_ISPR = 0x01e00020;
// Writing a source's bit here clears its pending state; rINTPND itself is not written for that. A
// handler that skips this is entered again.
constexpr U32 rI_ISPC = 0x01e00024;
constexpr U32 rF_ISPC = 0x01e0003c;

// Bridge DMA
constexpr U32 rBDIDES0 = 0x01f80008;
constexpr U32 rBDIDES1 = 0x01f80028;

// Handler table at the top of SDRAM: exceptions, then one slot per interrupt source
constexpr U32 pISR_RESET = _ISR_STARTADDRESS + 0x00;
// These constants are addresses of slots, not of handlers: each slot is a 32-bit word that holds a
// handler's address. The first eight follow the ARM exception vector order.
constexpr U32 pISR_UNDEF = _ISR_STARTADDRESS + 0x04;
constexpr U32 pISR_SWI = _ISR_STARTADDRESS + 0x08;
constexpr U32 pISR_PABORT = _ISR_STARTADDRESS + 0x0c;
constexpr U32 pISR_DABORT = _ISR_STARTADDRESS + 0x10;
constexpr U32 pISR_RESERVED = _ISR_STARTADDRESS + 0x14;
constexpr U32 pISR_IRQ = _ISR_STARTADDRESS + 0x18;
constexpr U32 pISR_FIQ = _ISR_STARTADDRESS + 0x1c;
// From here the slot offset is 0x20 + 4 * the source's bit number: TIMER0 is bit 13, giving 0x20 +
// 0x34 = 0x54. Keep this list and the BIT_ list in step.
constexpr U32 pISR_ADC = _ISR_STARTADDRESS + 0x20;
constexpr U32 pISR_RTC = _ISR_STARTADDRESS + 0x24;
constexpr U32 pISR_UTXD1 = _ISR_STARTADDRESS + 0x28;
constexpr U32 pISR_UTXD0 = _ISR_STARTADDRESS + 0x2c;
constexpr U32 pISR_SIO = _ISR_STARTADDRESS + 0x30;
constexpr U32 pISR_IIC = _ISR_STARTADDRESS + 0x34;
constexpr U32 pISR_URXD1 = _ISR_STARTADDRESS + 0x38;
constexpr U32 pISR_URXD0 = _ISR_STARTADDRESS + 0x3c;
constexpr U32 pISR_TIMER5 = _ISR_STARTADDRESS + 0x40;
constexpr U32 pISR_TIMER4 = _ISR_STARTADDRESS + 0x44;
constexpr U32 pISR_TIMER3 = _ISR_STARTADDRESS + 0x48;
constexpr U32 pISR_TIMER2 = _ISR_STARTADDRESS + 0x4c;
constexpr U32 pISR_TIMER1 = _ISR_STARTADDRESS + 0x50;
constexpr U32 pISR_TIMER0 = _ISR_STARTADDRESS + 0x54;
constexpr U32 pISR_UERR01 = _ISR_STARTADDRESS + 0x58;
constexpr U32 pISR_WDT = _ISR_STARTADDRESS + 0x5c;
constexpr U32 pISR_BDMA1 = _ISR_STARTADDRESS + 0x60;
constexpr U32 pISR_BDMA0 = _ISR_STARTADDRESS + 0x64;
constexpr U32 pISR_ZDMA1 = _ISR_STARTADDRESS + 0x68;
constexpr U32 pISR_ZDMA0 = _ISR_STARTADDRESS + 0x6c;
constexpr U32 pISR_TICK = _ISR_STARTADDRESS + 0x70;
constexpr U32 pISR_EINT4567 = _ISR_STARTADDRESS + 0x74;
constexpr U32 pISR_EINT3 = _ISR_STARTADDRESS + 0x78;
constexpr U32 pISR_EINT2 = _ISR_STARTADDRESS + 0x7c;
constexpr U32 pISR_EINT1 = _ISR_STARTADDRESS + 0x80;
// Last slot, so the table takes 0x88 bytes from _ISR_STARTADDRESS.
constexpr U32 pISR_EINT0 = _ISR_STARTADDRESS + 0x84;

// Interrupt source bits (rINTPND, rINTMSK, rI_ISPR, rI_ISPC)
constexpr U32 BIT_ADC = 1u << 0;
constexpr U32 BIT_RTC = 1u << 1;
constexpr U32 BIT_UTXD1 = 1u << 2;
constexpr U32 BIT_UTXD0 = 1u << 3;
constexpr U32 BIT_SIO = 1u << 4;
constexpr U32 BIT_IIC = 1u << 5;
constexpr U32 BIT_URXD1 = 1u << 6;
constexpr U32 BIT_URXD0 = 1u << 7;
constexpr U32 BIT_TIMER5 = 1u << 8;
constexpr U32 BIT_TIMER4 = 1u << 9;
constexpr U32 BIT_TIMER3 = 1u << 10;
constexpr U32 BIT_TIMER2 = 1u << 11;
constexpr U32 BIT_TIMER1 = 1u << 12;
constexpr U32 BIT_TIMER0 = 1u << 13;
// Shared by the error interrupts of both UARTs; rUERSTAT0 and rUERSTAT1 tell them apart.
constexpr U32 BIT_UERR01 = 1u << 14;
constexpr U32 BIT_WDT = 1u << 15;
constexpr U32 BIT_BDMA1 = 1u << 16;
constexpr U32 BIT_BDMA0 = 1u << 17;
constexpr U32 BIT_ZDMA1 = 1u << 18;
constexpr U32 BIT_ZDMA0 = 1u << 19;
constexpr U32 BIT_TICK = 1u << 20;
constexpr U32 BIT_EINT4567 = 1u << 21;
constexpr U32 BIT_EINT3 = 1u << 22;
constexpr U32 BIT_EINT2 = 1u << 23;
constexpr U32 BIT_EINT1 = 1u << 24;
constexpr U32 BIT_EINT0 = 1u << 25;
// Blocks all sources at once in rINTMSK. It is no source itself and has no handler slot: 0x20 + 4
// * 26 = 0x88 lies just past the table.
constexpr U32 BIT_GLOBAL = 1u << 26;
