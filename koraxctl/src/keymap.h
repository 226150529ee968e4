// Terminal keys to the bytes the monitor's line editor knows: it takes ESC [ A/B/C/D/H/K for
// up, down, right, left, home and end, 0x08 for backspace and CR for Enter. Terminals send
// other forms for some of these keys; the table maps them. It is the same small table as the
// emulator's stdio console uses (kept here as well: koraxctl knows the board only by its line).
#pragma once
#include <string>
#include <string_view>

namespace koraxctl {

class KeyMap {
   public:
    // The bytes for the board from the keys in `keys`. A sequence that may still grow into one
    // of the table's is held back until the next call or flush().
    std::string feed(std::string_view keys);
    // Whatever is held back, as it is (an ESC alone, after a pause).
    std::string flush();
    bool holding() const { return !held_.empty(); }

   private:
    std::string held_;
};

}  // namespace koraxctl
