// koraxctl's command line: global options anywhere, then a subcommand and its operands.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace koraxctl {

struct Args {
    std::string port;  // -p: /dev/ttyUSB0, tcp:HOST:PORT or a pty path
    uint32_t baud = 115200;
    int timeout_ms = 5000;
    std::string tftp_host;  // --tftp HOST[:PORT]; empty: the address the board prints
    uint16_t tftp_port = 69;
    bool serial = false;  // uploads as a raw stream on the console line
    bool verify = true;
    bool helper = true;  // --no-helper: read back through md only
    bool json = false;
    bool quiet = false;
    bool utc = false;              // set date now: the host's UTC instead of its local time
    std::optional<uint32_t> addr;  // load --addr
    std::string output;            // dump -o
    bool help = false;
    std::string command;  // info, load, run, flash-app, flash-bios, env, set, dump, verify, console
    std::vector<std::string> operands;
};

// False with a message when the line is not one koraxctl takes. `default_port` is used without
// -p ($KORAX_PORT, else /dev/ttyUSB0).
bool ParseArgs(const std::vector<std::string>& argv, const std::string& default_port, Args& args,
               std::string& error);
// 0x-prefixed hexadecimal or decimal, with an optional K or M (x 1024, x 1048576) for sizes.
std::optional<uint32_t> ParseNumber(const std::string& text, bool allow_suffix);
std::string UsageText();

}  // namespace koraxctl
