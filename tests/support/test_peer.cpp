/*
 * Builds and decodes Ethernet, ARP, IPv4, ICMP, UDP and TFTP bytes, and drives the monitor's
 * network code with them. The builders nest: a Peer wraps a TFTP message in UDP, IPv4 and Ethernet
 * headers, and option structs let a test make chosen fields wrong. NetRig hands a frame to the
 * simulated NIC, runs NetSever through HostBoard, and gathers what the board transmits in a
 * listener. Take parses the gathered frames and empties the list, so each answer is seen once.
 */
#include "test_peer.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "main.h"
#include "ne2000.h"
#include "tftp.h"

namespace korax_test {

// Adds big-endian 16-bit words, folds the carries back in and inverts: 45 00 00 1c sums to 0x451c
// and gives 0xbae3. An odd last byte counts as the high half of a word. `initial` brings in words
// summed elsewhere, such as a pseudo header. Over data that already holds its correct checksum the
// result is 0, which is how the parsers verify it.
uint16_t InternetChecksum(const uint8_t* data, size_t len, uint32_t initial) {
    uint64_t sum = initial;
    for (size_t i = 0; i + 1 < len; i += 2)
        sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
    if (len & 1)
        sum += static_cast<uint32_t>(data[len - 1]) << 8;
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<uint16_t>(~sum & 0xffff);
}

// at() throws when the field lies outside the buffer, so builders size the header before they fill
// it.
void PutBe16(Bytes& b, size_t at, uint16_t v) {
    b.at(at) = static_cast<uint8_t>(v >> 8);
    b.at(at + 1) = static_cast<uint8_t>(v);
}
void PutBe32(Bytes& b, size_t at, uint32_t v) {
    PutBe16(b, at, static_cast<uint16_t>(v >> 16));
    PutBe16(b, at + 2, static_cast<uint16_t>(v));
}
uint16_t Be16(const Bytes& b, size_t at) {
    return static_cast<uint16_t>(b.at(at) << 8 | b.at(at + 1));
}
uint32_t Be32(const Bytes& b, size_t at) {
    return static_cast<uint32_t>(Be16(b, at)) << 16 | Be16(b, at + 2);
}

static void Append(Bytes& to, const Bytes& more) {
    to.insert(to.end(), more.begin(), more.end());
}

// Destination, source and type take 6 + 6 + 2 = 14 bytes. Nothing pads a short frame: an ARP
// payload of 28 bytes gives 42, the least Parse accepts for ARP.
Bytes EthFrame(const Mac& dst, const Mac& src, uint16_t type, const Bytes& payload) {
    Bytes f;
    f.reserve(14 + payload.size());
    f.resize(14);
    std::copy(dst.begin(), dst.end(), f.begin());
    std::copy(src.begin(), src.end(), f.begin() + 6);
    PutBe16(f, 12, type);
    Append(f, payload);
    return f;
}

Bytes ArpPayload(uint16_t op, const Mac& sha, uint32_t spa, const Mac& tha, uint32_t tpa) {
    Bytes a(28);
    // Hardware type 1 is Ethernet and protocol 0x0800 IPv4, with address lengths 6 and 4. These
    // fix the offsets below: 8 + 6 = 14, 14 + 4 = 18, 18 + 6 = 24.
    PutBe16(a, 0, 1);
    PutBe16(a, 2, 0x0800);
    a[4] = 6;
    a[5] = 4;
    PutBe16(a, 6, op);
    std::copy(sha.begin(), sha.end(), a.begin() + 8);
    PutBe32(a, 14, spa);
    std::copy(tha.begin(), tha.end(), a.begin() + 18);
    PutBe32(a, 24, tpa);
    return a;
}

Bytes Ipv4Packet(uint32_t src, uint32_t dst, uint8_t proto, const Bytes& payload,
                 const IpOptions& opt) {
    // The header length field counts 4-byte units, so options should come in multiples of four: 4
    // option bytes give 24 and a field of 6, while 3 would give 23 and a field of 5.
    const size_t hlen = 20 + opt.options.size();
    Bytes p;
    p.reserve(hlen + payload.size());
    p.resize(hlen);
    const uint8_t ihl = opt.ihl ? *opt.ihl : static_cast<uint8_t>(hlen / 4);
    p[0] = static_cast<uint8_t>(opt.version << 4 | (ihl & 0x0f));
    PutBe16(p, 2, opt.total_len ? *opt.total_len : static_cast<uint16_t>(hlen + payload.size()));
    PutBe16(p, 4, opt.ident);
    p[8] = opt.ttl;
    p[9] = proto;
    PutBe32(p, 12, src);
    PutBe32(p, 16, dst);
    std::copy(opt.options.begin(), opt.options.end(), p.begin() + 20);
    // The checksum covers the header length the packet claims, as a receiver sums it.
    const size_t sum_len = std::min<size_t>(static_cast<size_t>(ihl & 0x0f) * 4, hlen);
    // The checksum field is still zero here, as the sum requires. A claimed length beyond the real
    // header is cut to it: a field of 15 claims 60 bytes, but a plain header has 20 to sum.
    uint16_t check = InternetChecksum(p.data(), sum_len);
    if (opt.corrupt_checksum)
        check ^= 0x0100;
    PutBe16(p, 10, check);
    Append(p, payload);
    return p;
}

Bytes IcmpEcho(uint8_t type, uint16_t id, uint16_t seq, const Bytes& data, bool corrupt) {
    Bytes m;
    m.reserve(8 + data.size());
    m.resize(8);
    m[0] = type;
    PutBe16(m, 4, id);
    PutBe16(m, 6, seq);
    Append(m, data);
    // Covers header and data, with the checksum field still zero. The code byte stays 0, as echo
    // messages have it.
    uint16_t check = InternetChecksum(m.data(), m.size());
    if (corrupt)
        check ^= 0x0001;
    PutBe16(m, 2, check);
    return m;
}

Bytes UdpDatagram(uint32_t src, uint32_t dst, uint16_t sport, uint16_t dport, const Bytes& data,
                  const UdpOptions& opt) {
    Bytes u;
    u.reserve(8 + data.size());
    u.resize(8);
    PutBe16(u, 0, sport);
    PutBe16(u, 2, dport);
    // An override changes only the length field; the pseudo header below still uses the real size.
    PutBe16(u, 4, opt.length ? *opt.length : static_cast<uint16_t>(8 + data.size()));
    Append(u, data);
    if (opt.checksum) {
        // Pseudo header over the bytes actually carried, as the IP layer delivers them: its
        // 16-bit words added up front.
        const uint32_t pseudo = (src >> 16) + (src & 0xffff) + (dst >> 16) + (dst & 0xffff) + 17 +
                                static_cast<uint16_t>(u.size());
        uint16_t check = InternetChecksum(u.data(), u.size(), pseudo);
        // A zero field means that the sender made no checksum, so a computed 0 goes out as 0xffff,
        // which is equal in one's complement. With opt.checksum off the field keeps its 0.
        if (check == 0)
            check = 0xffff;
        if (opt.corrupt_checksum)
            check ^= 0x0040;
        PutBe16(u, 6, check);
    }
    return u;
}

Bytes TftpWrq(const std::string& name, const std::string& mode) {
    Bytes t;
    // The 4 covers the opcode and the two NULs that end the strings.
    t.reserve(4 + name.size() + mode.size());
    t.resize(2);
    PutBe16(t, 0, 2);
    t.insert(t.end(), name.begin(), name.end());
    t.push_back(0);
    t.insert(t.end(), mode.begin(), mode.end());
    t.push_back(0);
    return t;
}

// Opcode 3. In standard TFTP a block of fewer than 512 data bytes, even an empty one, ends the
// transfer.
Bytes TftpData(uint16_t block, const Bytes& data) {
    Bytes t;
    t.reserve(4 + data.size());
    t.resize(4);
    PutBe16(t, 0, 3);
    PutBe16(t, 2, block);
    Append(t, data);
    return t;
}

Bytes TftpAck(uint16_t block) {
    Bytes t(4);
    PutBe16(t, 0, 4);
    PutBe16(t, 2, block);
    return t;
}

static void ParseUdp(ParsedFrame& p, const Bytes& f, size_t at, size_t ip_end) {
    if (ip_end < at + 8)
        return;
    p.udp = true;
    p.udp_sport = Be16(f, at);
    p.udp_dport = Be16(f, at + 2);
    p.udp_len = Be16(f, at + 4);
    p.udp_check = Be16(f, at + 6);
    // A length field larger than what arrived is cut to the bytes present, so the copies below
    // stay inside the frame.
    const size_t end = std::min<size_t>(at + p.udp_len, ip_end);
    if (p.udp_len >= 8)
        p.udp_data.assign(f.begin() + static_cast<long>(at + 8),
                          f.begin() + static_cast<long>(end));
    // The pseudo header is 12 bytes, an even number, so the datagram's words keep their alignment
    // in the sum. A checksum field of 0 is reported as not ok, though UDP allows it.
    Bytes ph(12);
    PutBe32(ph, 0, p.ip_src);
    PutBe32(ph, 4, p.ip_dst);
    ph[9] = 17;
    PutBe16(ph, 10, p.udp_len);
    Append(ph, Bytes(f.begin() + static_cast<long>(at), f.begin() + static_cast<long>(end)));
    p.udp_checksum_ok = p.udp_check != 0 && InternetChecksum(ph.data(), ph.size()) == 0;
    const Bytes& d = p.udp_data;
    // Filled from the payload whatever the ports are. An acknowledgement is just 4 bytes, so it
    // sets opcode and block and leaves tftp_data empty.
    if (d.size() >= 2)
        p.tftp_op = static_cast<uint16_t>(d[0] << 8 | d[1]);
    if (d.size() >= 4) {
        p.tftp_block = static_cast<uint16_t>(d[2] << 8 | d[3]);
        p.tftp_data.assign(d.begin() + 4, d.end());
    }
}

// Decodes as far as the frame's length allows. The flags arp, ip, icmp and udp tell which groups
// of fields were filled; the others keep their defaults. Wrong checksums are recorded, not
// rejected, so a test can still look at the rest.
ParsedFrame Parse(const Bytes& f) {
    ParsedFrame p;
    p.raw = f;
    if (f.size() < 14)
        return p;
    std::copy(f.begin(), f.begin() + 6, p.dst.begin());
    std::copy(f.begin() + 6, f.begin() + 12, p.src.begin());
    p.type = Be16(f, 12);
    if (p.type == 0x0806 && f.size() >= 42) {
        p.arp = true;
        p.arp_hrd = Be16(f, 14);
        p.arp_pro = Be16(f, 16);
        p.arp_hln = f[18];
        p.arp_pln = f[19];
        p.arp_op = Be16(f, 20);
        std::copy(f.begin() + 22, f.begin() + 28, p.arp_sha.begin());
        p.arp_spa = Be32(f, 28);
        std::copy(f.begin() + 32, f.begin() + 38, p.arp_tha.begin());
        p.arp_tpa = Be32(f, 38);
    }
    // 34 is the Ethernet header plus an IPv4 header without options.
    if (p.type == 0x0800 && f.size() >= 34) {
        p.ip = true;
        p.ip_vhl = f[14];
        p.ip_tos = f[15];
        p.ip_total = Be16(f, 16);
        p.ip_ident = Be16(f, 18);
        p.ip_frags = Be16(f, 20);
        p.ip_ttl = f[22];
        p.ip_proto = f[23];
        p.ip_src = Be32(f, 26);
        p.ip_dst = Be32(f, 30);
        const size_t hlen = static_cast<size_t>(p.ip_vhl & 0x0f) * 4;
        p.ip_checksum_ok =
            hlen >= 20 && 14 + hlen <= f.size() && InternetChecksum(f.data() + 14, hlen) == 0;
        // Cuts off Ethernet padding: a ping with 4 data bytes has a total length of 32, so its
        // packet ends at 46 even in a frame padded to 60. Padding would otherwise show up as ICMP
        // data.
        const size_t ip_end = std::min<size_t>(14 + p.ip_total, f.size());
        const size_t at = 14 + hlen;
        if (p.ip_proto == 1 && ip_end >= at + 8) {
            p.icmp = true;
            p.icmp_type = f[at];
            p.icmp_code = f[at + 1];
            p.icmp_id = Be16(f, at + 4);
            p.icmp_seq = Be16(f, at + 6);
            p.icmp_data.assign(f.begin() + static_cast<long>(at + 8),
                               f.begin() + static_cast<long>(ip_end));
            p.icmp_checksum_ok = InternetChecksum(f.data() + at, ip_end - at) == 0;
        }
        if (p.ip_proto == 17)
            ParseUdp(p, f, at, ip_end);
    }
    return p;
}

Bytes Peer::ArpRequest(uint32_t target_ip) const {
    // The target's hardware address is what the request asks for, so it is sent as zeros.
    return EthFrame(kBroadcast, mac, 0x0806, ArpPayload(1, mac, ip, Mac{}, target_ip));
}

Bytes Peer::ArpReply(const Mac& to_mac, uint32_t to_ip) const {
    return EthFrame(to_mac, mac, 0x0806, ArpPayload(2, mac, ip, to_mac, to_ip));
}

Bytes Peer::Ping(uint16_t id, uint16_t seq, const Bytes& data, const IpOptions& opt) const {
    return EthFrame(kBoardMac, mac, 0x0800,
                    Ipv4Packet(ip, kBoardIp, 1, IcmpEcho(8, id, seq, data), opt));
}

Bytes Peer::ToBoard(uint16_t dport, const Bytes& payload, const UdpOptions& udp,
                    const IpOptions& opt) const {
    // The same two addresses go into the UDP pseudo header and the IP header; if they differed,
    // the UDP checksum would not verify.
    return EthFrame(
        kBoardMac, mac, 0x0800,
        Ipv4Packet(ip, kBoardIp, 17, UdpDatagram(ip, kBoardIp, port, dport, payload, udp), opt));
}

Bytes Peer::Wrq(const std::string& name, const std::string& mode) const {
    return ToBoard(69, TftpWrq(name, mode));
}

Bytes Peer::Data(uint16_t block, const Bytes& data) const {
    // Data goes to port 69 like the request, not to a separate port chosen for the transfer.
    return ToBoard(69, TftpData(block, data));
}

NetRig::NetRig() {
    // Set before NodeInit runs, so frames sent during initialization are gathered too.
    nic().set_tx_listener([this](const sim::Frame& f) { sent_.push_back(f); });
    RunFirmware([] { NodeInit(); });
}

void NetRig::RunFirmware(void (*fn)()) {
    const bool returned = hb_.Run(fn, 0, 60000);
    // A fatal assertion needs a void function and leaves only this one: the constructor and the
    // callers go on after a failure.
    ASSERT_TRUE(returned) << "firmware stopped: " << hb_.halt_reason();
}

void NetRig::ResetOnly() {
    RunFirmware(ResetNic);
}

void NetRig::StartDownload(uint32_t addr) {
    download_addr = addr;
    ResetOnly();
    // Called directly, so Run's deadline and its handling of Halt do not cover it.
    TftpInit();
    download_begin = 1;
    download_end = 0;
}

void NetRig::Deliver(const Bytes& frame) {
    nic().receive(frame);
    Serve();
}

void NetRig::Serve() {
    RunFirmware(NetSever);
}

void NetRig::Idle(double ms) {
    sim::Board& b = hb_.board();
    // Moving the clock does not by itself bring the units up to date; sync does. Fractions work:
    // 0.5 ms is 500,000,000 ps.
    b.clock().advance_to_ps(b.clock().now_ps() + static_cast<uint64_t>(ms * sim::kPsPerMs));
    b.sync();
}

std::vector<ParsedFrame> NetRig::Take() {
    std::vector<ParsedFrame> out;
    for (const Bytes& f : sent_) out.push_back(Parse(f));
    // Emptied before the idle time, so a frame sent during it is kept for the next Take.
    sent_.clear();
    // Let the transmitter finish so that the next answer is not refused as busy.
    Idle(2.0);
    return out;
}

ParsedFrame NetRig::TakeOne() {
    std::vector<ParsedFrame> frames = Take();
    // Not fatal, as this function must return a value: with no frame the caller gets a default
    // ParsedFrame whose flags are unset, with several the first.
    EXPECT_EQ(frames.size(), 1u) << "frames sent";
    if (frames.empty())
        return ParsedFrame{};
    return frames.front();
}

// Shows the board the peer's MAC and IP in an ARP request and takes the answer off the list, so
// that a test's next Take holds only later frames. The count is asserted first because frames[0]
// needs an element.
void NetRig::Introduce(const Peer& peer) {
    Deliver(peer.ArpRequest(kBoardIp));
    std::vector<ParsedFrame> frames = Take();
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_TRUE(frames[0].arp);
}

std::string Hex(const Bytes& b) {
    std::string s;
    char buf[4];
    for (size_t i = 0; i < b.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%02x", b[i]);
        s += buf;
        // Sixteen bytes a line: 18 bytes give one full line and a second with two, ending in a
        // space.
        s += (i % 16 == 15) ? '\n' : ' ';
    }
    return s;
}

}  // namespace korax_test
