// Shell commands: environment record. (Placeholders until these commands land: they say so and do
// nothing.)
#include "44blib.h"
#include "shell.h"

static int NotAvailable(const char* cmd) {
    Uart_Printf("%s: not available in this build\n", cmd);
    return -1;
}

int SaveEnv(int, char* argv[]) { return NotAvailable(argv[0]); }

int LoadEnv(int, char* argv[]) { return NotAvailable(argv[0]); }
