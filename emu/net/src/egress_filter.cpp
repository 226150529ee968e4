/*
 * Judges one Ethernet frame from its raw bytes and returns the first reason to refuse it, or
 * kPass. CheckEgress settles ARP itself by the target address, while IPv4 for the right host goes
 * on to CheckAnswer for fragmentation, protocol and source port. No state is kept between frames.
 * The order of the checks matters, because Be16 and Be32 read without bounds checks and rely on
 * the length tests before them.
 */
#include "emu/net/egress_filter.h"

namespace emu::net {
namespace {

constexpr size_t kEtherHeader = 14;
constexpr size_t kArpPacket = 28;
constexpr size_t kIpHeaderMin = 20;
constexpr uint16_t kTypeArp = 0x0806;
constexpr uint16_t kTypeIpv4 = 0x0800;
constexpr size_t kArpTargetIp = kEtherHeader + 24;
constexpr size_t kIpDestination = kEtherHeader + 16;
constexpr uint8_t kProtocolTcp = 6;
constexpr uint8_t kProtocolUdp = 17;

uint16_t Be16(const Frame& f, size_t at) {
    return static_cast<uint16_t>(f[at] << 8 | f[at + 1]);
}

uint32_t Be32(const Frame& f, size_t at) {
    return static_cast<uint32_t>(f[at]) << 24 | static_cast<uint32_t>(f[at + 1]) << 16 |
           static_cast<uint32_t>(f[at + 2]) << 8 | f[at + 3];
}

bool Listed(const std::vector<uint16_t>& ports, uint16_t port) {
    for (uint16_t p : ports) {
        if (p == port) {
            return true;
        }
    }
    return false;
}

// IPv4 for the virtual host: only from a forwarded port, unfragmented.
Egress CheckAnswer(const Frame& frame, const EgressRules& rules) {
    // The low nibble counts 32-bit words: 0x45 gives 5 * 4 = 20 bytes, so the source port is at
    // offset 34.
    const size_t ihl = (frame[kEtherHeader] & 0x0f) * 4u;
    const uint16_t fragment = Be16(frame, kEtherHeader + 6);
    // The mask leaves out 0x4000, so a frame with only don't-fragment set goes on. A later
    // fragment holds payload where the ports would be, hence this test before the port is read.
    if ((fragment & 0x3fff) != 0) {  // more fragments, or an offset
        return Egress::kNotAnswer;
    }
    // IPv4 options can push the ports beyond the length CheckEgress tested; the 4 covers both
    // ports.
    if (frame.size() < kEtherHeader + ihl + 4) {
        return Egress::kRunt;
    }
    const uint8_t protocol = frame[kEtherHeader + 9];
    const uint16_t source_port = Be16(frame, kEtherHeader + ihl);
    if (protocol == kProtocolUdp && Listed(rules.udp_ports, source_port)) {
        return Egress::kPass;
    }
    if (protocol == kProtocolTcp && Listed(rules.tcp_ports, source_port)) {
        return Egress::kPass;
    }
    return Egress::kNotAnswer;
}

}  // namespace

Egress CheckEgress(const Frame& frame, const EgressRules& rules) {
    const uint32_t host_ip = rules.host_ip;
    if (frame.size() < kEtherHeader) {
        return Egress::kRunt;
    }
    const uint16_t type = Be16(frame, 12);
    if (type == kTypeArp) {
        if (frame.size() < kEtherHeader + kArpPacket) {
            return Egress::kRunt;
        }
        return Be32(frame, kArpTargetIp) == host_ip ? Egress::kPass : Egress::kOtherTarget;
    }
    if (type != kTypeIpv4) {
        return Egress::kNotAllowed;
    }
    // Must precede the reads of the version byte at 14 and the destination at 30 to 33.
    if (frame.size() < kEtherHeader + kIpHeaderMin) {
        return Egress::kRunt;
    }
    const uint8_t version_ihl = frame[kEtherHeader];
    if ((version_ihl >> 4) != 4 || (version_ihl & 0x0f) < 5) {
        return Egress::kBadHeader;
    }
    if (Be32(frame, kIpDestination) != host_ip) {
        return Egress::kOtherTarget;
    }
    return CheckAnswer(frame, rules);
}

const char* EgressName(Egress verdict) {
    switch (verdict) {
        case Egress::kPass:
            return "pass";
        case Egress::kRunt:
            return "runt";
        case Egress::kNotAllowed:
            return "not ARP or IPv4";
        case Egress::kOtherTarget:
            return "not for the virtual host";
        case Egress::kBadHeader:
            return "bad IPv4 header";
        case Egress::kNotAnswer:
            return "not an answer from a forwarded port";
    }
    return "?";
}

}  // namespace emu::net
