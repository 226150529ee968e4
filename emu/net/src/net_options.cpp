/*
 * Turns the text of one network option into a checked NetOptions and builds the backend it names.
 * The first comma-separated field selects the kind, and each KEY=VALUE after it is routed by key
 * and kind to a helper that stores the value. Validation runs once after the last key, because it
 * compares settings with each other and fills in defaults, so the order of keys does not matter. A
 * failing step writes its message through the error pointer and ends the parse. IPv4 addresses are
 * held as plain integers with the first octet in the top byte.
 */
#include <cstdio>
#include <cstdlib>

#include "backends.h"
#include "emu/net/net_backend.h"

namespace emu::net {
namespace {

constexpr size_t kMaxIfName = 15;  // IFNAMSIZ less the terminator

// Keeps empty parts: "a,,b" gives three, and an empty text gives one empty part. The result thus
// has at least one element, which lets ParseNetOption read fields[0] unchecked.
std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(sep, start);
        parts.push_back(
            text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) {
            return parts;
        }
        start = at + 1;
    }
}

// Returns false in every case so that a caller can report and fail in one statement. A null error
// pointer just loses the message.
bool Fail(std::string* error, const std::string& why) {
    if (error) {
        *error = why;
    }
    return false;
}

// Accepts decimal digits only, with no sign, space or base prefix. The limit must be at least 9,
// or max - digit below could wrap; the smallest one passed here is 32.
std::optional<uint64_t> ParseUnsigned(const std::string& text, uint64_t max) {
    // The largest 64-bit value has 20 digits.
    if (text.empty() || text.size() > 20) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tests before multiplying, so value cannot overflow even when max is the full 64-bit
        // range. With max 255 and value 25, digit 5 gives 250 / 10 = 25 and passes, while digit 6
        // gives 249 / 10 = 24 and is refused.
        if (value > (max - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

std::optional<uint16_t> ParsePort(const std::string& text) {
    const auto value = ParseUnsigned(text, 65535);
    if (!value) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(*value);
}

// "A.B.C.D/N" or "A.B.C.D/M.M.M.M".
bool ParseNetwork(const std::string& text, NetOptions& options, std::string* error) {
    const auto parts = Split(text, '/');
    if (parts.size() != 2) {
        return Fail(error, "net= wants ADDRESS/PREFIX, got '" + text + "'");
    }
    const auto base = ParseIp(parts[0]);
    std::optional<uint32_t> mask;
    // A number up to 32 is a prefix length, and other text is tried as a dotted mask. Prefix 24
    // becomes ~0u << 8, or 255.255.255.0. Prefix 0 is handled apart because shifting a 32-bit
    // value by 32 is undefined.
    if (const auto bits = ParseUnsigned(parts[1], 32)) {
        mask = *bits == 0 ? 0 : ~0u << (32 - *bits);
    } else {
        mask = ParseIp(parts[1]);
    }
    if (!base || !mask || (~*mask & (~*mask + 1)) != 0 || *mask == 0 || ~*mask < 3) {
        return Fail(error, "net= '" + text + "' is not a usable IPv4 network");
    }
    options.network = *base & *mask;
    options.netmask = *mask;
    return true;
}

bool ApplyFault(const std::string& key, const std::string& value, FaultConfig& faults,
                std::string* error) {
    if (key == "seed") {
        const auto seed = ParseUnsigned(value, ~0ull);
        if (!seed) {
            return Fail(error, "seed= wants a decimal number, got '" + value + "'");
        }
        faults.seed = *seed;
        return true;
    }
    if (key == "hold") {
        const auto ms = ParseUnsigned(value, 60000);
        if (!ms) {
            return Fail(error, "hold= wants milliseconds (0 to 60000), got '" + value + "'");
        }
        faults.hold_us = *ms * 1000;
        return true;
    }
    // The keys left here are the three shares. The assignment below treats anything but "drop" and
    // "dup" as reorder, so a key newly added to IsFaultKey needs its own branch above.
    const auto share = ParsePercent(value);
    if (!share) {
        return Fail(error, key + "= wants a percentage from 0 to 100, got '" + value + "'");
    }
    (key == "drop" ? faults.drop : key == "dup" ? faults.duplicate : faults.reorder) = *share;
    return true;
}

bool IsFaultKey(const std::string& key) {
    return key == "drop" || key == "dup" || key == "reorder" || key == "seed" || key == "hold";
}

bool ApplyUser(const std::string& key, const std::string& value, NetOptions& options,
               std::string* error) {
    if (key == "hostfwd") {
        const auto rule = ParseHostForward(value, error);
        if (!rule) {
            return false;
        }
        // Repeated hostfwd= keys add up, whereas repeating one of the other keys replaces its
        // value.
        options.forwards.push_back(*rule);
        return true;
    }
    if (key == "net") {
        // Changing the network does not move the host and guest addresses. If they fall outside
        // the new one, Validate refuses the option unless host= and guest= are given too.
        return ParseNetwork(value, options, error);
    }
    if (key == "host" || key == "guest") {
        const auto ip = ParseIp(value);
        if (!ip) {
            return Fail(error, key + "= wants an IPv4 address, got '" + value + "'");
        }
        (key == "host" ? options.host : options.guest) = *ip;
        return true;
    }
    return Fail(error, "user mode has no option '" + key + "'");
}

bool ApplyTap(const std::string& key, const std::string& value, NetOptions& options,
              std::string* error) {
    if (key == "ifname") {
        if (value.empty() || value.size() > kMaxIfName || value.find('/') != std::string::npos) {
            return Fail(error, "ifname= '" + value + "' is not an interface name");
        }
        options.ifname = value;
        return true;
    }
    if (key == "netns") {
        // Refuses values that would read as a path instead of a single name.
        if (value.empty() || value == "." || value == ".." ||
            value.find('/') != std::string::npos) {
            return Fail(error, "netns= '" + value + "' is not a namespace name");
        }
        options.netns = value;
        return true;
    }
    return Fail(error, "tap has no option '" + key + "'");
}

bool InNetwork(uint32_t ip, const NetOptions& options) {
    const uint32_t hostpart = ip & ~options.netmask;
    return (ip & options.netmask) == options.network && hostpart != 0 &&
           hostpart != ~options.netmask;
}

bool Validate(NetOptions& options, std::string* error) {
    const FaultConfig& f = options.faults;
    // The small margin lets shares that add up to exactly 100% pass when their binary sum lands
    // just above 1.0.
    if (f.drop + f.duplicate + f.reorder > 1.0 + 1e-9) {
        return Fail(error, "drop + dup + reorder must not exceed 100%");
    }
    if (options.kind == NetOptions::Kind::kTap && options.ifname.empty()) {
        return Fail(error, "tap needs ifname=NAME (an existing tap interface)");
    }
    if (options.kind == NetOptions::Kind::kUser) {
        if (!InNetwork(options.host, options) || !InNetwork(options.guest, options) ||
            options.host == options.guest) {
            return Fail(error, "host and guest addresses must be two addresses of net=");
        }
        if (options.forwards.empty()) {
            // User mode ends up with at least one rule, and OpenNetwork depends on that when it
            // changes forwards[0] for its second try.
            options.forwards.push_back(HostForward{});
        }
        for (HostForward& rule : options.forwards) {
            // Zero stands for an omitted address. It is resolved only now so that a guest= written
            // after hostfwd= still counts.
            if (rule.guest_addr == 0) {
                rule.guest_addr = options.guest;
            }
            if (!InNetwork(rule.guest_addr, options)) {
                return Fail(error, "hostfwd guest address " + FormatIp(rule.guest_addr) +
                                       " is outside the virtual network");
            }
        }
    }
    return true;
}

}  // namespace

std::string FormatIp(uint32_t ip) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xff, (ip >> 8) & 0xff,
                  ip & 0xff);
    return text;
}

std::optional<uint32_t> ParseIp(const std::string& text) {
    const auto parts = Split(text, '.');
    if (parts.size() != 4) {
        return std::nullopt;
    }
    uint32_t ip = 0;
    for (const std::string& part : parts) {
        const auto octet = ParseUnsigned(part, 255);
        // The length limit refuses padded parts such as "0001". A part such as "010" is read as
        // decimal 10, not as octal.
        if (!octet || part.size() > 3) {
            return std::nullopt;
        }
        ip = ip << 8 | static_cast<uint32_t>(*octet);
    }
    return ip;
}

std::optional<HostForward> ParseHostForward(const std::string& text, std::string* error) {
    const auto sides = Split(text, '-');
    if (sides.size() != 2) {
        Fail(error, "hostfwd= wants [udp|tcp]:[hostaddr]:hostport-[guestaddr]:guestport, got '" +
                        text + "'");
        return std::nullopt;
    }
    HostForward rule;
    auto host = Split(sides[0], ':');
    if (host.size() == 3) {
        if (host[0] == "tcp") {
            rule.udp = false;
        } else if (host[0] != "udp" && !host[0].empty()) {
            Fail(error, "hostfwd protocol must be udp or tcp, got '" + host[0] + "'");
            return std::nullopt;
        }
        host.erase(host.begin());
    }
    auto guest = Split(sides[1], ':');
    // A bare guest port is shorthand: "69" is treated like ":69".
    if (guest.size() == 1) {
        guest.insert(guest.begin(), "");
    }
    if (host.size() != 2 || guest.size() != 2) {
        Fail(error,
             "hostfwd= '" + text + "' is not [udp|tcp]:[hostaddr]:hostport-[guestaddr]:guestport");
        return std::nullopt;
    }
    const auto host_addr = host[0].empty() ? std::optional<uint32_t>(0x7f000001) : ParseIp(host[0]);
    const auto guest_addr = guest[0].empty() ? std::optional<uint32_t>(0) : ParseIp(guest[0]);
    const auto host_port = ParsePort(host[1]);
    const auto guest_port = ParsePort(guest[1]);
    // Host port 0 is allowed and asks for a free port, but the board's port has to be a real one.
    if (!host_addr || !guest_addr || !host_port || !guest_port || *guest_port == 0) {
        Fail(error, "hostfwd= '" + text + "' has a bad address or port");
        return std::nullopt;
    }
    rule.host_addr = *host_addr;
    rule.host_port = *host_port;
    rule.guest_addr = *guest_addr;
    rule.guest_port = *guest_port;
    return rule;
}

std::optional<NetOptions> ParseNetOption(const std::string& text, std::string* error) {
    const auto fields = Split(text, ',');
    NetOptions options;
    if (fields[0] == "user") {
        options.kind = NetOptions::Kind::kUser;
    } else if (fields[0] == "tap") {
        options.kind = NetOptions::Kind::kTap;
    } else if (fields[0] == "none") {
        options.kind = NetOptions::Kind::kNone;
    } else {
        Fail(error, "unknown network backend '" + fields[0] + "' (user, tap or none)");
        return std::nullopt;
    }
    for (size_t i = 1; i < fields.size(); ++i) {
        const size_t eq = fields[i].find('=');
        // Only the first '=' separates, so a value may contain more of them; an empty key is
        // refused.
        if (eq == std::string::npos || eq == 0) {
            Fail(error, "'" + fields[i] + "' is not KEY=VALUE");
            return std::nullopt;
        }
        const std::string key = fields[i].substr(0, eq);
        const std::string value = fields[i].substr(eq + 1);
        bool ok;
        // Tested before the kind, so id= is accepted even with "none", which refuses every other
        // key.
        if (key == "id") {
            options.id = value;
            ok = true;
        } else if (options.kind == NetOptions::Kind::kNone) {
            ok = Fail(error, "none takes no option '" + key + "'");
        } else if (IsFaultKey(key)) {
            ok = ApplyFault(key, value, options.faults, error);
        } else if (options.kind == NetOptions::Kind::kUser) {
            ok = ApplyUser(key, value, options, error);
        } else {
            ok = ApplyTap(key, value, options, error);
        }
        if (!ok) {
            return std::nullopt;
        }
    }
    if (!Validate(options, error)) {
        return std::nullopt;
    }
    return options;
}

std::unique_ptr<NetBackend> MakeNetBackend(const NetOptions& options, std::string* error) {
    switch (options.kind) {
        case NetOptions::Kind::kNone:
            return MakeNoneBackend(options);
        case NetOptions::Kind::kUser:
            return MakeSlirpBackend(options, error);
        case NetOptions::Kind::kTap:
            return MakeTapBackend(options, error);
    }
    // Reached only if kind holds none of the values above; no message is set then.
    return nullptr;
}

const char* NetOptionHelp() {
    return "  -netdev "
           "user[,hostfwd=[udp|tcp]:[HOSTADDR]:PORT-[BOARDADDR]:PORT]...[,net=A.B.C.D/N]\n"
           "         [,host=A.B.C.D][,guest=A.B.C.D][,FAULTS]\n"
           "                 user-mode network (the default): virtual host 192.168.16.1, board\n"
           "                 192.168.16.8, hostfwd default udp:127.0.0.1:6969-:69 (PORT 0 picks a\n"
           "                 free one); the board reaches only the virtual host\n"
           "  -netdev tap,ifname=NAME[,netns=NS][,FAULTS]\n"
           "                 attach to an existing tap interface (in network namespace NS)\n"
           "  -nic none      no network\n"
           "  FAULTS         drop=P,dup=P,reorder=P (percent of frames in each direction),\n"
           "                 seed=N (repeatable faults), hold=MS (longest a reordered frame "
           "waits)\n";
}

}  // namespace emu::net
