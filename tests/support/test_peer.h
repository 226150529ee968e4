// A network peer for host tests: builds and parses Ethernet II, ARP, IPv4, ICMP echo, UDP and
// TFTP frames with its own code (big-endian fields, its own RFC 1071 checksum), so that tests
// check what is on the wire rather than the board's stack against itself.
//
// NetRig couples a peer to the monitor on a HostBoard: it captures every frame the controller
// model transmits and feeds frames to it, with one NetSever call per step.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host_board.h"
#include "sim/ne2000.h"

namespace korax_test {

using Bytes = std::vector<uint8_t>;
using Mac = std::array<uint8_t, 6>;

constexpr Mac kBoardMac = {0x12, 0x34, 0x56, 0x78, 0x90, 0xab};
constexpr Mac kBroadcast = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
constexpr uint32_t kBoardIp = 0xc0a81008;  // 192.168.16.8

// RFC 1071: ones'-complement sum of big-endian 16-bit words (odd byte padded with 0 on the
// right), complemented.
uint16_t InternetChecksum(const uint8_t* data, size_t len, uint32_t initial = 0);

void PutBe16(Bytes& b, size_t at, uint16_t v);
void PutBe32(Bytes& b, size_t at, uint32_t v);
uint16_t Be16(const Bytes& b, size_t at);
uint32_t Be32(const Bytes& b, size_t at);

// --- builders -----------------------------------------------------------------------------
Bytes EthFrame(const Mac& dst, const Mac& src, uint16_t type, const Bytes& payload);
Bytes ArpPayload(uint16_t op, const Mac& sha, uint32_t spa, const Mac& tha, uint32_t tpa);

struct IpOptions {
    uint16_t ident = 0x1234;
    uint8_t ttl = 64;
    uint8_t version = 4;
    Bytes options;                      // appended after the 20-byte header (multiple of 4)
    std::optional<uint16_t> total_len;  // overrides the computed total length
    std::optional<uint8_t> ihl;         // overrides the header length nibble (in words)
    bool corrupt_checksum = false;
};
Bytes Ipv4Packet(uint32_t src, uint32_t dst, uint8_t proto, const Bytes& payload,
                 const IpOptions& opt = {});

Bytes IcmpEcho(uint8_t type, uint16_t id, uint16_t seq, const Bytes& data,
               bool corrupt_checksum = false);

struct UdpOptions {
    bool checksum = true;            // false: check field 0
    bool corrupt_checksum = false;   // with checksum: store a wrong value
    std::optional<uint16_t> length;  // overrides the UDP length field (checksum follows it)
};
Bytes UdpDatagram(uint32_t src, uint32_t dst, uint16_t sport, uint16_t dport, const Bytes& data,
                  const UdpOptions& opt = {});

Bytes TftpWrq(const std::string& name, const std::string& mode);
Bytes TftpData(uint16_t block, const Bytes& data);
Bytes TftpAck(uint16_t block);

// --- parser -------------------------------------------------------------------------------
struct ParsedFrame {
    Bytes raw;
    Mac dst{}, src{};
    uint16_t type = 0;

    bool arp = false;
    uint16_t arp_hrd = 0, arp_pro = 0, arp_op = 0;
    uint8_t arp_hln = 0, arp_pln = 0;
    Mac arp_sha{}, arp_tha{};
    uint32_t arp_spa = 0, arp_tpa = 0;

    bool ip = false;
    bool ip_checksum_ok = false;
    uint8_t ip_vhl = 0, ip_tos = 0, ip_ttl = 0, ip_proto = 0;
    uint16_t ip_total = 0, ip_ident = 0, ip_frags = 0;
    uint32_t ip_src = 0, ip_dst = 0;

    bool icmp = false;
    bool icmp_checksum_ok = false;
    uint8_t icmp_type = 0, icmp_code = 0;
    uint16_t icmp_id = 0, icmp_seq = 0;
    Bytes icmp_data;

    bool udp = false;
    bool udp_checksum_ok = false;
    uint16_t udp_sport = 0, udp_dport = 0, udp_len = 0, udp_check = 0;
    Bytes udp_data;

    uint16_t tftp_op = 0;     // 0 when the datagram is too short for an opcode
    uint16_t tftp_block = 0;  // block number, or error code for an error packet
    Bytes tftp_data;
};
ParsedFrame Parse(const Bytes& frame);

// --- a host on the board's network --------------------------------------------------------
struct Peer {
    Mac mac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x05};
    uint32_t ip = 0xc0a81005;  // 192.168.16.5
    uint16_t port = 3000;

    Bytes ArpRequest(uint32_t target_ip) const;
    Bytes ArpReply(const Mac& to_mac, uint32_t to_ip) const;
    Bytes Ping(uint16_t id, uint16_t seq, const Bytes& data, const IpOptions& ip = {}) const;
    Bytes ToBoard(uint16_t dport, const Bytes& udp_payload, const UdpOptions& udp = {},
                  const IpOptions& ip = {}) const;
    Bytes Wrq(const std::string& name, const std::string& mode = "octet") const;
    Bytes Data(uint16_t block, const Bytes& data) const;
};

class NetRig {
   public:
    NetRig();
    HostBoard& hb() { return hb_; }
    sim::Ne2000& nic() { return hb_.board().nic(); }

    // ResetNic, then arm the receiver at `addr` the way a download command does (from its
    // power-up state).
    void StartDownload(uint32_t addr = 0x0c008000);
    void ResetOnly();
    // The frame goes to the controller, then one NetSever call runs.
    void Deliver(const Bytes& frame);
    // One NetSever call without a new frame.
    void Serve();
    // Guest time passes (the transmitter finishes).
    void Idle(double ms);

    // Frames transmitted since the last Take, parsed.
    std::vector<ParsedFrame> Take();
    // Exactly one frame sent since the last Take (fails the test otherwise).
    ParsedFrame TakeOne();
    std::string Console() { return hb_.TakeOutput(); }

    // Teach the board the peer's MAC address (ARP request for the board) and drop the reply.
    void Introduce(const Peer& peer);

   private:
    void RunFirmware(void (*fn)());

    HostBoard hb_;
    std::vector<Bytes> sent_;
};

std::string Hex(const Bytes& b);

}  // namespace korax_test
