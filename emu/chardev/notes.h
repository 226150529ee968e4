// The front end's own lines on stderr ("korax-emu: ..."), which share the terminal with the board.
#pragma once
#include <string>

namespace emu {

// CR LF, or LF where the terminal adds the CR itself.
const char* LineEnd();
void Note(const std::string& text);

}  // namespace emu
