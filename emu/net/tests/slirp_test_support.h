// What the user-mode network's tests share: a UDP socket on loopback (the host side of a
// forward), slirp's own MAC, and the board's ARP request.
#pragma once
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "cli_support.h"
#include "wire.h"

namespace emu::net {

const wire::Mac kSlirpMac{0x52, 0x55, 0xc0, 0xa8, 0x10, 0x01};
const wire::Mac kZeroMac{};

class UdpSocket {
   public:
    UdpSocket() : fd_(socket(AF_INET, SOCK_DGRAM, 0)), port_(korax_system::BindLoopback(fd_)) {}
    ~UdpSocket() { close(fd_); }
    uint16_t port() const { return port_; }
    void send_to(uint16_t port, const std::string& text) {
        const sockaddr_in sa = korax_system::LoopbackAddress(port);
        sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    }
    // One datagram within `ms`, with the port it came from; "" on time-out.
    std::string receive(int ms, uint16_t* from_port) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, ms) != 1) {
            return "";
        }
        char buf[2048];
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        const ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&sa), &len);
        *from_port = ntohs(sa.sin_port);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
    }

   private:
    int fd_;
    uint16_t port_;
};

inline wire::Bytes BoardArpRequest(uint32_t target) {
    return wire::Arp(1, wire::kBoardMac, wire::kBoardIp, kZeroMac, target, wire::kBroadcast);
}

}  // namespace emu::net
