#include "chardev/notes.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>

namespace emu {

// Lines on stderr end in CR LF; a terminal in its normal mode adds the CR itself.
const char* LineEnd() {
    termios t{};
    const bool adds_cr =
        isatty(2) && tcgetattr(2, &t) == 0 && (t.c_oflag & OPOST) && (t.c_oflag & ONLCR);
    return adds_cr ? "\n" : "\r\n";
}

void Note(const std::string& text) {
    std::fprintf(stderr, "korax-emu: %s%s", text.c_str(), LineEnd());
}

}  // namespace emu
