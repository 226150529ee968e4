/*
 * Turns koraxctl's command line into an Args, or into a message saying why it was refused.
 * ParseArgs applies the environment's defaults, lets getopt_long feed TakeOption, and takes the
 * words left over as command and operands. CheckOperands judges the whole and must come last,
 * because an option may stand before or after the command it belongs to. The first refusal ends
 * the run with its message in `error`, and the Args may then be half filled.
 */
#include "args.h"

#include <getopt.h>

#include <cstdlib>

namespace koraxctl {
namespace {

struct CommandShape {
    const char* name;
    size_t min_operands, max_operands;
};

// CheckOperands indexes operands by command name, so lowering a minimum for env, set, dump or
// verify needs a size check there.
constexpr CommandShape kCommands[] = {
    {"info", 0, 0},       {"load", 1, 1},    {"run", 1, 1},          {"flash-app", 1, 1},
    {"flash-bios", 1, 1}, {"env", 1, 1},     {"set", 2, 2},          {"dump", 2, 2},
    {"verify", 2, 2},     {"console", 0, 0}, {"backup-flash", 1, 1}, {"ports", 0, 0},
};

// An address or length operand; false with a message.
bool Number(const std::string& text, bool size, uint32_t& out, std::string& error) {
    const auto v = ParseNumber(text, size);
    if (!v) {
        error = "'" + text + "' is not a number (decimal or 0x...)";
        return false;
    }
    out = *v;
    return true;
}

// The operand count is checked before the rest, since the lines below it read operands[0] and
// operands[1] without looking at the size. Besides checking, this stores the numbers of dump and
// verify in `a`.
bool CheckOperands(Args& a, std::string& error) {
    const CommandShape* shape = nullptr;
    for (const CommandShape& c : kCommands)
        if (a.command == c.name)
            shape = &c;
    if (!shape) {
        error = "unknown command '" + a.command + "'";
        return false;
    }
    const size_t n = a.operands.size();
    if (n < shape->min_operands || n > shape->max_operands) {
        error = a.command + " takes " + std::to_string(shape->min_operands) +
                (shape->max_operands != shape->min_operands
                     ? " to " + std::to_string(shape->max_operands)
                     : "") +
                " operand" + (shape->max_operands == 1 ? "" : "s") + ", got " + std::to_string(n);
        return false;
    }
    if (a.command == "env" && a.operands[0] != "show" && a.operands[0] != "save" &&
        a.operands[0] != "load") {
        error = "env takes show, save or load";
        return false;
    }
    if (a.command == "set" && !(a.operands[0] == "ip") &&
        !(a.operands[0] == "date" && a.operands[1] == "now")) {
        error = "set takes ip A.B.C.D or date now";
        return false;
    }
    if (a.command == "dump" && a.output.empty()) {
        error = "dump needs -o FILE (- for standard output)";
        return false;
    }
    if (!a.output.empty() && a.command != "dump") {
        error = "-o belongs to dump";
        return false;
    }
    if (a.backup_first && a.command != "flash-app") {
        error = "--backup-first belongs to flash-app";
        return false;
    }
    if (a.command == "dump") {
        if (!Number(a.operands[0], false, a.range_addr, error) ||
            !Number(a.operands[1], true, a.range_len, error))
            return false;
        // Summed in 64 bits so that a range may end exactly at the top: 0xffffff00 with length
        // 0x100 makes 0x100000000 and passes, length 0x101 does not. In 32 bits the first sum
        // would wrap to 0.
        if (a.range_len == 0 ||
            static_cast<uint64_t>(a.range_addr) + a.range_len > 0x100000000ull) {
            error = "dump needs a length from 1 up to the end of the address space";
            return false;
        }
    }
    if (a.command == "verify" && !Number(a.operands[1], false, a.range_addr, error))
        return false;
    if (a.addr && a.command != "load") {
        error = "--addr belongs to load";
        return false;
    }
    return true;
}

}  // namespace

// Takes off the suffix first, then the 0x, and gives the rest to strtoull with a fixed base.
// "0x10K" becomes digits "10", base 16, scale 1024, so 16384; "010" is ten, not octal. Without
// allow_suffix a trailing K stays, strtoull stops at it and the text is refused.
std::optional<uint32_t> ParseNumber(const std::string& text, bool allow_suffix) {
    std::string digits = text;
    uint64_t scale = 1;
    if (allow_suffix && !digits.empty() && (digits.back() == 'K' || digits.back() == 'k')) {
        scale = 1024;
        digits.pop_back();
    } else if (allow_suffix && !digits.empty() && (digits.back() == 'M' || digits.back() == 'm')) {
        scale = 1024 * 1024;
        digits.pop_back();
    }
    int base = 10;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits = digits.substr(2);
        base = 16;
    }
    // Ten digits at most keep v * scale inside 64 bits: the largest hexadecimal value is below
    // 2^40 and the largest scale is 2^20. The sign tests matter because strtoull accepts a minus
    // and wraps the value round.
    if (digits.empty() || digits.size() > 10 || digits[0] == '-' || digits[0] == '+' ||
        digits[0] == ' ')
        return std::nullopt;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(digits.c_str(), &end, base);
    // A character left unread refuses the text, which covers words with no digit at all. The limit
    // applies after scaling: 4095M fits, 4096M is 0x100000000 and does not.
    if (*end != '\0' || v * scale > 0xffffffffull)
        return std::nullopt;
    return static_cast<uint32_t>(v * scale);
}

namespace {

// Codes for options without a short letter. They start above the values of a char, so one switch
// in TakeOption can hold both kinds.
enum LongOnly {
    kOptTftp = 256,
    kOptSerial,
    kOptNoVerify,
    kOptNoHelper,
    kOptJson,
    kOptUtc,
    kOptAddr,
    kOptBackupFirst,
};

// With a null flag getopt_long returns the last column, so "--port" and "-p" reach the same case.
// The letters stand again in ParseArgs's option string, and both must agree on which options take
// a value.
const option kOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"port", required_argument, nullptr, 'p'},
    {"baud", required_argument, nullptr, 'b'},
    {"timeout", required_argument, nullptr, 't'},
    {"quiet", no_argument, nullptr, 'q'},
    {"output", required_argument, nullptr, 'o'},
    {"tftp", required_argument, nullptr, kOptTftp},
    {"serial", no_argument, nullptr, kOptSerial},
    {"no-verify", no_argument, nullptr, kOptNoVerify},
    {"no-helper", no_argument, nullptr, kOptNoHelper},
    {"json", no_argument, nullptr, kOptJson},
    {"utc", no_argument, nullptr, kOptUtc},
    {"addr", required_argument, nullptr, kOptAddr},
    {"backup-first", no_argument, nullptr, kOptBackupFirst},
    {nullptr, 0, nullptr, 0},
};

bool ParseBaud(const std::string& v, uint32_t& baud, std::string& error) {
    const auto b = ParseNumber(v, false);
    if (!b || *b < 300 || *b > 4000000) {
        error = "bad baud rate '" + v + "'";
        return false;
    }
    baud = *b;
    return true;
}

bool ParseTftp(const std::string& v, Args& a, std::string& error) {
    const size_t colon = v.rfind(':');
    a.tftp_host = v;
    if (colon != std::string::npos && v.find(':') == colon) {
        const auto port = ParseNumber(v.substr(colon + 1), false);
        if (!port || *port == 0 || *port > 65535) {
            error = "bad TFTP port in '" + v + "'";
            return false;
        }
        a.tftp_host = v.substr(0, colon);
        a.tftp_port = static_cast<uint16_t>(*port);
    }
    if (a.tftp_host.empty()) {
        error = "--tftp needs HOST[:PORT]";
        return false;
    }
    return true;
}

// One option with its value (getopt_long's `c` and optarg).
bool TakeOption(int c, const std::string& v, Args& a, std::string& error) {
    switch (c) {
        case 'h':
            a.help = true;
            return true;
        case 'V':
            a.version = true;
            return true;
        case 'p':
            a.port = v;
            return true;
        case 'b':
            return ParseBaud(v, a.baud, error);
        case 't': {
            char* end = nullptr;
            const double seconds = std::strtod(v.c_str(), &end);
            // The form !(seconds > 0) refuses NaN, which strtod accepts, along with zero and
            // negatives. The upper limit also keeps the product well inside an int: 3600 gives
            // 3600000 ms.
            if (v.empty() || *end != '\0' || !(seconds > 0) || seconds > 3600) {
                error = "bad time-out '" + v + "' (seconds)";
                return false;
            }
            a.timeout_ms = static_cast<int>(seconds * 1000);
            return true;
        }
        case 'q':
            a.quiet = true;
            return true;
        case 'o':
            a.output = v;
            return true;
        case kOptTftp:
            return ParseTftp(v, a, error);
        case kOptSerial:
            a.serial = true;
            return true;
        case kOptNoVerify:
            a.verify = false;
            return true;
        case kOptNoHelper:
            a.helper = false;
            return true;
        case kOptJson:
            a.json = true;
            return true;
        case kOptUtc:
            a.utc = true;
            return true;
        case kOptBackupFirst:
            a.backup_first = true;
            return true;
        case kOptAddr:
            a.addr = ParseNumber(v, false);
            if (!a.addr)
                error = "bad address '" + v + "'";
            return a.addr.has_value();
    }
    return false;
}

// getopt_long's message for option `c` at argv[at] that it refused (stored, not printed).
std::string Refused(int c, const std::vector<std::string>& argv, int at) {
    // `at` counts in ParseArgs's `words`, which has the program name in front, so words[3] is
    // argv[2]. Reordering by getopt_long does not disturb this, since it moves only words it has
    // already passed.
    const std::string word = at > 0 && at <= static_cast<int>(argv.size())
                                 ? argv[static_cast<size_t>(at - 1)]
                                 : std::string();
    if (c == ':') {
        const std::string name = word.rfind("--", 0) == 0
                                     ? word.substr(0, word.find('='))
                                     : std::string("-") + static_cast<char>(optopt);
        return name + " needs a value";
    }
    // An unknown long option leaves optopt 0, but a long one refused for a value it does not take
    // leaves its own code there, so the word's leading dashes have to be tested as well.
    if (optopt && word.rfind("--", 0) != 0)
        return std::string("unknown option '-") + static_cast<char>(optopt) + "'";
    return "unknown option '" + word.substr(0, word.find('=')) + "'";
}

}  // namespace

// Expects a fresh Args: a command already present would turn the first word into an operand.
// getopt_long keeps its position in global variables, so calls must not overlap in different
// threads.
bool ParseArgs(const std::vector<std::string>& argv, const ArgDefaults& defaults, Args& a,
               std::string& error) {
    a.port = defaults.port;
    // Taken before the options, so that -b overrides it. A bad value ends the call here, even if
    // -b or --help follows.
    if (!defaults.baud.empty() && !ParseBaud(defaults.baud, a.baud, error)) {
        error = "KORAX_BAUD: " + error;
        return false;
    }
    // getopt_long skips element 0 as the program name and wants writable char pointers, hence the
    // copies. `ptrs` points into `words`, so `words` must not change once the pointers are taken.
    std::vector<std::string> words = {"koraxctl"};
    words.insert(words.end(), argv.begin(), argv.end());
    std::vector<char*> ptrs;
    for (std::string& w : words) ptrs.push_back(w.data());
    ptrs.push_back(nullptr);
    optind = 0;  // a fresh scan (glibc), also on a second call
    opterr = 0;
    for (;;) {
        // Cleared each time so that Refused does not see the letter of an earlier call.
        optopt = 0;
        // The leading colon makes a missing value come back as ':' instead of '?', which Refused
        // words differently.
        const int c = getopt_long(static_cast<int>(words.size()), ptrs.data(),
                                  ":hVp:b:t:qo:", kOptions, nullptr);
        if (c == -1)
            break;
        if (c == '?' || c == ':') {
            error = Refused(c, argv, optind - 1);
            return false;
        }
        if (!TakeOption(c, optarg ? optarg : "", a, error))
            return false;
    }
    // getopt_long has moved the operands behind the options, in ptrs.
    for (int i = optind; i < static_cast<int>(words.size()); ++i) {
        if (a.command.empty())
            a.command = ptrs[static_cast<size_t>(i)];
        else
            a.operands.push_back(ptrs[static_cast<size_t>(i)]);
    }
    // Help and version need no command and skip the checks below, but not the option errors above.
    if (a.help || a.version)
        return true;
    if (a.command.empty()) {
        error = "no command given";
        return false;
    }
    if (a.serial && !a.tftp_host.empty()) {
        error = "--serial and --tftp exclude each other";
        return false;
    }
    return CheckOperands(a, error);
}

// Defaults, commands and options are plain text here: a change to Args, kCommands or kOptions has
// to be repeated by hand.
std::string UsageText() {
    return R"(usage: koraxctl [-p PORT] [options] COMMAND [operands]

Drives the KORAX boot monitor through its serial console, from scripts.

PORT is a serial device (/dev/ttyUSB0, 115200 8N1 without flow control), a pseudo terminal
(korax-emu -serial pty prints its path) or tcp:HOST:PORT (korax-emu -serial tcp:...).
Default: $KORAX_PORT, else /dev/ttyUSB0; the rate: $KORAX_BAUD, else 115200.

Commands:
  info                  wait for the prompt; print build date, flash chip and ID, IP, clock
  load FILE [--addr A]  put FILE into SDRAM (default 0x0c008000)
  run FILE              load FILE at 0x0c008000 and start it (netrun, or comrun with --serial)
  flash-app FILE        program an application at flash address 0 (appprog), boot chain kept;
                        refused while the board has no resident monitor copy at 0x1f0000
  flash-bios FILE       program a monitor image at 0 (biosprg) and, once it reads back right,
                        refresh the resident copy at 0x1f0000 (backup); the environment record
                        and the application entry branch are kept
  env show|save|load    show, save (senv) or load (lenv) the environment record
  set ip A.B.C.D        the board's IP address (ipcfg); "env save" keeps it
  set date now          the board's clock from the host's (local time; --utc)
  dump ADDR LEN -o FILE memory or flash into a binary file (- for standard output)
  verify FILE ADDR      compare memory or flash at ADDR with FILE
  backup-flash FILE     the whole 2 MB flash into FILE
  console               interactive terminal; Ctrl-A x leaves, Ctrl-A Ctrl-A sends Ctrl-A
  ports                 list the serial ports of this host

Options:
  -p, --port PORT       the console line
  -b, --baud RATE       serial port rate (default 115200)
  -t, --timeout SECS    how long the board may stay silent, in seconds (default 5)
  --tftp HOST[:PORT]    upload over TFTP to HOST (default: the board's own address, port 69);
                        korax-emu's user network needs its forwarded loopback port
  --serial              upload as a raw stream on the console line instead of TFTP
  --no-verify           skip the read-back after programming or saving
  --no-helper           read the board through md only, without the board helper
  --backup-first        flash-app on a board without a resident monitor copy: make one with
                        backup first (flash address 0 must hold the monitor)
  -o, --output FILE     dump: the file to write (- for standard output)
  --json                info and env show as JSON
  -q, --quiet           no progress output
  --utc                 set date now: UTC instead of local time
  -V, --version         print the version
  -h, --help            this text

Numbers are decimal or 0x-prefixed hexadecimal; LEN may end in K or M.
Exit codes: 0 ok, 1 the board reported a failure, 2 no answer (or one that cannot be read, or
the port in use), 3 verification mismatch, 4 usage or an input file the board must not get.
)";
}

std::string VersionText() {
    return std::string("koraxctl ") + KORAXCTL_VERSION + "\n";
}

}  // namespace koraxctl
