#include "args.h"

#include <cstdlib>

namespace koraxctl {
namespace {

struct CommandShape {
    const char* name;
    size_t min_operands, max_operands;
};

constexpr CommandShape kCommands[] = {
    {"info", 0, 0}, {"load", 1, 1}, {"run", 1, 1},  {"flash-app", 1, 1}, {"flash-bios", 1, 1},
    {"env", 1, 1},  {"set", 2, 2},  {"dump", 2, 2}, {"verify", 2, 2},    {"console", 0, 0},
};

bool CheckOperands(const Args& a, std::string& error) {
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
        error = "dump needs -o FILE";
        return false;
    }
    if (a.addr && a.command != "load") {
        error = "--addr belongs to load";
        return false;
    }
    return true;
}

}  // namespace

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
    if (digits.empty() || digits.size() > 10 || digits[0] == '-' || digits[0] == '+' ||
        digits[0] == ' ')
        return std::nullopt;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(digits.c_str(), &end, base);
    if (*end != '\0' || v * scale > 0xffffffffull)
        return std::nullopt;
    return static_cast<uint32_t>(v * scale);
}

bool ParseArgs(const std::vector<std::string>& argv, const std::string& default_port, Args& a,
               std::string& error) {
    a.port = default_port;
    for (size_t i = 0; i < argv.size(); ++i) {
        const std::string& s = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argv.size()) {
                error = s + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string v;
        if (s == "-h" || s == "--help") {
            a.help = true;
        } else if (s == "-p" || s == "--port") {
            if (!value(a.port))
                return false;
        } else if (s == "-b" || s == "--baud") {
            if (!value(v))
                return false;
            const auto baud = ParseNumber(v, false);
            if (!baud || *baud < 300 || *baud > 4000000) {
                error = "bad baud rate '" + v + "'";
                return false;
            }
            a.baud = *baud;
        } else if (s == "-t" || s == "--timeout") {
            if (!value(v))
                return false;
            char* end = nullptr;
            const double seconds = std::strtod(v.c_str(), &end);
            if (*end != '\0' || !(seconds > 0) || seconds > 3600) {
                error = "bad time-out '" + v + "' (seconds)";
                return false;
            }
            a.timeout_ms = static_cast<int>(seconds * 1000);
        } else if (s == "--tftp") {
            if (!value(v))
                return false;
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
        } else if (s == "--serial") {
            a.serial = true;
        } else if (s == "--no-verify") {
            a.verify = false;
        } else if (s == "--no-helper") {
            a.helper = false;
        } else if (s == "--json") {
            a.json = true;
        } else if (s == "-q" || s == "--quiet") {
            a.quiet = true;
        } else if (s == "--utc") {
            a.utc = true;
        } else if (s == "--addr") {
            if (!value(v))
                return false;
            a.addr = ParseNumber(v, false);
            if (!a.addr) {
                error = "bad address '" + v + "'";
                return false;
            }
        } else if (s == "-o" || s == "--output") {
            if (!value(a.output))
                return false;
        } else if (s.size() > 1 && s[0] == '-' && s != "-") {
            error = "unknown option '" + s + "'";
            return false;
        } else if (a.command.empty()) {
            a.command = s;
        } else {
            a.operands.push_back(s);
        }
    }
    if (a.help)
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

std::string UsageText() {
    return R"(usage: koraxctl [-p PORT] [options] COMMAND [operands]

Drives the KORAX boot monitor through its serial console, from scripts.

PORT is a serial device (/dev/ttyUSB0, 115200 8N1 without flow control), a pseudo terminal
(korax-emu -serial pty prints its path) or tcp:HOST:PORT (korax-emu -serial tcp:...).
Default: $KORAX_PORT, else /dev/ttyUSB0.

Commands:
  info                  wait for the prompt; print build date, flash chip and ID, IP, clock
  load FILE [--addr A]  put FILE into SDRAM (default 0x0c008000)
  run FILE              load FILE at 0x0c008000 and start it (netrun, or comrun with --serial)
  flash-app FILE        program an application at flash address 0 (appprog), boot chain kept
  flash-bios FILE       program a monitor image at 0 (biosprg) and, once it reads back right,
                        refresh the resident copy at 0x1f0000 (backup); the environment record
                        and the application entry branch are kept
  env show|save|load    show, save (senv) or load (lenv) the environment record
  set ip A.B.C.D        the board's IP address (ipcfg); "env save" keeps it
  set date now          the board's clock from the host's (local time; --utc)
  dump ADDR LEN -o FILE memory or flash through md, into a binary file
  verify FILE ADDR      compare memory or flash at ADDR with FILE
  console               interactive terminal; Ctrl-A x leaves, Ctrl-A Ctrl-A sends Ctrl-A

Options:
  -p, --port PORT       the console line
  -b, --baud RATE       serial port rate (default 115200)
  -t, --timeout SECONDS how long the board may stay silent (default 5)
  --tftp HOST[:PORT]    upload over TFTP to HOST (default: the board's own address, port 69);
                        korax-emu's user network needs its forwarded loopback port
  --serial              upload as a raw stream on the console line instead of TFTP
  --no-verify           skip the read-back after programming or saving
  --json                info as JSON
  -q, --quiet           no progress output
  --utc                 set date now: UTC instead of local time

Numbers are decimal or 0x-prefixed hexadecimal; LEN may end in K or M.
Exit codes: 0 ok, 1 the board reported a failure, 2 no answer (or one that cannot be read),
3 verification mismatch, 4 usage or an input file the board must not get.
)";
}

}  // namespace koraxctl
