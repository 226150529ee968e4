// Keys of a terminal in the bytes the board's line editor takes. The monitor's editor knows
// 0x08 as backspace and ESC [ H / ESC [ K as home and end (with ESC [ A..D for the arrows);
// terminals send 0x7f for Backspace and one of several sequences for Home and End. On the
// stdio console, where the emulator is the user's terminal program, the keys are translated;
// every other byte passes unchanged.
#pragma once
#include <string>
#include <string_view>

namespace emu {

class KeyTranslator {
   public:
    // The bytes for the board. The start of a sequence that may still become a key is held
    // until the next call completes or breaks it.
    std::string feed(std::string_view keys);
    // The held bytes as they came (a lone Esc key, say), given up waiting for the rest.
    std::string flush();
    bool holding() const { return !held_.empty(); }

   private:
    void step(char c, std::string& out);

    std::string held_;
};

}  // namespace emu
