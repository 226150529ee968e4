// Command line of korax-emu, QEMU-like where QEMU has the same thing.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "sim/rtc.h"

namespace emu {

struct ImageLoad {
    std::string file;
    uint32_t addr = 0;
};

// --symbols ELF[@ADDR]: a program's ELF file, and where it was stored when it also runs there.
struct SymbolsFile {
    std::string file;
    bool has_addr = false;
    uint32_t addr = 0;
};

struct Options {
    std::string bios;               // -bios FILE: the monitor image for a fresh flash
    std::string pflash;             // -pflash FILE: 2 MB raw flash kept across runs
    bool snapshot = false;          // -snapshot, snapshot=on/readonly=on: file never written
    std::vector<ImageLoad> images;  // -device loader,file=F,addr=A / --image F@A
    std::string serial =
        "stdio";  // -serial stdio[,keys=raw][,charset=raw] | tcp:HOST:PORT[,nowait] | pty | none
    std::string serial1 = "none";      // a second -serial: UART 1
    bool serial_rx_wire = false;       // ,rx=wire on the first -serial: input at the line rate
    bool serial1_rx_wire = false;      // ... on the second (default rx=paced: see the help)
    bool log_unimp = false;            // --log-unimp
    std::vector<std::string> netdevs;  // -netdev / -nic, handed to the network backends
    bool stats = false;                // --stats
    int board_log = -1;                // --board-log / --no-board-log (-1: unless on stdio)
    bool realtime = true;              // --fast clears it
    bool idle_skip = true;             // --no-idle-skip clears it
    bool has_start = false;            // --start ADDR: pc after power-on instead of 0
    uint32_t start = 0;
    uint64_t time_limit_ms = 0;          // --time-limit MS of guest time, then exit
    std::string rtc_base = "localtime";  // -rtc base=localtime | utc | YYYY-MM-DDTHH:MM:SS
    std::vector<int> hold_keys;          // --hold-keys K[,K...][:MS]: board keys down at power-on
    uint64_t hold_keys_ms = 0;           // for MS of guest time (0: until Ctrl-A K)
    std::string rtc_file;                // -rtc file=PATH ("": beside -pflash)
    std::vector<uint32_t> bad_sectors;   // --flash-bad-sector ADDR: erase and program fail there
    bool gdb = false;                    // -gdb tcp:HOST:PORT, -s (tcp:127.0.0.1:1234)
    std::string gdb_host;
    uint16_t gdb_port = 0;
    bool gdb_hold = false;             // -S: the board waits at the reset vector for the debugger
    std::string coverage;              // --coverage FILE: an LCOV tracefile at exit
    std::string profile;               // --profile FILE: FILE and FILE.folded at exit
    std::vector<SymbolsFile> symbols;  // --symbols ELF[@ADDR]
    bool help = false;
    bool version = false;  // --version
    // A checked run (see ci_run.h):
    std::vector<std::string> expect_texts;    // --expect-text TEXT: on UART 0, passes the run
    std::vector<std::string> fail_texts;      // --fail-text TEXT: fails it
    std::vector<std::string> expect_regexes;  // --expect-regex RE: a line of UART 0 matches
    std::vector<std::string> fail_regexes;    // --fail-regex RE
    uint64_t timeout_ms = 0;                  // --timeout MS of guest time, then ...
    int timeout_exit_code = 42;               // ... this exit code (--timeout-exit-code N)
    std::string serial_log;                   // --serial-log FILE: UART 0's bytes as sent
    std::vector<std::string> scenarios;       // --scenario FILE (several: one after another)
    std::string junit;                        // --junit FILE
};

// The console is this terminal: "stdio" with or without its options.
bool IsStdioSerial(const std::string& serial);
// False with a message for a bad command line.
bool ParseOptions(const std::vector<std::string>& args, Options& options, std::string& error);
std::string HelpText();
// What the real-time clock starts from: the host's local time or UTC at `now`, or a fixed
// date and time (2000 to 2099, which the clock's two year digits hold). False for anything else.
bool RtcStartTime(const std::string& base, std::time_t now, sim::RtcTime& start);
// "tcp:HOST:PORT" or "tcp::PORT" (loopback); false for anything else.
bool ParseGdbAddress(const std::string& spec, std::string& host, uint16_t& port);
// "0x1f0000", "1f0000h" and decimal; false for anything else or above 32 bits.
bool ParseAddress(const std::string& text, uint32_t& value);

}  // namespace emu
