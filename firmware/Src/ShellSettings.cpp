// Shell commands: settings. (Placeholders until these commands land: they say so and do
// nothing.)
#include "44blib.h"
#include "shell.h"

static int NotAvailable(const char* cmd) {
    Uart_Printf("%s: not available in this build\n", cmd);
    return -1;
}

int GetDate(int, char* argv[]) { return NotAvailable(argv[0]); }

int GetTime(int, char* argv[]) { return NotAvailable(argv[0]); }

int SetWeek(int, char* argv[]) { return NotAvailable(argv[0]); }

int SysClock(int, char* argv[]) { return NotAvailable(argv[0]); }

int ChgSysMclk(int, char* argv[]) { return NotAvailable(argv[0]); }

int ChgBaudRate(int, char* argv[]) { return NotAvailable(argv[0]); }

int SetIpAddr(int, char* argv[]) { return NotAvailable(argv[0]); }
