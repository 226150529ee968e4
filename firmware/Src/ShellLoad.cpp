// Shell commands: download and run. (Placeholders until these commands land: they say so and do
// nothing.)
#include "44blib.h"
#include "shell.h"

static int NotAvailable(const char* cmd) {
    Uart_Printf("%s: not available in this build\n", cmd);
    return -1;
}

int LoadFromUart(int, char* argv[]) { return NotAvailable(argv[0]); }

int LoadFile2Mem(int, char* argv[]) { return NotAvailable(argv[0]); }

int RunProgram(int, char* argv[]) { return NotAvailable(argv[0]); }

int Uart_Load_Run(int, char* argv[]) { return NotAvailable(argv[0]); }

int Net_Load_Run(int, char* argv[]) { return NotAvailable(argv[0]); }
