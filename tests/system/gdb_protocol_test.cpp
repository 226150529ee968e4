// The GDB stub's packet layer and session without a socket: framing, checksums and escapes, and
// the answers to well-formed and hostile packets against a small fake target.
#include <gtest/gtest.h>

#include <map>

#include "gdbstub/gdb_packet.h"
#include "gdbstub/gdb_session.h"
#include "options/options.h"

namespace {

using emu::gdb::Incoming;
using Kind = Incoming::Kind;

// One reader takes in the whole string, so a packet cut between two feed calls must be completed
// from the state it kept. The 64 is the payload limit that the over-long cases exceed; chunk must
// not be 0, or the loop would not advance.
std::vector<Incoming> Feed(const std::string& bytes, size_t chunk = 1 << 20) {
    emu::gdb::PacketReader reader(64);
    std::vector<Incoming> out;
    for (size_t i = 0; i < bytes.size(); i += chunk)
        reader.feed(bytes.data() + i, std::min(chunk, bytes.size() - i), out);
    return out;
}

TEST(GdbPackets, ReaderTable) {
    // The checksum is the payload's byte sum modulo 256 in two hex digits: m0,4 gives 6d+30+2c+34
    // = fd. Where the first event is not the packet, payload stays empty because only events[0] is
    // compared with it.
    const struct {
        const char* what;
        std::string bytes;
        std::vector<Kind> kinds;
        std::string payload;  // of the first packet, if any
    } kCases[] = {
        {"a packet", "$g#67", {Kind::Packet}, "g"},
        {"upper-case checksum", "$m0,4#FD", {Kind::Packet}, "m0,4"},
        {"wrong checksum", "$g#68", {Kind::Bad}, ""},
        {"checksum not hex", "$g#zz", {Kind::Bad}, ""},
        {"acks and interrupt", "+-\x03", {Kind::Ack, Kind::Nak, Kind::Interrupt}, ""},
        {"noise outside packets", "xyz\r\n$g#67", {Kind::Packet}, "g"},
        {"a new start inside a packet", "$m0$g#67", {Kind::Bad, Kind::Packet}, ""},
        {"over-long", "$" + std::string(65, 'a') + "#00", {Kind::Bad}, ""},
        {"0x03 inside a packet is data", "$\x03#03", {Kind::Packet}, "\x03"},
    };
    for (const auto& c : kCases) {
        // Chunks of 1 and 3 bytes cut the input between the dollar sign, the payload, the # and
        // the two checksum digits; the events must match those of a single feed.
        for (size_t chunk : {size_t{1}, size_t{3}, c.bytes.size()}) {
            const auto events = Feed(c.bytes, chunk);
            ASSERT_EQ(events.size(), c.kinds.size()) << c.what << " in chunks of " << chunk;
            for (size_t i = 0; i < events.size(); ++i) {
                EXPECT_EQ(events[i].kind, c.kinds[i]) << c.what << " event " << i;
            }
            if (!c.payload.empty()) {
                EXPECT_EQ(events[0].payload, c.payload) << c.what;
            }
        }
    }
    // An over-long packet does not take the next one with it.
    const auto events = Feed("$" + std::string(200, 'a') + "#00$g#67");
    // The 200 bytes over the limit give one Bad event in total, not one for each excess byte or
    // chunk.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].kind, Kind::Packet);
}

TEST(GdbPackets, FramingEscapesAndChecksums) {
    EXPECT_EQ(emu::gdb::Frame("OK"), "$OK#9a");
    EXPECT_EQ(emu::gdb::Frame(""), "$#00");
    // The explicit length 9 fixes what must survive the round trip: the four bytes with a meaning
    // in the protocol (#, $, } and *), each between plain letters.
    const std::string binary = std::string("a#b$c}d*e", 9);
    const std::string framed = emu::gdb::Frame(binary);
    // An escaped byte becomes } followed by the byte xor 0x20: # (23) turns into 03, $ (24) into
    // 04, } (7d) into ] (5d) and * (2a) into 0a. The literal is split after each hex escape
    // because "\x03b" would be read as the single byte 3b.
    EXPECT_EQ(framed.substr(0, framed.size() - 3),
              "$a}\x03"
              "b}\x04"
              "c}]d}\x0a"
              "e");
    EXPECT_EQ(framed.substr(framed.size() - 3, 1), "#");
    const auto events = Feed(framed);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Kind::Packet);
    // The reader hands over the payload still escaped, so Unescape is a separate step after the
    // checksum has been accepted.
    EXPECT_EQ(emu::gdb::Unescape(events[0].payload), binary);
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(emu::gdb::FromHex("00ff7A", bytes));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x00, 0xff, 0x7a}));
    // Three digits do not make whole bytes, and zz has the right length but no hex digits; both
    // must fail.
    EXPECT_FALSE(emu::gdb::FromHex("abc", bytes));
    EXPECT_FALSE(emu::gdb::FromHex("zz", bytes));
    uint32_t v = 0;
    EXPECT_TRUE(emu::gdb::ParseHex32("c7c094c", v));
    EXPECT_EQ(v, 0x0c7c094cu);
    // Nine digits do not fit in 32 bits and must fail instead of being cut short. The empty string
    // and a minus sign, which strtoul would accept, fail as well.
    EXPECT_FALSE(emu::gdb::ParseHex32("123456789", v));
    EXPECT_FALSE(emu::gdb::ParseHex32("", v));
    EXPECT_FALSE(emu::gdb::ParseHex32("-1", v));
}

// Memory at 0x1000 up (0x1000 bytes unless told otherwise); registers in an array.
class FakeTarget final : public emu::gdb::Target {
   public:
    // The 0xee fill makes untouched bytes recognisable, both in replies that read past written
    // data and in the check that a refused packet changed nothing.
    explicit FakeTarget(size_t size = 0x1000) : memory(size, 0xee) {}
    // The map accepts any number and yields 0 for a register not set before, so refusing a wrong
    // register number is up to the session.
    uint32_t reg(int n) override { return regs[n]; }
    void set_reg(int n, uint32_t value) override { regs[n] = value; }
    bool read_memory(uint32_t addr, uint32_t len, std::vector<uint8_t>& out) override {
        // The sum is taken in 64 bits because 0xffffffff + 2 would wrap to 1 in 32 bits and pass.
        // Checking the lower bound first keeps addr - 0x1000 below from going negative.
        if (addr < 0x1000 || static_cast<uint64_t>(addr) + len > 0x1000 + memory.size())
            return false;
        out.assign(memory.begin() + (addr - 0x1000), memory.begin() + (addr - 0x1000 + len));
        return true;
    }
    bool write_memory(uint32_t addr, const std::vector<uint8_t>& data) override {
        if (addr < 0x1000 || static_cast<uint64_t>(addr) + data.size() > 0x1000 + memory.size())
            return false;
        std::copy(data.begin(), data.end(), memory.begin() + (addr - 0x1000));
        return true;
    }
    // An address has one entry however often it is added, and a single removal clears it. The
    // session therefore has to track software and hardware breakpoints at the same address itself.
    bool add_breakpoint(uint32_t addr) override { return breakpoints[addr] = true; }
    void remove_breakpoint(uint32_t addr) override { breakpoints.erase(addr); }
    bool add_watchpoint(uint32_t addr, uint32_t, emu::WatchKind) override {
        // Watchpoints are counted per address, ignoring length and kind, so a missing or doubled
        // removal leaves a count other than 0.
        ++watches[addr];
        return true;
    }
    void remove_watchpoint(uint32_t addr, uint32_t, emu::WatchKind) override { --watches[addr]; }
    bool monitor(const std::string& command, std::string& out) override {
        if (command != "stats")
            return false;
        out = "counters\n";
        return true;
    }

    std::map<int, uint32_t> regs;
    std::vector<uint8_t> memory;
    std::map<uint32_t, bool> breakpoints;
    std::map<uint32_t, int> watches;
};

std::string One(emu::gdb::Session& s, const std::string& packet) {
    const auto r = s.handle(packet);
    return r.replies.empty() ? "<none>" : r.replies.back();
}

// Every hostile packet gets an error or the empty reply; none changes the target.
TEST(GdbSession, HostilePacketsGetACleanError) {
    // In this table E01 answers a packet that cannot be parsed, E02 a length that is too long,
    // wraps or disagrees with the data, and E03 memory the target refuses. The 136 digits of the
    // bad G are the right length for 17 registers, so just the digits are wrong.
    const struct {
        const char* what;
        std::string packet;
        std::string reply;
    } kCases[] = {
        {"m without length", "m1000", "E01"},
        {"m with junk", "mzz,4", "E01"},
        {"m address over 32 bits", "m100000000,4", "E01"},
        {"m wild address", "mfffff000,10", "E03"},
        {"m past the end of memory", "m1ff0,20", "E03"},
        {"m wrapping the address space", "mffffffff,2", "E02"},
        {"m longer than a packet", "m1000,ffffffff", "E02"},
        {"M length not the data's", "M1000,4:1122", "E02"},
        {"M odd hex", "M1000,1:123", "E01"},
        {"M not hex", "M1000,1:zz", "E01"},
        {"M without data", "M1000,4", "E01"},
        {"M wild address", "Mfffff000,1:00", "E03"},
        {"X length not the data's", "X1000,8:abc", "E02"},
        {"G too short", "G0011", "E01"},
        {"G not hex", "G" + std::string(136, 'x'), "E01"},
        {"p junk", "pxyz", "E01"},
        {"p no such register", "p1a", "E00"},
        {"P without value", "P1", "E01"},
        {"P short value", "P1=12", "E01"},
        {"P no such register", "P20=00000000", "E01"},
        {"Z without kind", "Z0,1000", "E01"},
        {"Z0 bad kind", "Z0,1000,7", "E01"},
        {"Z2 zero length", "Z2,1000,0", "E01"},
        {"Z2 wrapping", "Z2,ffffffff,4", "E01"},
        {"Z of an unknown type", "Z9,1000,4", ""},
        {"qRcmd not hex", "qRcmd,zz", "E01"},
        {"qXfer of another annex", "qXfer:features:read:other.xml:0,100", "E00"},
        {"qXfer without range", "qXfer:features:read:target.xml:", "E01"},
        {"vCont with a bad action", "vCont;x", "E01"},
        {"c at junk", "cxyz", "E01"},
        {"unknown packet", "Ablah", ""},
        {"unknown query", "qNothing", ""},
    };
    for (const auto& c : kCases) {
        // A new target and session for each case keep a change made by one packet from showing up
        // in the next. Register 1 gets a known value because the malformed P packets name it.
        FakeTarget t;
        t.regs[1] = 0x11111111;
        emu::gdb::Session s(t);
        const auto r = s.handle(c.packet);
        ASSERT_EQ(r.replies.size(), 1u) << c.what;
        EXPECT_EQ(r.replies[0], c.reply) << c.what;
        EXPECT_EQ(r.action, emu::gdb::Session::Action::None) << c.what;
        EXPECT_EQ(t.memory, std::vector<uint8_t>(0x1000, 0xee)) << c.what;
        EXPECT_EQ(t.regs[1], 0x11111111u) << c.what;
        EXPECT_TRUE(t.breakpoints.empty()) << c.what;
    }
}

TEST(GdbSession, RegistersMemoryAndPoints) {
    FakeTarget t;
    for (int i = 0; i < 16; ++i) t.regs[i] = 0x01020300u + static_cast<uint32_t>(i);
    t.regs[emu::gdb::kCpsrRegnum] = 0x600000d3;
    emu::gdb::Session s(t);
    const std::string g = One(s, "g");
    // The reply holds r0 to r15 and then cpsr, 8 digits each, so cpsr starts at digit 16 * 8 =
    // 128. Values are in target byte order: 0x01020300 is sent as 00030201.
    ASSERT_EQ(g.size(), 17u * 8);
    EXPECT_EQ(g.substr(0, 16), "0003020101030201");
    EXPECT_EQ(g.substr(128), "d3000060");
    // Single registers go by gdb's number, where cpsr is 0x19 = 25, although it is the 17th value
    // in the g reply.
    EXPECT_EQ(One(s, "p19"), "d3000060");
    // The value is little-endian too: 00100000 is 0x1000. Writing the saved g reply back then
    // restores the pc to 0x0102030f.
    EXPECT_EQ(One(s, "Pf=00100000"), "OK");
    EXPECT_EQ(t.regs[15], 0x1000u);
    EXPECT_EQ(One(s, "G" + g), "OK");
    EXPECT_EQ(t.regs[15], 0x0102030fu);

    EXPECT_EQ(One(s, "M1000,4:deadbeef"), "OK");
    // Memory goes in address order without swapping; the fifth byte is still the fill.
    EXPECT_EQ(One(s, "m1000,5"), "deadbeefee");
    // The length counts bytes after unescaping: the four sent here decode to the three bytes 61 23
    // 62.
    EXPECT_EQ(One(s,
                  "X1004,3:a}\x03"
                  "b"),
              "OK");
    EXPECT_EQ(One(s, "m1004,3"), "612362");
    // gdb sends an empty X to find out whether binary writes are supported, so zero length must
    // succeed.
    EXPECT_EQ(One(s, "X1000,0:"), "OK");

    EXPECT_EQ(One(s, "Z0,1000,4"), "OK");
    // This sets a second point at an address that already has one. Removing the software one must
    // leave the target's breakpoint in place until the hardware one goes too.
    EXPECT_EQ(One(s, "Z1,1000,2"), "OK");
    EXPECT_EQ(One(s, "z0,1000,4"), "OK");
    EXPECT_TRUE(t.breakpoints.count(0x1000)) << "the hardware one is still set";
    EXPECT_EQ(s.stop_reply({emu::gdb::Stop::Kind::Breakpoint, 5, 0x1000, {}}), "T05hwbreak:;");
    EXPECT_EQ(One(s, "Z0,1000,4"), "OK");
    // With both kinds set at the address, the stop is reported as a software breakpoint.
    EXPECT_EQ(s.stop_reply({emu::gdb::Stop::Kind::Breakpoint, 5, 0x1000, {}}), "T05swbreak:;");
    EXPECT_EQ(One(s, "Z2,1800,4"), "OK");
    EXPECT_EQ(One(s, "Z3,1800,4"), "OK");
    EXPECT_EQ(One(s, "?"), "T05swbreak:;");
    // Both watchpoints at 0x1800 have to be removed one by one to bring the count from 2 back to
    // 0.
    s.clear_points();
    EXPECT_TRUE(t.breakpoints.empty());
    EXPECT_EQ(t.watches[0x1800], 0);
}

// gdb reads PacketSize / 2 bytes per m packet: exactly that much is served, one byte more is not.
TEST(GdbSession, ServesTheMemoryReadsThePacketSizeItAnnouncesAllows) {
    // The default 0x1000 bytes would be too small: with PacketSize 0x4000 the largest read is
    // 0x2000 bytes.
    FakeTarget t(0x10000);
    for (size_t i = 0; i < t.memory.size(); ++i) t.memory[i] = static_cast<uint8_t>(i * 7);
    emu::gdb::Session s(t);
    const std::string supported = One(s, "qSupported");
    const size_t at = supported.find("PacketSize=");
    ASSERT_NE(at, std::string::npos) << supported;
    // The 11 skips "PacketSize=", and stoul stops at the first character that is not a hex digit.
    const uint32_t packet =
        static_cast<uint32_t>(std::stoul(supported.substr(at + 11), nullptr, 16));
    const uint32_t most = packet / 2;
    char request[32];
    std::snprintf(request, sizeof request, "m1001,%x", most);
    const std::string reply = One(s, request);
    ASSERT_EQ(reply.size(), 2u * most) << reply.substr(0, 16);
    EXPECT_EQ(reply, emu::gdb::ToHex(t.memory.data() + 1, most));
    std::snprintf(request, sizeof request, "m1001,%x", most + 1);
    // The range 0x1001 to 0x3001 still lies inside the fake memory, so it is the length limit that
    // answers, not the target.
    EXPECT_EQ(One(s, request), "E02");
}

TEST(GdbSession, StopRepliesNameTheReason) {
    FakeTarget t;
    emu::gdb::Session s(t);
    using Stop = emu::gdb::Stop;
    // The signal number is sent as two hex digits, so 11 becomes 0b, while a watch address has no
    // leading zeros.
    const struct {
        Stop stop;
        const char* reply;
    } kCases[] = {
        {{Stop::Kind::Trap, 5, 0, {}}, "T05"},
        {{Stop::Kind::Interrupt, 2, 0, {}}, "T02"},
        {{Stop::Kind::Fault, 4, 0, {}}, "T04"},
        {{Stop::Kind::Fault, 11, 0, {}}, "T0b"},
        {{Stop::Kind::Watchpoint, 5, 0, {0xc100000, emu::WatchKind::Write}}, "T05watch:c100000;"},
        {{Stop::Kind::Watchpoint, 5, 0, {0x10, emu::WatchKind::Read}}, "T05rwatch:10;"},
        {{Stop::Kind::Watchpoint, 5, 0, {0x20, emu::WatchKind::Access}}, "T05awatch:20;"},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(s.stop_reply(c.stop), c.reply);
        // stop_reply also records the stop, and ? repeats the latest one.
        EXPECT_EQ(One(s, "?"), c.reply);
    }
}

TEST(GdbSession, QueriesResumesAndMonitor) {
    FakeTarget t;
    emu::gdb::Session s(t);
    const std::string supported = One(s, "qSupported:multiprocess+;swbreak+");
    for (const char* feature :
         {"PacketSize=4000", "qXfer:features:read+", "swbreak+", "hwbreak+", "vContSupported+"})
        EXPECT_NE(supported.find(feature), std::string::npos) << feature;
    // The target description read in small pieces is the whole document.
    std::string xml;
    // The length 64 in the request is hex for the 100 bytes the offset advances by. A full piece
    // is 101 characters, as it starts with m for more to come or l for the last one.
    for (uint32_t offset = 0;; offset += 100) {
        char packet[64];
        std::snprintf(packet, sizeof packet, "qXfer:features:read:target.xml:%x,64", offset);
        const std::string part = One(s, packet);
        ASSERT_FALSE(part.empty());
        xml += part.substr(1, 100);
        if (part[0] == 'l')
            break;
        ASSERT_EQ(part[0], 'm');
        ASSERT_EQ(part.size(), 101u);
    }
    EXPECT_EQ(xml, emu::gdb::TargetXml());
    EXPECT_NE(xml.find("<reg name=\"cpsr\" bitsize=\"32\" regnum=\"25\"/>"), std::string::npos);

    using Action = emu::gdb::Session::Action;
    // In vCont;s:1;c the step for thread 1 comes before the default continue and decides the
    // action. The signal in C05 and S05 does not change the kind of resume.
    const struct {
        const char* packet;
        Action action;
    } kResumes[] = {
        {"c", Action::Continue},       {"s", Action::Step},           {"C05", Action::Continue},
        {"vCont;c", Action::Continue}, {"vCont;s:1;c", Action::Step}, {"vCont;S05:1", Action::Step},
        {"D", Action::Detach},         {"k", Action::Kill},
    };
    for (const auto& r : kResumes) EXPECT_EQ(s.handle(r.packet).action, r.action) << r.packet;
    EXPECT_EQ(One(s, "vCont?"), "vCont;c;C;s;S");
    // An address after c is a plain hex number, not in target byte order like a P value, and it is
    // written to the pc before resuming.
    EXPECT_EQ(s.handle("c1234").action, Action::Continue);
    EXPECT_EQ(t.regs[15], 0x1234u);

    const auto stats = s.handle("qRcmd," + emu::gdb::ToHex("stats"));
    // Output comes first as O plus hex text, then the final OK. An unknown command gets two
    // replies as well, so the user sees a message instead of a bare error.
    ASSERT_EQ(stats.replies.size(), 2u);
    EXPECT_EQ(stats.replies[0], "O" + emu::gdb::ToHex("counters\n"));
    EXPECT_EQ(stats.replies[1], "OK");
    const auto unknown = s.handle("qRcmd," + emu::gdb::ToHex("frobnicate"));
    ASSERT_EQ(unknown.replies.size(), 2u);
    EXPECT_NE(unknown.replies[0].find(emu::gdb::ToHex("unknown monitor command")),
              std::string::npos);
}

}  // namespace

namespace {

TEST(GdbOptions, AddressesAndTheHoldOption) {
    // An empty host means the loopback address, port 0 is accepted, and the brackets around an
    // IPv6 host are removed. Host and port in the failing rows are not compared.
    const struct {
        const char* spec;
        bool ok;
        const char* host;
        uint16_t port;
    } kCases[] = {
        {"tcp::1234", true, "127.0.0.1", 1234},
        {"tcp:127.0.0.1:0", true, "127.0.0.1", 0},
        {"tcp:0.0.0.0:5000", true, "0.0.0.0", 5000},
        {"tcp:[::1]:99", true, "::1", 99},
        {"tcp:localhost:65535", true, "localhost", 65535},
        {"tcp:1234", false, "", 0},
        {"udp::1234", false, "", 0},
        {"tcp::", false, "", 0},
        {"tcp::65536", false, "", 0},
        {"tcp::12a", false, "", 0},
        {"tcp::-1", false, "", 0},
        {"::1234", false, "", 0},
    };
    for (const auto& c : kCases) {
        std::string host;
        // No row expects 7, so a parser that reports success without setting the port is noticed.
        uint16_t port = 7;
        EXPECT_EQ(emu::ParseGdbAddress(c.spec, host, port), c.ok) << c.spec;
        if (c.ok) {
            EXPECT_EQ(host, c.host) << c.spec;
            EXPECT_EQ(port, c.port) << c.spec;
        }
    }
    // -s stands for port 1234 on loopback. -S alone is an error because it needs -s or -gdb beside
    // it; hold and port are not compared in failing rows.
    const struct {
        std::vector<std::string> args;
        bool ok;
        bool hold;
        uint16_t port;
    } kLines[] = {
        {{"-s"}, true, false, 1234},
        {{"-s", "-S"}, true, true, 1234},
        {{"-S", "-gdb", "tcp::4321"}, true, true, 4321},
        {{"-S"}, false, true, 0},
        {{"-gdb"}, false, false, 0},
        {{"-gdb", "tcp:nowhere"}, false, false, 0},
    };
    for (const auto& l : kLines) {
        emu::Options o;
        std::string error;
        EXPECT_EQ(emu::ParseOptions(l.args, o, error), l.ok) << l.args[0] << " " << error;
        if (l.ok) {
            EXPECT_TRUE(o.gdb);
            EXPECT_EQ(o.gdb_hold, l.hold);
            EXPECT_EQ(o.gdb_host, "127.0.0.1");
            EXPECT_EQ(o.gdb_port, l.port);
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
    // The trailing space keeps "-s " from matching the start of a longer option such as -serial.
    for (const char* option : {"-gdb tcp:HOST:PORT", "-s ", "-S "})
        EXPECT_NE(emu::HelpText().find(option), std::string::npos) << option;
}

}  // namespace
