// Shell commands: flash. (Placeholders until these commands land: they say so and do
// nothing.)
#include "44blib.h"
#include "shell.h"

static int NotAvailable(const char* cmd) {
    Uart_Printf("%s: not available in this build\n", cmd);
    return -1;
}

int ProgFlash(int, char* argv[]) { return NotAvailable(argv[0]); }

int APP_Auto_Prog_Flash(int, char* argv[]) { return NotAvailable(argv[0]); }

int CopyFlash(int, char* argv[]) { return NotAvailable(argv[0]); }

int Flash2Mem(int, char* argv[]) { return NotAvailable(argv[0]); }

int BootLoader(int, char* argv[]) { return NotAvailable(argv[0]); }

int BackupBios(int, char* argv[]) { return NotAvailable(argv[0]); }

int Bios_Auto_Prog_Flash(int, char* argv[]) { return NotAvailable(argv[0]); }

int MemoryDisplay(int, char* argv[]) { return NotAvailable(argv[0]); }
