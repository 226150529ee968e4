// How koraxctl ends: the exit codes scripts test, and the one error type that carries them up
// to main.
#pragma once
#include <stdexcept>
#include <string>

namespace koraxctl {

enum Exit {
    kExitOk = 0,
    kExitBoardFailed = 1,  // the monitor printed a failure ("failed", "program failed", ...)
    kExitNoAnswer = 2,     // no prompt, a time-out, or an answer that cannot be read
    kExitMismatch = 3,     // the read-back differs from the file
    kExitUsage = 4,        // a bad command line or an input file the board must not get
};

class Failure : public std::runtime_error {
   public:
    Failure(Exit code, const std::string& message) : std::runtime_error(message), code_(code) {}
    Exit code() const { return code_; }

   private:
    Exit code_;
};

}  // namespace koraxctl
