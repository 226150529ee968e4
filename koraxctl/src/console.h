// koraxctl console: the board's console on this terminal. Keys go through the key map; Ctrl-A
// is the escape key (Ctrl-A x leaves, Ctrl-A Ctrl-A sends Ctrl-A). The monitor's GB2312 text
// is shown as UTF-8 when the terminal's locale is UTF-8.
#pragma once
#include "link.h"

namespace koraxctl {

// Runs until Ctrl-A x, the end of standard input, or the line closing. Returns an exit code.
int RunConsole(Link& link);

}  // namespace koraxctl
