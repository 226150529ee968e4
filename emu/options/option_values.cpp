// The values of options that have a syntax of their own.
#include "options/option_values.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "options/options.h"
#include "sim/nor_flash.h"

namespace emu {
namespace {

// Turns the text of command-line options into settings, or refuses it with a false return and, in
// most parsers, a message for the user. Option lists are cut at commas and checked item by item,
// so one unknown item refuses the whole option. Numbers go through one shared reader that takes
// decimal and hexadecimal, and callers add their own range checks. The serial check stores
// nothing, and it knows no receive mode flag, so that flag has to be taken out of the text before.
bool StartsWith(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// Leaves `out` alone when the value is neither word, so the caller's default survives.
bool OnOff(const std::string& value, bool& out) {
    if (value != "on" && value != "off")
        return false;
    out = value == "on";
    return true;
}

}  // namespace

// "-device loader,file=F,addr=A": the one device this board takes on the command line.
bool ParseLoader(const std::string& choice, ImageLoad& load, std::string& error) {
    if (!StartsWith(choice, "loader,")) {
        error = "unknown device '" + choice + "' (only loader,file=FILE,addr=ADDR)";
        return false;
    }
    std::string rest = choice.substr(7);
    bool have_file = false, have_addr = false;
    // Ends when nothing is left, so one trailing comma is accepted. An empty item in the middle,
    // as in "file=a,,addr=0", is refused as unknown. If a property comes twice, the last one
    // counts.
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string item = rest.substr(0, comma);
        rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
        if (StartsWith(item, "file=")) {
            load.file = item.substr(5);
            // "file=" with no name counts as missing and is reported after the loop.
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

// "-drive if=pflash,file=FILE[,format=raw][,snapshot=on][,readonly=on]": the flash file, kept
// in memory only with snapshot or readonly.
bool ParseDrive(const std::string& choice, Options& o, std::string& error) {
    bool pflash = false, snapshot = false, readonly = false;
    std::string file;
    // The <= lets an empty item after a trailing comma be seen and refused: "if=pflash," has
    // length 10, and the second round starts at 10. After the last item pos is size + 1, which
    // ends the loop.
    for (size_t pos = 0; pos <= choice.size();) {
        const size_t next = std::min(choice.find(',', pos), choice.size());
        const std::string item = choice.substr(pos, next - pos);
        pos = next + 1;
        // Splits at the first '=', so a file name may contain further ones. It cannot contain a
        // comma.
        const size_t eq = item.find('=');
        const std::string key = item.substr(0, eq),
                          value = eq == std::string::npos ? "" : item.substr(eq + 1);
        // An item without '=' starts out as bad. The later branches can only keep that verdict,
        // except "if", whose empty value fails its own comparison.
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
    // `o` is written only here, after the whole text has been accepted.
    o.pflash = file;
    // Read-only is handled as a snapshot. A snapshot already asked for elsewhere stays on, even
    // with snapshot=off here.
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
        // RtcStartTime serves as a check here: its result is dropped, the 0 stands in for the
        // current time, and the text itself is kept. The 5 is the length of "base=".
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
    const size_t colon = choice.find(':');
    const std::string list = choice.substr(0, colon);
    // Cleared first, so that a repeated option replaces the earlier keys instead of adding to
    // them.
    o.hold_keys.clear();
    o.hold_keys_ms = 0;
    bool ok = !list.empty();
    for (size_t pos = 0; ok && pos <= list.size();) {
        const size_t next = std::min(list.find(',', pos), list.size());
        const std::string key = list.substr(pos, next - pos);
        pos = next + 1;
        // A single digit per item: "13" is refused, and so is the empty item in "1,,3".
        ok = key.size() == 1 && key[0] >= '1' && key[0] <= '4';
        if (ok)
            o.hold_keys.push_back(key[0] - '0');
    }
    uint32_t ms = 0;
    // A time that is written must be above 0. Without a colon ms stays 0, which marks that no time
    // was given. The shared reader also takes 0x5dc for 1500.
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
    const size_t at = choice.find(",rx=");
    // No flag leaves `wire` as the caller set it.
    if (at == std::string::npos)
        return true;
    // For "stdio,rx=wire,keys=raw", at is 5 and end is 13. The mode is the four characters from 9,
    // and erasing eight from 5 leaves "stdio,keys=raw".
    const size_t end = std::min(choice.find(',', at + 1), choice.size());
    const std::string mode = choice.substr(at + 4, end - at - 4);
    if (mode != "paced" && mode != "wire") {
        error = "unknown serial receive mode 'rx=" + mode + "' (rx=paced, rx=wire)";
        return false;
    }
    wire = mode == "wire";
    choice.erase(at, end - at);
    // Looks for further flags; the last one wins. Each call removes text, so the recursion ends.
    return TakeRxFlag(choice, wire, error);
}

bool ParseSerial(const std::string& choice, std::string& error) {
    if (choice == "stdio" || choice == "pty" || choice == "none")
        return true;
    if (StartsWith(choice, "stdio,")) {
        // Starts at 6, just past "stdio,". With nothing after the comma the empty flag is refused.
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
                if (next == std::string::npos)
                    break;
                pos = next + 1;
            }
        }
        // The last colon separates the port, so a host with colons of its own works: "[::1]:4444"
        // gives port 4444. The host part is not checked and may be empty.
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

bool IsStdioSerial(const std::string& serial) {
    return serial == "stdio" || StartsWith(serial, "stdio,");
}

// Gives no message, just false, and writes host and port only on success.
bool ParseGdbAddress(const std::string& spec, std::string& host, uint16_t& port) {
    if (!StartsWith(spec, "tcp:"))
        return false;
    const std::string hostport = spec.substr(4);
    const size_t colon = hostport.rfind(':');
    if (colon == std::string::npos)
        return false;
    std::string h = hostport.substr(0, colon);
    // Brackets around an IPv6 address are taken off: "tcp:[::1]:1234" gives host "::1" and port
    // 1234.
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']')
        h = h.substr(1, h.size() - 2);
    const std::string digits = hostport.substr(colon + 1);
    uint32_t p = 0;
    // Decimal digits only, which keeps out the 0x and h forms that ParseAddress would take. Port 0
    // passes here, unlike in ParseSerial.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos ||
        !ParseAddress(digits, p) || p > 65535)
        return false;
    // "tcp::1234" has an empty host and means loopback.
    host = h.empty() ? "127.0.0.1" : h;
    port = static_cast<uint16_t>(p);
    return true;
}

// Reads "16", "0x10" and "10h" as the same number. Bare "ff" is refused, because without a mark
// the base is 10. `value` changes only on success.
bool ParseAddress(const std::string& text, uint32_t& value) {
    // At most 12 characters, so even a hexadecimal number fits in 48 bits and strtoull cannot
    // overflow before the 32-bit check.
    if (text.empty() || text.size() > 12)
        return false;
    std::string digits = text;
    int base = 10;
    if (StartsWith(digits, "0x") || StartsWith(digits, "0X")) {
        digits = digits.substr(2);
        base = 16;
    } else if (digits.back() == 'h' || digits.back() == 'H') {
        digits.pop_back();
        base = 16;
    }
    // "0x" or "h" alone leaves no digits.
    if (digits.empty())
        return false;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(digits.c_str(), &end, base);
    // strtoull would take a sign, and "-0" or "+5" would pass the range check, so signs are
    // refused separately.
    if (*end != '\0' || v > 0xffffffffull || digits[0] == '-' || digits[0] == '+')
        return false;
    value = static_cast<uint32_t>(v);
    return true;
}

// `now` matters for "localtime" and "utc" only; a written date ignores it.
bool RtcStartTime(const std::string& base, std::time_t now, sim::RtcTime& start) {
    std::tm tm{};
    if (base == "localtime") {
        localtime_r(&now, &tm);
    } else if (base == "utc") {
        gmtime_r(&now, &tm);
    } else {
        int y, mo, d, h, mi, s;
        char tail;
        // Exactly six fields must match. A character left after the seconds fills `tail`, makes
        // the count 7 and refuses the text.
        if (std::sscanf(base.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s,
                        &tail) != 6)
            return false;
        tm.tm_year = y - 1900;
        tm.tm_mon = mo - 1;
        tm.tm_mday = d;
        tm.tm_hour = h;
        tm.tm_min = mi;
        tm.tm_sec = s;
        std::tm normal = tm;
        timegm(&normal);  // fills the weekday; a date that does not exist comes back moved
        // timegm moves a date that does not exist: 2023-02-30 comes back as 2 March, the month
        // differs, and the text is refused.
        if (normal.tm_year != tm.tm_year || normal.tm_mon != tm.tm_mon ||
            normal.tm_mday != tm.tm_mday || normal.tm_hour != h || normal.tm_min != mi ||
            normal.tm_sec != s)
            return false;
        tm = normal;
    }
    const int year = tm.tm_year + 1900;
    // The limit to 2000 through 2099 applies to a written date; the time taken from `now` passes
    // without it.
    if (base != "localtime" && base != "utc" && (year < 2000 || year > 2099))
        return false;
    start = {year, tm.tm_mon + 1, tm.tm_mday, tm.tm_wday, tm.tm_hour, tm.tm_min, tm.tm_sec};
    return true;
}

}  // namespace emu
