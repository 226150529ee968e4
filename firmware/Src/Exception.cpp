// The report of an exception that reached a handler-table slot no program has attached: the
// reset path points every such slot at an entry in the start-up module, which switches to
// supervisor mode, calls this and restarts the board at the reset vector.
#include "44binit.h"
#include "44blib.h"

static const char* const kExceptionNames[EXCEPTION_KINDS] = {
    "Undefined instruction", "Software interrupt",       "Prefetch abort", "Data abort",
    "Unhandled interrupt",   "Unhandled fast interrupt",
};

extern "C" void ReportException(U32 kind, U32 return_address) {
    const char* name = kind < EXCEPTION_KINDS ? kExceptionNames[kind] : "Exception";
    Uart_Printf("\n%s! Return address 0x%x, restart the monitor...\n", name, return_address);
    // The reset path changes the clock under the console: let the last character leave first.
    Uart_TxEmpty(0);
}
