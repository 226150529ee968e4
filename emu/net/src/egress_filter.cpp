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

uint16_t Be16(const sim::Frame& f, size_t at) {
    return static_cast<uint16_t>(f[at] << 8 | f[at + 1]);
}

uint32_t Be32(const sim::Frame& f, size_t at) {
    return static_cast<uint32_t>(f[at]) << 24 | static_cast<uint32_t>(f[at + 1]) << 16 |
           static_cast<uint32_t>(f[at + 2]) << 8 | f[at + 3];
}

}  // namespace

Egress CheckEgress(const sim::Frame& frame, uint32_t host_ip) {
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
    if (frame.size() < kEtherHeader + kIpHeaderMin) {
        return Egress::kRunt;
    }
    const uint8_t version_ihl = frame[kEtherHeader];
    if ((version_ihl >> 4) != 4 || (version_ihl & 0x0f) < 5) {
        return Egress::kBadHeader;
    }
    return Be32(frame, kIpDestination) == host_ip ? Egress::kPass : Egress::kOtherTarget;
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
    }
    return "?";
}

}  // namespace emu::net
