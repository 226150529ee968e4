// Board support library: serial console, clocks, delay and timers, ports, LEDs, beeper, heap
// and cache.
#pragma once
#include <stddef.h>

#include "def.h"

// --- clocks, delay and timers ---
extern int MCLK;                   // current processor clock in Hz
extern U8 MCLK_M, MCLK_P, MCLK_S;  // PLL dividers last chosen (defined with the boot sequence)

void ChangePllValue(int mdiv, int pdiv, int sdiv);
void Delay(int time);  // units of 100 microseconds; 0 calibrates
void Timer_Start(int divider);
int Timer_Stop(void);
void InitSysTimer(unsigned char Freq);
// Inner-loop passes per 100 microseconds, as the last calibration left it.
int DelayLoopCount(void);

// PLL output for the given dividers, as ChangePllValue computes MCLK; 0 when the divisor
// (pdiv + 2) x 2^sdiv is 0 in 32 bits.
int PllClockHz(int mdiv, int pdiv, int sdiv);

// --- serial console ---
extern U32 SERIAL_BAUD;  // console baud rate (defined with the boot sequence)

void Uart_Select(int ch);
void Uart_Init(int mclk, int baud);
void Uart_TxEmpty(int ch);
char Uart_Getch(void);
char Uart_GetKey(void);
void Uart_SendByte(int data);
void Uart_SendString(const char* pt);
void Uart_Printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Reads an echoed line into `string`, which holds `size` bytes (terminator included); keys
// beyond its capacity are ignored, like the shell's own line readers do.
void Uart_GetString(char* string, int size);
int Uart_GetIntNum(void);
// Divisor Uart_Init writes for a clock and baud rate.
int UartDivisor(int mclk, int baud);

// --- ports, LEDs, beeper ---
void Port_Init(void);
void Led_Set(int LedStatus);
void Led_Disp(void);
void Beep(unsigned time);
void Key_Speaker(void);

// --- heap and cache ---
// The monitor's heap grows from the end of its zero-initialised data up to HEAPEND and is used
// like a stack. On the host build it lives in the simulated board's SDRAM and is kept apart
// from the host's own allocator.
#ifdef KORAX_HOST
namespace korax_heap {
void* malloc(size_t nbyte);
void free(void* pt);
void ResetForTest(U32 start);
}  // namespace korax_heap
#else
extern "C" void* malloc(size_t nbyte);
extern "C" void free(void* pt);
#endif
void Cache_Flush(void);
