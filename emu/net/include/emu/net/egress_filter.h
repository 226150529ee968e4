// The guard between the board and the user-mode network: the board may reach the virtual host
// (ARP for it, IPv4 to it) and nothing else, so no frame of the board is ever carried by the
// host's own network stack to another machine. Slirp carries the board's IPv4 for the virtual
// host to the host's own loopback, so IPv4 passes only as answers: from a board port that a
// forwarding rule reaches (UDP or TCP as the rule says). The board never opens a flow of its
// own to a service on the host.
#pragma once
#include <cstdint>
#include <vector>

#include "emu/net/frame_port.h"

namespace emu::net {

enum class Egress {
    kPass,
    kRunt,         // shorter than its headers
    kNotAllowed,   // neither ARP nor IPv4
    kOtherTarget,  // ARP or IPv4 for an address other than the virtual host
    kBadHeader,    // IPv4 version or header length wrong
    kNotAnswer,    // IPv4 not from a forwarded port of the board, another protocol, a fragment
};

struct EgressRules {
    uint32_t host_ip = 0xc0a81001;  // host order: 192.168.16.1
    std::vector<uint16_t> udp_ports{69};
    std::vector<uint16_t> tcp_ports;
};

Egress CheckEgress(const Frame& frame, const EgressRules& rules);

const char* EgressName(Egress verdict);

}  // namespace emu::net
