/*
 * Answers gdb remote protocol packets for one debugger session. handle dispatches on the first
 * character of a payload and returns a Result: the payloads to send back, in order, plus an Action
 * telling the caller whether the target should run, step, detach or be killed. Nothing here runs
 * the target; resume packets leave the replies empty, and the answer comes later from stop_reply,
 * whose text is kept for '?'. Breakpoints and watchpoints put on the target are recorded in the
 * session, so that removals can be matched and clear_points can take back what is left.
 */
#include "gdbstub/gdb_session.h"

#include <algorithm>
#include <cstdio>

#include "gdbstub/gdb_packet.h"

namespace emu::gdb {
namespace {

// The longest m request answered: its reply, two hex digits a byte, fills the packet size
// announced, which is what gdb reads at a time (PacketSize / 2 bytes).
constexpr uint32_t kMaxMemory = kMaxPayload / 2;

// Registers travel as memory bytes in little-endian order, not as a number: 0x12345678 becomes the
// digits 78563412.
std::string Word(uint32_t v) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                              static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    return ToHex(bytes, 4);
}

bool ParseWord(const std::string& hex, uint32_t& value) {
    std::vector<uint8_t> b;
    // The size check comes first because the line below indexes four bytes.
    if (hex.size() != 8 || !FromHex(hex, b))
        return false;
    // The top byte is widened to unsigned before the shift, since 0x80 or more shifted by 24 does
    // not fit a signed int.
    value = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
    return true;
}

// "ADDR,LEN" with an optional tail after `stop` (':' for M/X, nothing for m).
bool AddrLen(const std::string& s, uint32_t& addr, uint32_t& len) {
    // Everything after the comma goes to ParseHex32 as the length, so memory_write cuts its
    // argument at the colon before calling.
    const size_t comma = s.find(',');
    return comma != std::string::npos && ParseHex32(s.substr(0, comma), addr) &&
           ParseHex32(s.substr(comma + 1), len);
}

// One payload and Action::None, so the target stays stopped. An empty text is still a reply: in
// the protocol it means the packet is not supported, which differs from a Result with no replies
// at all.
Session::Result Reply(std::string text) {
    Session::Result r;
    r.replies.push_back(std::move(text));
    return r;
}

bool StartsWith(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

}  // namespace

// Built on first use and kept for the rest of the program, so the returned reference stays valid.
// The registers are declared in the order g and G carry them. The cpsr needs its explicit regnum,
// which must equal kCpsrRegnum; by position it would be number 16.
const std::string& TargetXml() {
    static const std::string xml = [] {
        std::string x =
            "<?xml version=\"1.0\"?>\n<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
            "<target version=\"1.0\">\n<architecture>arm</architecture>\n"
            "<feature name=\"org.gnu.gdb.arm.core\">\n";
        for (int i = 0; i < 13; ++i)
            x += "<reg name=\"r" + std::to_string(i) + "\" bitsize=\"32\" type=\"uint32\"/>\n";
        x += "<reg name=\"sp\" bitsize=\"32\" type=\"data_ptr\"/>\n"
             "<reg name=\"lr\" bitsize=\"32\"/>\n"
             "<reg name=\"pc\" bitsize=\"32\" type=\"code_ptr\"/>\n"
             "<reg name=\"cpsr\" bitsize=\"32\" regnum=\"25\"/>\n"
             "</feature>\n</target>\n";
        return x;
    }();
    return xml;
}

Session::Result Session::handle(const std::string& p) {
    if (p.empty())
        return Reply("");
    const std::string args = p.substr(1);
    switch (p[0]) {
        case '?':
            return Reply(last_stop_);
        case 'g': {
            std::string out;
            // 17 words without gaps, r0 to r15 and then the cpsr; registers_write expects the same
            // layout.
            for (int i = 0; i < 16; ++i) out += Word(target_.reg(i));
            return Reply(out + Word(target_.reg(kCpsrRegnum)));
        }
        case 'G':
            return registers_write(args);
        case 'p': {
            uint32_t n = 0;
            if (!ParseHex32(args, n))
                return Reply("E01");
            // Numbers 16 to 24 are not in the target description, so they get an error instead of
            // a call to the target.
            if (n < 16 || n == kCpsrRegnum)
                return Reply(Word(target_.reg(static_cast<int>(n))));
            return Reply("E00");
        }
        case 'P': {
            const size_t eq = args.find('=');
            uint32_t n = 0, v = 0;
            // The value is in target byte order, hence ParseWord, while the register number is
            // plain hex. The number is checked before set_reg, so the target sees just 0 to 15 and
            // the cpsr.
            if (eq == std::string::npos || !ParseHex32(args.substr(0, eq), n) ||
                !ParseWord(args.substr(eq + 1), v) || (n >= 16 && n != kCpsrRegnum))
                return Reply("E01");
            target_.set_reg(static_cast<int>(n), v);
            return Reply("OK");
        }
        case 'm':
            return memory_read(args);
        case 'M':
            return memory_write(args, false);
        case 'X':
            return memory_write(args, true);
        case 'Z':
            return point(args, true);
        case 'z':
            return point(args, false);
        case 'c':
        case 's':
        case 'C':
        case 'S':
        case 'v':
            return resume(p);
        // Only the action is reported here; the session's breakpoints stay on the target until
        // clear_points is called.
        case 'D': {
            Result r = Reply("OK");
            r.action = Action::Detach;
            return r;
        }
        // The k packet has no answer in the protocol, so replies stays empty.
        case 'k': {
            Result r;
            r.action = Action::Kill;
            return r;
        }
        case 'H':
        case 'T':
            return Reply("OK");
        case 'q':
        case 'Q':
            return query(p);
        default:
            return Reply("");
    }
}

Session::Result Session::registers_write(const std::string& hex) {
    if (hex.size() != 17 * 8)
        return Reply("E01");
    // All words are parsed before the first one is written, so a bad digit anywhere leaves the
    // registers as they were.
    uint32_t v[17];
    for (int i = 0; i < 17; ++i)
        if (!ParseWord(hex.substr(8 * i, 8), v[i]))
            return Reply("E01");
    target_.set_reg(kCpsrRegnum, v[16]);  // the mode first: it decides the banked registers
    for (int i = 0; i < 16; ++i) target_.set_reg(i, v[i]);
    return Reply("OK");
}

Session::Result Session::memory_read(const std::string& args) {
    uint32_t addr = 0, len = 0;
    if (!AddrLen(args, addr, len))
        return Reply("E01");
    // The sum is taken in 64 bits so that it cannot wrap. A range may end exactly at the top of
    // the address space: 0xfffffff0 with length 0x10 passes, with 0x11 it gets E02.
    if (len > kMaxMemory || static_cast<uint64_t>(addr) + len > 0x100000000ull)
        return Reply("E02");
    std::vector<uint8_t> bytes;
    if (!target_.read_memory(addr, len, bytes))
        return Reply("E03");
    return Reply(ToHex(bytes.data(), bytes.size()));
}

Session::Result Session::memory_write(const std::string& args, bool binary) {
    const size_t colon = args.find(':');
    uint32_t addr = 0, len = 0;
    if (colon == std::string::npos || !AddrLen(args.substr(0, colon), addr, len))
        return Reply("E01");
    std::vector<uint8_t> data;
    const std::string body = args.substr(colon + 1);
    if (binary) {
        // X carries raw bytes with escapes, and its LEN counts the bytes after unescaping, so the
        // size can be compared only once this is done.
        const std::string raw = Unescape(body);
        data.assign(raw.begin(), raw.end());
    } else if (!FromHex(body, data)) {
        return Reply("E01");
    }
    if (data.size() != len || static_cast<uint64_t>(addr) + len > 0x100000000ull)
        return Reply("E02");
    // A zero length is answered OK without touching the target. gdb sends such an empty X packet
    // to find out whether binary writes are supported.
    if (len && !target_.write_memory(addr, data))
        return Reply("E03");
    return Reply("OK");
}

// Z/z TYPE,ADDR,KIND: 0 and 1 breakpoints (KIND 2 Thumb, 4 ARM), 2 to 4 watchpoints.
Session::Result Session::point(const std::string& args, bool insert) {
    const size_t c1 = args.find(',');
    // A missing first comma is passed on as npos, so the single test of c2 below covers both
    // commas.
    const size_t c2 = c1 == std::string::npos ? c1 : args.find(',', c1 + 1);
    uint32_t type = 0, addr = 0, kind = 0;
    // KIND ends at a semicolon if more fields follow. Without one, find gives npos and the count
    // becomes huge, which substr cuts to the end of the string.
    if (c2 == std::string::npos || !ParseHex32(args.substr(0, c1), type) ||
        !ParseHex32(args.substr(c1 + 1, c2 - c1 - 1), addr) ||
        !ParseHex32(args.substr(c2 + 1, args.find(';', c2) - c2 - 1), kind))
        return Reply("E01");
    if (type > 4)
        return Reply("");
    if (type <= 1) {
        if (kind != 2 && kind != 3 && kind != 4)
            return Reply("E01");
        const int bit = type == 0 ? 1 : 2;
        // Indexing creates an entry of 0 for a new address. Each path that leaves it at 0 erases
        // it again, so the map holds just the addresses with a breakpoint on the target.
        int& set = breakpoints_[addr];
        if (insert) {
            // Software and hardware breakpoints at one address share a single target breakpoint.
            // Z0 then Z1 makes set 1, then 3, with one add_breakpoint; z0 leaves 2, and only z1,
            // reaching 0, removes it. A repeated Z0 changes nothing.
            if (!set && !target_.add_breakpoint(addr)) {
                breakpoints_.erase(addr);
                return Reply("E02");
            }
            set |= bit;
        } else {
            set &= ~bit;
            if (!set) {
                target_.remove_breakpoint(addr);
                breakpoints_.erase(addr);
            }
        }
        return Reply("OK");
    }
    const WatchKind wk = type == 2   ? WatchKind::Write
                         : type == 3 ? WatchKind::Read
                                     : WatchKind::Access;
    // For watchpoints the KIND field is the length in bytes, so an empty range or one past the top
    // of the address space is refused.
    if (kind == 0 || static_cast<uint64_t>(addr) + kind > 0x100000000ull)
        return Reply("E01");
    if (insert) {
        if (!target_.add_watchpoint(addr, kind, wk))
            return Reply("E02");
        watches_.push_back({addr, kind, wk});
        return Reply("OK");
    }
    // Address, length and kind must all match the insertion. At most one record goes per packet,
    // and a request that matches none is still answered OK without a call to the target.
    for (auto it = watches_.begin(); it != watches_.end(); ++it) {
        if (it->addr == addr && it->len == kind && it->kind == wk) {
            target_.remove_watchpoint(addr, kind, wk);
            watches_.erase(it);
            break;
        }
    }
    return Reply("OK");
}

// The target is told first, because the records cleared afterwards are the only list of what to
// remove.
void Session::clear_points() {
    for (const auto& [addr, set] : breakpoints_) target_.remove_breakpoint(addr);
    breakpoints_.clear();
    for (const Watch& w : watches_) target_.remove_watchpoint(w.addr, w.len, w.kind);
    watches_.clear();
}

Session::Result Session::resume(const std::string& p) {
    Result r;
    // The optional address to resume at, in hex; it stays empty when the target goes on from its
    // current pc.
    std::string at;
    if (p[0] == 'c' || p[0] == 's') {
        r.action = p[0] == 'c' ? Action::Continue : Action::Step;
        at = p.substr(1);
    } else if (p[0] == 'C' || p[0] == 'S') {  // a signal for the target: the board has none
        r.action = p[0] == 'C' ? Action::Continue : Action::Step;
        const size_t semi = p.find(';');
        // The address follows the signal: C05;8000 resumes at 0x8000, and C05 alone at the current
        // pc.
        at = semi == std::string::npos ? "" : p.substr(semi + 1);
    } else if (p == "vCont?") {
        return Reply("vCont;c;C;s;S");
    } else if (StartsWith(p, "vCont;")) {
        // One thread: a step anywhere in the list steps it, else it continues.
        size_t pos = 6;
        // The bound includes p.size() so that an empty last action, as in a bare "vCont;", is
        // still looked at and refused with E01. For "vCont;s:1;c" the first action sets Step and
        // the c that follows does not undo it.
        while (pos <= p.size()) {
            const size_t semi = p.find(';', pos);
            const std::string action = p.substr(pos, semi - pos);
            const char a = action.empty() ? 0 : action[0];
            if (a == 's' || a == 'S')
                r.action = Action::Step;
            else if (a == 'c' || a == 'C')
                r.action = r.action == Action::None ? Action::Continue : r.action;
            else
                return Reply("E01");
            if (semi == std::string::npos)
                break;
            pos = semi + 1;
        }
        return r;
    } else if (StartsWith(p, "vKill")) {
        r.action = Action::Kill;
        r.replies.push_back("OK");
        return r;
    } else {
        return Reply("");  // vMustReplyEmpty and the v packets not supported
    }
    if (!at.empty()) {
        uint32_t pc = 0;
        // The error is a fresh Result with Action::None, so a bad address does not start the
        // target.
        if (!ParseHex32(at, pc))
            return Reply("E01");
        target_.set_reg(15, pc);
    }
    return r;
}

Session::Result Session::query(const std::string& p) {
    if (StartsWith(p, "qSupported"))
        return Reply("PacketSize=4000;qXfer:features:read+;swbreak+;hwbreak+;vContSupported+");
    constexpr char kFeatures[] = "qXfer:features:read:";
    if (StartsWith(p, kFeatures)) {
        // sizeof counts the terminating zero of the literal, hence the minus one.
        const std::string rest = p.substr(sizeof kFeatures - 1);
        const size_t colon = rest.find(':');
        uint32_t offset = 0, len = 0;
        if (colon == std::string::npos || rest.substr(0, colon) != "target.xml")
            return Reply("E00");
        if (!AddrLen(rest.substr(colon + 1), offset, len))
            return Reply("E01");
        const std::string& xml = TargetXml();
        // An offset at or past the end is answered with a bare l, which tells gdb there is no more
        // to read; it also keeps substr below within range.
        if (offset >= xml.size())
            return Reply("l");
        const size_t n = std::min<size_t>(len, kMaxPayload / 2);
        const std::string part = xml.substr(offset, n);
        // The leading letter says whether gdb must ask again: m for more, l for the last part. If
        // the text had 1000 bytes and gdb read 256 at a time, offsets 0, 256 and 512 would give m,
        // and 768 the last 232 bytes with l.
        return Reply((offset + part.size() >= xml.size() ? "l" : "m") + part);
    }
    if (StartsWith(p, "qRcmd,"))
        return monitor(p.substr(6));
    if (p == "qAttached")
        return Reply("1");
    // The session shows gdb a single thread, number 1, here and in the thread list below.
    if (p == "qC")
        return Reply("QC1");
    if (p == "qfThreadInfo")
        return Reply("m1");
    if (p == "qsThreadInfo")
        return Reply("l");
    if (StartsWith(p, "qSymbol"))
        return Reply("OK");
    return Reply("");
}

Session::Result Session::monitor(const std::string& hex) {
    std::vector<uint8_t> bytes;
    if (!FromHex(hex, bytes))
        return Reply("E01");
    std::string command(bytes.begin(), bytes.end());
    while (!command.empty() && (command.back() == ' ' || command.back() == '\n'))
        command.pop_back();
    std::string out;
    // An unknown command is answered with text for the user instead of an error packet.
    if (!target_.monitor(command, out))
        out = "unknown monitor command '" + command + "' (reset, powercycle, stats)\n";
    Result r;
    // Console text goes in an O packet as hex. The OK must come after it, since that is what ends
    // the command for gdb.
    if (!out.empty())
        r.replies.push_back("O" + ToHex(out));
    r.replies.push_back("OK");
    return r;
}

std::string Session::stop_reply(const Stop& stop) {
    char text[64];
    switch (stop.kind) {
        case Stop::Kind::Breakpoint: {
            const auto it = breakpoints_.find(stop.pc);
            // Bit 0 wins: an address with both kinds (3) is reported as swbreak, and so is a pc
            // not in the map. Only a purely hardware entry (2) gives hwbreak.
            const bool hw = it != breakpoints_.end() && !(it->second & 1);
            std::snprintf(text, sizeof text, "T05%s:;", hw ? "hwbreak" : "swbreak");
            break;
        }
        case Stop::Kind::Watchpoint: {
            const char* what = stop.watch.kind == WatchKind::Write  ? "watch"
                               : stop.watch.kind == WatchKind::Read ? "rwatch"
                                                                    : "awatch";
            // The address is the data address that was hit, in plain hex without a prefix, so that
            // gdb can tell which watchpoint it was.
            std::snprintf(text, sizeof text, "T05%s:%x;", what, stop.watch.addr);
            break;
        }
        default:
            std::snprintf(text, sizeof text, "T%02x", stop.signal & 0xff);
            break;
    }
    last_stop_ = text;
    return last_stop_;
}

}  // namespace emu::gdb
