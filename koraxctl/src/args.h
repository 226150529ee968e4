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
    bool backup_first = false;     // flash-app: run backup when the resident copy is missing
    std::optional<uint32_t> addr;  // load --addr
    std::string output;            // dump -o
    bool help = false;
    bool version = false;
    // info, load, run, flash-app, flash-bios, env, set, dump, verify, backup-flash, console,
    // ports
    std::string command;
    std::vector<std::string> operands;
    // The numbers among the operands, checked with the line: dump's and verify's address, dump's
    // length.
    uint32_t range_addr = 0, range_len = 0;
};

// What the environment gives when the line does not: $KORAX_PORT, $KORAX_BAUD.
struct ArgDefaults {
    std::string port = "/dev/ttyUSB0";
    std::string baud;  // empty: 115200
};

// False with a message when the line is not one koraxctl takes.
bool ParseArgs(const std::vector<std::string>& argv, const ArgDefaults& defaults, Args& args,
               std::string& error);
// 0x-prefixed hexadecimal or decimal, with an optional K or M (x 1024, x 1048576) for sizes.
std::optional<uint32_t> ParseNumber(const std::string& text, bool allow_suffix);
std::string UsageText();
std::string VersionText();

}  // namespace koraxctl
