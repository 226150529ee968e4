// A terminal in raw mode for the life of the object, then back as it was: keys reach the
// program byte by byte, unechoed, Ctrl-C and Ctrl-Z included.
#pragma once
#include <termios.h>

namespace hostlib {

class RawTerminal {
   public:
    enum class Output {
        AsIs,           // bytes reach the terminal as they are written
        NewlineToCrLf,  // the terminal still turns LF into CR LF on output
    };
    // Nothing changes when `fd` is no terminal (input from a pipe or a file).
    explicit RawTerminal(int fd, Output output = Output::AsIs);
    ~RawTerminal();
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;

    bool raw() const { return raw_; }

   private:
    int fd_;
    termios saved_{};
    bool raw_ = false;
};

}  // namespace hostlib
