// Terminal keys to the bytes the monitor's line editor knows: it takes ESC [ A/B/C/D/H/K for
// up, down, right, left, home and end, 0x08 for backspace and CR for Enter. Terminals send 0x7f
// for Backspace and one of several sequences for Home, End and, in the application cursor mode,
// the arrows; the table maps them. Every other byte passes unchanged.
#pragma once
#include <string>
#include <string_view>

namespace hostlib {

class KeyMap {
   public:
    // The bytes for the board from the keys in `keys`. A sequence that may still grow into one
    // of the table's is held back until the next call completes or breaks it, or flush().
    std::string feed(std::string_view keys);
    // Whatever is held back, as it came (a lone Esc key, after a pause).
    std::string flush();
    bool holding() const { return !held_.empty(); }

   private:
    std::string held_;
};

}  // namespace hostlib
