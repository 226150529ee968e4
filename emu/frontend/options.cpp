/*
 * Turns the command line into an Options record and supplies the help text. ParseOptions walks the
 * arguments once, from left to right; options with a grammar of their own go to a Parse helper,
 * which cuts the value at its commas and refuses the first item it does not know. Numbers go
 * through ParseAddress, so they share one notation, and dates through RtcStartTime, which both
 * checks a base and works out the clock's start. When ParseOptions returns false, `error` holds
 * one message for the user and the Options may already be partly changed, so they should not be
 * used.
 */
#include "frontend/options.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "sim/nor_flash.h"

namespace emu {
namespace {

// compare() clips the range to the length of `s`, so a string shorter than the prefix is simply
// unequal and callers need no length check first.
bool StartsWith(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// "-device loader,file=F,addr=A": the one device this board takes on the command line.
bool ParseLoader(const std::string& choice, ImageLoad& load, std::string& error) {
    if (!StartsWith(choice, "loader,")) {
        error = "unknown device '" + choice + "' (only loader,file=FILE,addr=ADDR)";
        return false;
    }
    // 7 is the length of "loader,". With "loader," alone nothing is left, the loop is skipped and
    // the check at the end reports the missing properties.
    std::string rest = choice.substr(7);
    bool have_file = false, have_addr = false;
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string item = rest.substr(0, comma);
        // Without a comma this was the last item. A comma at the very end also leaves `rest`
        // empty, so it is accepted here, while two commas in a row give an empty item that is
        // refused.
        rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
        if (StartsWith(item, "file=")) {
            load.file = item.substr(5);
            // Follows the last file= seen: a later empty file= clears the mark again, so the
            // loader is refused rather than left with an empty name.
            have_file = !load.file.empty();
        } else if (StartsWith(item, "addr=")) {
            have_addr = ParseAddress(item.substr(5), load.addr);
            if (!have_addr) {
                error = "bad loader address '" + item.substr(5) + "'";
                return false;
            }
        } else {
            error = "unknown loader property '" + item + "'";
            return false;
        }
    }
    if (!have_file || !have_addr) {
        error = "loader needs file= and addr=";
        return false;
    }
    return true;
}

// Leaves `out` alone unless the value is exactly on or off, so a refused word cannot change a
// setting.
bool OnOff(const std::string& value, bool& out) {
    if (value != "on" && value != "off")
        return false;
    out = value == "on";
    return true;
}

// "-drive if=pflash,file=FILE[,format=raw][,snapshot=on][,readonly=on]": the flash file, kept
// in memory only with snapshot or readonly.
bool ParseDrive(const std::string& choice, Options& o, std::string& error) {
    bool pflash = false, snapshot = false, readonly = false;
    std::string file;
    // The <= matters: after a trailing comma `pos` equals the size, and one more round sees the
    // empty item and refuses it. Without a further comma `next` is the size, `pos` becomes size +
    // 1 and the loop ends.
    for (size_t pos = 0; pos <= choice.size();) {
        const size_t next = std::min(choice.find(',', pos), choice.size());
        const std::string item = choice.substr(pos, next - pos);
        pos = next + 1;
        const size_t eq = item.find('=');
        const std::string key = item.substr(0, eq),
                          value = eq == std::string::npos ? "" : item.substr(eq + 1);
        // Each item must have an equals sign. A bare word starts as not ok, and the branches below
        // can only keep that or, for if=, compare an empty value with "pflash", which fails too.
        bool ok = eq != std::string::npos;
        if (key == "if")
            pflash = ok = value == "pflash";
        else if (key == "file")
            file = value;
        else if (key == "format")
            ok = ok && value == "raw";
        else if (key == "snapshot")
            ok = ok && OnOff(value, snapshot);
        else if (key == "readonly")
            ok = ok && OnOff(value, readonly);
        else
            ok = false;
        if (!ok) {
            error = "unknown drive property '" + item +
                    "' (if=pflash,file=FILE[,format=raw][,snapshot=on][,readonly=on])";
            return false;
        }
    }
    if (!pflash || file.empty()) {
        error = "-drive needs if=pflash and file=FILE";
        return false;
    }
    o.pflash = file;
    // Options only ever switch snapshot on. After -snapshot, a drive with snapshot=off still runs
    // as a snapshot, and readonly=on leads to the same setting because both keep the file from
    // being written.
    o.snapshot = o.snapshot || snapshot || readonly;
    return true;
}

// "-rtc [base=WHEN][,file=PATH]".
bool ParseRtc(const std::string& choice, Options& o, std::string& error) {
    for (size_t pos = 0; pos <= choice.size();) {
        const size_t next = std::min(choice.find(',', pos), choice.size());
        const std::string item = choice.substr(pos, next - pos);
        pos = next + 1;
        sim::RtcTime check;
        // Used only as a check: the time worked out from a `now` of 0 is dropped and the text is
        // stored. The real start has to be computed later by calling RtcStartTime with the current
        // time. Repeated items are allowed and the last one counts.
        if (StartsWith(item, "base=") && RtcStartTime(item.substr(5), 0, check)) {
            o.rtc_base = item.substr(5);
        } else if (StartsWith(item, "file=") && item.size() > 5) {
            o.rtc_file = item.substr(5);
        } else {
            error =
                "-rtc needs base=localtime, base=utc or base=YYYY-MM-DDTHH:MM:SS, and may name "
                "file=PATH";
            return false;
        }
    }
    return true;
}

// "--hold-keys 1,3:1500": keys 1 to 4, and how long they stay down (ms of guest time).
bool ParseHoldKeys(const std::string& choice, Options& o, std::string& error) {
    // For "1,3:1500" the colon is at 3, the list is "1,3" and the time 1500. Without a colon
    // substr() runs to the end and the whole value is the list.
    const size_t colon = choice.find(':');
    const std::string list = choice.substr(0, colon);
    // Starts afresh, so a second --hold-keys replaces the first instead of adding to it.
    o.hold_keys.clear();
    o.hold_keys_ms = 0;
    bool ok = !list.empty();
    for (size_t pos = 0; ok && pos <= list.size();) {
        const size_t next = std::min(list.find(',', pos), list.size());
        const std::string key = list.substr(pos, next - pos);
        pos = next + 1;
        // One character per item: "12" is refused, not read as keys 1 and 2. A key named twice is
        // stored twice.
        ok = key.size() == 1 && key[0] >= '1' && key[0] <= '4';
        if (ok)
            o.hold_keys.push_back(key[0] - '0');
    }
    uint32_t ms = 0;
    // An explicit time of 0 is refused because 0 in hold_keys_ms already means that no time was
    // given. ParseAddress reads the number, so 0x5dc is as good as 1500.
    if (ok && colon != std::string::npos)
        ok = ParseAddress(choice.substr(colon + 1), ms) && ms > 0;
    if (!ok) {
        error = "--hold-keys needs board keys 1 to 4, as in 1,3 or 2:1500 (ms of guest time)";
        return false;
    }
    o.hold_keys_ms = ms;
    return true;
}

// The receive mode flag any console may carry, taken out of `choice`: rx=paced (the default),
// rx=wire.
bool TakeRxFlag(std::string& choice, bool& wire, std::string& error) {
    // The comma is part of the search, so the flag is found only after a backend name. With no
    // flag, `wire` keeps the value it came with.
    const size_t at = choice.find(",rx=");
    if (at == std::string::npos)
        return true;
    // For "stdio,rx=wire,keys=raw" `at` is 5 and `end` is 13, so the mode is the 4 characters from
    // 9, "wire". Erasing 8 characters from 5 leaves "stdio,keys=raw", a string ParseSerial
    // accepts.
    const size_t end = std::min(choice.find(',', at + 1), choice.size());
    const std::string mode = choice.substr(at + 4, end - at - 4);
    if (mode != "paced" && mode != "wire") {
        error = "unknown serial receive mode 'rx=" + mode + "' (rx=paced, rx=wire)";
        return false;
    }
    wire = mode == "wire";
    choice.erase(at, end - at);
    // Goes round again for a repeated flag, and the last one wins. Each call has removed at least
    // the flag's own characters, so the recursion ends.
    return TakeRxFlag(choice, wire, error);
}

// Checks a backend and stores nothing; the caller keeps the text itself. It must run after
// TakeRxFlag, since rx= is not among the flags known here and would be refused.
bool ParseSerial(const std::string& choice, std::string& error) {
    if (choice == "stdio" || choice == "pty" || choice == "none")
        return true;
    if (StartsWith(choice, "stdio,")) {
        // 6 is the length of "stdio,". A bare "stdio," gives one empty flag and is refused.
        for (size_t pos = 6; pos <= choice.size();) {
            const size_t next = std::min(choice.find(',', pos), choice.size());
            const std::string flag = choice.substr(pos, next - pos);
            pos = next + 1;
            if (flag != "keys=raw" && flag != "keys=terminal" && flag != "charset=raw" &&
                flag != "charset=locale") {
                error = "unknown stdio serial flag '" + flag +
                        "' (keys=raw|terminal, charset=raw|locale)";
                return false;
            }
        }
        return true;
    }
    if (StartsWith(choice, "tcp:")) {
        std::string hostport = choice.substr(4);
        const size_t comma = hostport.find(',');
        if (comma != std::string::npos) {
            const std::string flags = hostport.substr(comma + 1);
            hostport = hostport.substr(0, comma);
            for (size_t pos = 0; pos <= flags.size();) {
                const size_t next = flags.find(',', pos);
                const std::string flag = flags.substr(pos, next - pos);
                if (flag != "server" && flag != "nowait" && flag != "wait=off" &&
                    flag != "server=on") {
                    error = "unknown tcp serial flag '" + flag + "'";
                    return false;
                }
                // Has to leave the loop here: npos + 1 wraps to 0 and the flags would be read
                // again from the start. The substr() above is fine with npos, as it clips the
                // length to the end of the string.
                if (next == std::string::npos)
                    break;
                pos = next + 1;
            }
        }
        // Splits at the last colon, so a host that contains colons stays whole. The host may be
        // empty: "tcp::4444" passes with port 4444. Port 0 is refused here, unlike in
        // ParseGdbAddress.
        const size_t colon = hostport.rfind(':');
        uint32_t port = 0;
        if (colon == std::string::npos || !ParseAddress(hostport.substr(colon + 1), port) ||
            port == 0 || port > 65535) {
            error = "serial tcp needs HOST:PORT, got '" + choice.substr(4) + "'";
            return false;
        }
        return true;
    }
    error = "unknown serial backend '" + choice + "' (stdio, tcp:HOST:PORT, pty, none)";
    return false;
}

}  // namespace

// The comma in the prefix keeps longer words that merely begin with stdio from matching.
bool IsStdioSerial(const std::string& serial) {
    return serial == "stdio" || StartsWith(serial, "stdio,");
}

// Takes tcp:HOST:PORT and writes `host` and `port` only when the whole text is good. It sets no
// message of its own; ParseOptions supplies one.
bool ParseGdbAddress(const std::string& spec, std::string& host, uint16_t& port) {
    if (!StartsWith(spec, "tcp:"))
        return false;
    const std::string hostport = spec.substr(4);
    const size_t colon = hostport.rfind(':');
    if (colon == std::string::npos)
        return false;
    std::string h = hostport.substr(0, colon);
    // Square brackets set off an IPv6 host from the port: "tcp:[::1]:1234" splits at the last
    // colon into "[::1]" and "1234", and the host becomes "::1".
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']')
        h = h.substr(1, h.size() - 2);
    const std::string digits = hostport.substr(colon + 1);
    uint32_t p = 0;
    // The digit test comes first because ParseAddress alone would also take 0x10 or 10h, and a
    // port is decimal only. 0 passes and means any free port, as the help says.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos ||
        !ParseAddress(digits, p) || p > 65535)
        return false;
    host = h.empty() ? "127.0.0.1" : h;
    port = static_cast<uint16_t>(p);
    return true;
}

// Reads 0x..., ...h or plain decimal into 32 bits; `value` is untouched on failure. "0x10" and
// "10h" both give 16, "10" gives 10. It also serves for ports, milliseconds and sector addresses,
// so a change of notation here reaches all of those options.
bool ParseAddress(const std::string& text, uint32_t& value) {
    // With at most 12 characters even twelve hex digits fit in 64 bits, so strtoull cannot
    // overflow and the range test below sees the true value.
    if (text.empty() || text.size() > 12)
        return false;
    std::string digits = text;
    int base = 10;
    // The prefix is tried before the suffix, so "0x10h" is cut to "10h" and fails at the h. The
    // base is always passed explicitly, which keeps a leading zero from meaning octal: "010" is
    // 10.
    if (StartsWith(digits, "0x") || StartsWith(digits, "0X")) {
        digits = digits.substr(2);
        base = 16;
    } else if (digits.back() == 'h' || digits.back() == 'H') {
        digits.pop_back();
        base = 16;
    }
    // A lone "0x" or "h" is empty by now. strtoull would return 0 with `end` on the terminator,
    // and the text would pass as address 0.
    if (digits.empty())
        return false;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(digits.c_str(), &end, base);
    // The whole text must have been used and fit in 32 bits. strtoull accepts a leading sign, so
    // one is refused by hand.
    if (*end != '\0' || v > 0xffffffffull || digits[0] == '-' || digits[0] == '+')
        return false;
    value = static_cast<uint32_t>(v);
    return true;
}

bool ParseOptions(const std::vector<std::string>& args, Options& o, std::string& error) {
    int serials = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument, whatever it looks like, and moves `i` past it so that the loop
        // does not read it as an option. `a` still refers to the option's own name after that.
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) {
                error = "option " + a + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        std::string v;
        // Help and version only set a mark and parsing goes on, so a bad option later on the line
        // still makes the call fail.
        if (a == "-h" || a == "--help" || a == "-help") {
            o.help = true;
        } else if (a == "--version" || a == "-version") {
            o.version = true;
        } else if (a == "-bios" || a == "--bios") {
            if (!value(o.bios))
                return false;
        } else if (a == "-pflash" || a == "--pflash") {
            if (!value(o.pflash))
                return false;
        } else if (a == "-drive" || a == "--drive") {
            if (!value(v) || !ParseDrive(v, o, error))
                return false;
        } else if (a == "-snapshot" || a == "--snapshot") {
            o.snapshot = true;
        } else if (a == "-serial" || a == "--serial") {
            // As QEMU numbers them: the first is UART 0, the second UART 1.
            if (++serials > 2) {
                error = "the board has two UARTs: at most two -serial options";
                return false;
            }
            // The value goes straight into the Options and TakeRxFlag then cuts rx= out of it, so
            // the stored backend text never holds that flag; the receive mode is kept beside it in
            // its own field.
            std::string& choice = serials == 1 ? o.serial : o.serial1;
            bool& wire = serials == 1 ? o.serial_rx_wire : o.serial1_rx_wire;
            if (!value(choice) || !TakeRxFlag(choice, wire, error) || !ParseSerial(choice, error))
                return false;
            // rx=paced with none is let through, because it leaves the same state as giving no
            // flag.
            if (wire && choice == "none") {
                error = "-serial none has no input: rx= does not apply";
                return false;
            }
            // Tested at the second -serial, when both texts are known. Both would otherwise claim
            // the same terminal.
            if (serials == 2 && IsStdioSerial(o.serial) && IsStdioSerial(o.serial1)) {
                error = "only one -serial can be stdio";
                return false;
            }
        } else if (a == "-device") {
            ImageLoad load;
            if (!value(v) || !ParseLoader(v, load, error))
                return false;
            o.images.push_back(load);
        } else if (a == "--image") {
            if (!value(v))
                return false;
            const size_t at = v.rfind('@');
            ImageLoad load;
            if (at == std::string::npos || at == 0 || !ParseAddress(v.substr(at + 1), load.addr)) {
                error = "--image needs FILE@ADDR, got '" + v + "'";
                return false;
            }
            load.file = v.substr(0, at);
            o.images.push_back(load);
        } else if (a == "-netdev" || a == "-nic" || a == "--netdev" || a == "--nic") {
            if (!value(v))
                return false;
            // Kept as text and in the order given; the backend's own syntax is not checked at this
            // point.
            o.netdevs.push_back(v);
        } else if (a == "-nographic" || a == "--nographic") {
            // The board has no display: always the case.
        } else if (a == "--stats") {
            o.stats = true;
        } else if (a == "--log-unimp") {
            o.log_unimp = true;
        } else if (a == "--board-log") {
            // This and --no-board-log set the field outright, so the later of the two wins, and
            // with neither the field keeps its initial value.
            o.board_log = 1;
        } else if (a == "--no-board-log") {
            o.board_log = 0;
        } else if (a == "--fast") {
            o.realtime = false;
        } else if (a == "--no-idle-skip") {
            o.idle_skip = false;
        } else if (a == "--start") {
            // The message below replaces the one from value(), so a missing address and a bad one
            // read the same. A separate mark records that a start was given, because 0 is a valid
            // address.
            if (!value(v) || !ParseAddress(v, o.start)) {
                error = "--start needs an address";
                return false;
            }
            o.has_start = true;
        } else if (a == "-rtc" || a == "--rtc") {
            if (!value(v) || !ParseRtc(v, o, error))
                return false;
        } else if (a == "--flash-bad-sector") {
            uint32_t addr = 0;
            // Any address inside the sector will do, not just its first. The limit in the message
            // is written out by hand and has to follow kSize.
            if (!value(v) || !ParseAddress(v, addr) || addr >= sim::NorFlash::kSize) {
                error = "--flash-bad-sector needs a flash address below 0x200000";
                return false;
            }
            o.bad_sectors.push_back(addr);
        } else if (a == "--hold-keys") {
            if (!value(v) || !ParseHoldKeys(v, o, error))
                return false;
        } else if (a == "-gdb" || a == "--gdb") {
            if (!value(v) || !ParseGdbAddress(v, o.gdb_host, o.gdb_port)) {
                error = "-gdb needs tcp:HOST:PORT or tcp::PORT";
                return false;
            }
            o.gdb = true;
        } else if (a == "-s") {
            o.gdb = true;
            o.gdb_host = "127.0.0.1";
            o.gdb_port = 1234;
        } else if (a == "-S") {
            o.gdb_hold = true;
        } else if (a == "--time-limit") {
            uint32_t ms = 0;
            // 0 is refused, so a limit that was given is at least one millisecond.
            if (!value(v) || !ParseAddress(v, ms) || ms == 0) {
                error = "--time-limit needs a number of milliseconds";
                return false;
            }
            o.time_limit_ms = ms;
        } else {
            error = "unknown option '" + a + "' (see --help)";
            return false;
        }
    }
    // Checked after the loop so that order does not matter: "-S -s" is as good as "-s -S".
    if (o.gdb_hold && !o.gdb) {
        error = "-S holds the board for a debugger: give -gdb or -s too";
        return false;
    }
    return true;
}

// The text is kept by hand: nothing ties it to ParseOptions, so a new option or a changed default
// must be entered in both. It is a raw string, in which line breaks and spaces count as written
// and a closing parenthesis directly followed by a double quote would end it.
std::string HelpText() {
    return R"(usage: korax-emu [options]

The KORAX board (S3C44B0X, 2 MB NOR flash, 8 MB SDRAM, NE2000 Ethernet, UART 0 console) running
the monitor image from reset.

  -bios FILE          monitor image written to flash address 0 of a fresh flash (default:
                      ../share/korax/korax_bios.bin beside the program, or this build's image
                      when run from the build tree)
  -pflash FILE        raw 2 MB flash image kept across runs; created as a fresh board (the
                      monitor at 0, the rest erased) when it does not exist. Every program and
                      erase reaches the file as it happens; the file is locked while in use, so
                      a second emulator on it is refused
  -drive if=pflash,file=FILE[,format=raw][,snapshot=on][,readonly=on]
                      the same; snapshot=on or readonly=on reads the file but never writes or
                      locks it: the board's changes stay in memory until exit
  -snapshot           the flash file as with snapshot=on
  -device loader,file=FILE,addr=ADDR
  --image FILE@ADDR   put FILE at ADDR (flash offset below 0x200000, or SDRAM from 0x0c000000)
                      after power-on; ADDR is 0x..., ...h or decimal
  -serial BACKEND     UART 0: stdio (default), tcp:HOST:PORT[,nowait] (waits for one client
                      unless nowait), pty (prints the device path), none. TCP and pty pass the
                      board's bytes unchanged; a TCP client that stops reading loses what does
                      not fit a 64 KB buffer (counted in --stats), the board never waits for it
  -serial BACKEND,rx=paced|wire
                      how the host's bytes reach the UART, on any backend. rx=paced (default):
                      each byte once the board has read the one before, never faster than the
                      line's rate, nothing lost (a line written in one piece arrives whole).
                      rx=wire: at the baud rate, back to back, as on the real line; a byte that
                      comes before the board read the last one overruns it (lost, UERSTAT shows
                      it)
  -serial stdio[,keys=raw][,charset=raw]
                      the terminal in raw mode; the board's bytes go out unchanged except that
                      its GB2312 text is shown in the locale's charset (charset=raw: not), and
                      Backspace (0x7f) and the Home and End keys are sent as the board's line
                      editor takes them: 0x08, ESC [ H, ESC [ K (keys=raw: as the terminal sends)
  -serial BACKEND2    a second -serial: UART 1 (default none), with the same backends
  -netdev BACKEND, -nic BACKEND
                      a network backend on the NE2000 (default: user), e.g.
                      user[,hostfwd=udp:127.0.0.1:6969-:69]  tap,ifname=tap0  none
  -nographic          accepted; the board has no display
  --start ADDR        start at ADDR instead of the reset vector
  --fast              run as fast as the host can (default: guest time follows the wall clock)
  --no-idle-skip      run every pass of the monitor's waiting loops (default: passes that
                      change nothing are counted up to the next device event, same results)
  --time-limit MS     exit after MS milliseconds of guest time
  -rtc base=WHEN[,file=PATH]
                      start the real-time clock from localtime (default), utc, or a fixed
                      YYYY-MM-DDTHH:MM:SS between 2000 and 2099. The clock has a battery: when
                      the board sets it (date, time), its offset from that base is kept in
                      PATH (default: the -pflash file's name with .rtc added; none without
                      -pflash; never written with snapshot=on) and the next run starts there
  --flash-bad-sector ADDR
                      a worn-out flash sector for tests: every erase or program touching the
                      sector holding ADDR fails (the chip gives up, the contents stay)
  --hold-keys K[,K...][:MS]
                      board keys 1..4 held down from power-on, for MS milliseconds of guest
                      time (without :MS until Ctrl-A K lets go); held keys stay down through
                      resets and power cycles
  -gdb tcp:HOST:PORT  wait for a GDB debugger on HOST:PORT (tcp::PORT: on 127.0.0.1; port 0:
                      any free port, printed); one debugger at a time
  -s                  the same as -gdb tcp:127.0.0.1:1234
  -S                  hold the processor at the reset vector until the debugger continues;
                      only this first start is held: after a debugger leaves, the board runs
  --board-log         log LED and beeper changes on stderr (default unless -serial stdio)
  --no-board-log      do not
  --stats             print a summary at exit: guest instructions and time, host time, MIPS,
                      register accesses, accesses the board does not model
  --log-unimp         report on stderr, once per register, every access the board does not
                      model (no unit there, an undeclared register, read-only bits written)
  --version           print the version and the image a run would boot
  -h, --help          this text

On -serial stdio, Ctrl-A is the escape key:
  Ctrl-A x   quit            Ctrl-A r   reset (SDRAM kept)     Ctrl-A p   power cycle
  Ctrl-A k1 .. k4  press and release board key 1..4 (200 ms)   Ctrl-A s   statistics
  Ctrl-A K1 .. K4  hold board key 1..4 down, or let it go (shown on stderr)
  Ctrl-A h   this list       Ctrl-A Ctrl-A   send Ctrl-A to the board
)";
}

// Works out the clock's first reading from `base`; `now` matters only for localtime and utc.
// `start` is written only on success.
bool RtcStartTime(const std::string& base, std::time_t now, sim::RtcTime& start) {
    std::tm tm{};
    if (base == "localtime") {
        localtime_r(&now, &tm);
    } else if (base == "utc") {
        gmtime_r(&now, &tm);
    } else {
        int y, mo, d, h, mi, s;
        char tail;
        // Exactly six conversions must succeed. Fewer mean an incomplete date, and a seventh means
        // that %c found something after the seconds, so "2024-02-29T12:00:00Z" is refused.
        if (std::sscanf(base.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s,
                        &tail) != 6)
            return false;
        tm.tm_year = y - 1900;
        tm.tm_mon = mo - 1;
        tm.tm_mday = d;
        tm.tm_hour = h;
        tm.tm_min = mi;
        tm.tm_sec = s;
        // Normalises a copy, so the fields as typed remain for the comparison. 2023-02-30 comes
        // back as 2 March, the month differs and the date is refused; hour 24 or second 60 fail in
        // the same way.
        std::tm normal = tm;
        timegm(&normal);  // fills the weekday; a date that does not exist comes back moved
        if (normal.tm_year != tm.tm_year || normal.tm_mon != tm.tm_mon ||
            normal.tm_mday != tm.tm_mday || normal.tm_hour != h || normal.tm_min != mi ||
            normal.tm_sec != s)
            return false;
        tm = normal;
    }
    const int year = tm.tm_year + 1900;
    // The range applies to typed dates only; the host's own time is taken as it is.
    if (base != "localtime" && base != "utc" && (year < 2000 || year > 2099))
        return false;
    // struct tm counts years from 1900 and months from 0, RtcTime gets the full year and months
    // from 1. 2024-02-29T12:00:00 becomes 2024, 2, 29, weekday 4 (Thursday, with Sunday as 0), 12,
    // 0, 0.
    start = {year, tm.tm_mon + 1, tm.tm_mday, tm.tm_wday, tm.tm_hour, tm.tm_min, tm.tm_sec};
    return true;
}

}  // namespace emu
