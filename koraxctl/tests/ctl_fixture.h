// korax-emu and koraxctl as a user starts them, for the system tests: the emulator with its
// console on a TCP port or a pty and its flash in a file, koraxctl as a child process whose
// exit code and output are kept.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cli_support.h"

namespace ctl_test {

// Files, directories, ports and children as the emulator's own system tests have them.
using korax_system::ReadBinary;
using korax_system::TempDir;
using korax_system::WriteBinary;

// Empty when the board images were not built.
std::string MissingImages();
// `n` bytes from a seeded generator.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed);
uint32_t WordAt(const std::vector<uint8_t>& bytes, size_t at);
void PutWord(std::vector<uint8_t>& bytes, size_t at, uint32_t value);

struct Result {
    int code = -1;
    std::string out, err;
};
// Runs koraxctl -t 60 with `args` (stdin from /dev/null); gives up after 600 s. The code is
// negative when koraxctl was killed.
Result RunCtl(const std::vector<std::string>& args);

// kTcpWire: the TCP console carrying the host's bytes as the real line does (back to back at
// the baud rate; one that comes before the board read the last is lost), not held for the board.
enum class Console { kTcp, kPty, kTcpWire };

class Emu {
   public:
    // Starts korax-emu with the flash file `flash` (created as a fresh board if missing), the
    // user network with a forward on a free loopback port, and `extra` options.
    Emu(Console console, const std::string& flash, const std::vector<std::string>& extra = {});
    ~Emu();
    Emu(const Emu&) = delete;
    Emu& operator=(const Emu&) = delete;
    bool ok() const { return !port_.empty(); }
    const std::string& error() const { return error_; }
    // koraxctl's -p value and the --tftp value for this emulator.
    const std::string& port() const { return port_; }
    std::string tftp() const { return "127.0.0.1:" + std::to_string(tftp_port_); }
    // Ends the emulator (it writes its flash file back); true when it exited cleanly.
    bool stop();

   private:
    std::string wait_for_note(const std::string& marker, double seconds);
    pid_t pid_ = -1;
    std::string log_, port_, error_;
    uint16_t tftp_port_ = 0;
};

}  // namespace ctl_test
