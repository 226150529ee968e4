// The guard between the board and the user-mode network: the board may reach the virtual host
// (ARP for it, IPv4 to it) and nothing else, so no frame of the board is ever carried by the
// host's own network stack to another machine.
#pragma once
#include <cstdint>

#include "sim/ne2000.h"

namespace emu::net {

enum class Egress {
    kPass,
    kRunt,         // shorter than its headers
    kNotAllowed,   // neither ARP nor IPv4
    kOtherTarget,  // ARP or IPv4 for an address other than the virtual host
    kBadHeader,    // IPv4 version or header length wrong
};

// `host_ip` in host order (192.168.16.1 is 0xc0a81001).
Egress CheckEgress(const sim::Frame& frame, uint32_t host_ip);

const char* EgressName(Egress verdict);

}  // namespace emu::net
