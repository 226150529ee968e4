// Command shell. (Placeholder until the shell lands: prompt and echo only.)
#include "shell.h"

#include "44blib.h"

void GetBoardKey(void) {}

void ShellIn(void) {
    Uart_Printf("\\>");
    for (;;) {
        GetBoardKey();
        const char key = Uart_GetKey();
        if (key) Uart_SendByte(key);
    }
}
