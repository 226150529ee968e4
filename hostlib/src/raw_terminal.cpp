/*
 * Restores the saved settings on destruction only if the constructor's switch to raw mode
 * succeeded.
 */
#include "hostlib/raw_terminal.h"

#include <unistd.h>

namespace hostlib {

RawTerminal::RawTerminal(int fd, Output output) : fd_(fd) {
    if (!isatty(fd_) || tcgetattr(fd_, &saved_) != 0)
        return;
    termios raw = saved_;
    cfmakeraw(&raw);
    // cfmakeraw clears OPOST, and ONLCR needs it.
    if (output == Output::NewlineToCrLf)
        raw.c_oflag |= OPOST | ONLCR;
    raw_ = tcsetattr(fd_, TCSANOW, &raw) == 0;
}

RawTerminal::~RawTerminal() {
    if (raw_)
        tcsetattr(fd_, TCSANOW, &saved_);
}

}  // namespace hostlib
