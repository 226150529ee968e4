// Frames for the backend tests, built and read here byte by byte with their own checksum, so
// the tests check the wire and not the code under test.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace wire {

using Bytes = std::vector<uint8_t>;
using Mac = std::array<uint8_t, 6>;

inline const Mac kBoardMac{0x12, 0x34, 0x56, 0x78, 0x90, 0xab};
inline const Mac kBroadcast{0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
constexpr uint32_t kBoardIp = 0xc0a81008;
constexpr uint32_t kHostIp = 0xc0a81001;

inline void Put16(Bytes& b, uint16_t v) {
    b.push_back(v >> 8);
    b.push_back(v & 0xff);
}
inline void Put32(Bytes& b, uint32_t v) {
    Put16(b, v >> 16);
    Put16(b, v & 0xffff);
}
// Neither this nor Get32 checks bounds: the caller must know that the frame reaches past the
// field.
inline uint16_t Get16(const Bytes& b, size_t at) {
    return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
}
inline uint32_t Get32(const Bytes& b, size_t at) {
    return static_cast<uint32_t>(Get16(b, at)) << 16 | Get16(b, at + 2);
}

// RFC 1071 sum over [from, from + len).
inline uint16_t Checksum(const Bytes& b, size_t from, size_t len, uint32_t sum = 0) {
    // Bytes pair up big-endian, and the caller's sum seeds the total, which is how the UDP
    // pseudo-header gets in. An odd last byte is left for the step below.
    for (size_t i = 0; i + 1 < len; i += 2) {
        sum += static_cast<uint32_t>(b[from + i] << 8 | b[from + i + 1]);
    }
    if (len & 1) {
        sum += static_cast<uint32_t>(b[from + len - 1] << 8);
    }
    // Folding can carry again, hence the loop: 0x2ffff gives 0x10001, which gives 0x0002.
    while (sum >> 16) {
        sum = (sum & 0xffff) + (sum >> 16);
    }
    return static_cast<uint16_t>(~sum);
}

inline Bytes Ether(const Mac& dst, const Mac& src, uint16_t type) {
    Bytes b(dst.begin(), dst.end());
    b.insert(b.end(), src.begin(), src.end());
    Put16(b, type);
    return b;
}

inline Bytes Arp(uint16_t op, const Mac& sha, uint32_t spa, const Mac& tha, uint32_t tpa,
                 const Mac& dst) {
    // The Ethernet destination is separate from tha because a request is broadcast while tha is
    // still unknown. The result is 42 bytes, without padding.
    Bytes b = Ether(dst, sha, 0x0806);
    Put16(b, 1);
    Put16(b, 0x0800);
    b.push_back(6);
    b.push_back(4);
    Put16(b, op);
    b.insert(b.end(), sha.begin(), sha.end());
    Put32(b, spa);
    b.insert(b.end(), tha.begin(), tha.end());
    Put32(b, tpa);
    return b;
}

// An IPv4 UDP datagram with valid IP and UDP checksums.
inline Bytes Udp(const Mac& dst, const Mac& src, uint32_t sip, uint32_t dip, uint16_t sport,
                 uint16_t dport, const Bytes& payload) {
    Bytes b = Ether(dst, src, 0x0800);
    // A 4-byte payload gives a UDP length of 12 and an IP total of 32. A payload over 65507 bytes
    // would overflow the 16-bit total.
    const uint16_t udp_len = static_cast<uint16_t>(8 + payload.size());
    const size_t ip = b.size();
    b.push_back(0x45);
    b.push_back(0);
    Put16(b, static_cast<uint16_t>(20 + udp_len));
    Put16(b, 1);
    Put16(b, 0);
    b.push_back(64);
    b.push_back(17);
    // The checksum field must be zero while the header is summed; the result is then written over
    // it.
    Put16(b, 0);
    Put32(b, sip);
    Put32(b, dip);
    const uint16_t ip_sum = Checksum(b, ip, 20);
    b[ip + 10] = ip_sum >> 8;
    b[ip + 11] = ip_sum & 0xff;
    const size_t udp = b.size();
    Put16(b, sport);
    Put16(b, dport);
    Put16(b, udp_len);
    Put16(b, 0);
    b.insert(b.end(), payload.begin(), payload.end());
    const uint32_t pseudo =
        (sip >> 16) + (sip & 0xffff) + (dip >> 16) + (dip & 0xffff) + 17 + udp_len;
    uint16_t udp_sum = Checksum(b, udp, udp_len, pseudo);
    // In UDP over IPv4 a zero field means no checksum, so a computed zero is sent as 0xffff, its
    // equal in ones' complement.
    if (udp_sum == 0) {
        udp_sum = 0xffff;
    }
    b[udp + 6] = udp_sum >> 8;
    b[udp + 7] = udp_sum & 0xff;
    return b;
}

// What a test wants to know of a received IPv4 UDP frame; ok is false for anything else.
struct UdpView {
    bool ok = false;
    // The sums are reported apart from ok, so a frame with ok set may still carry a wrong
    // checksum.
    bool ip_sum_ok = false;
    bool udp_sum_ok = false;
    uint32_t sip = 0, dip = 0;
    uint16_t sport = 0, dport = 0;
    Bytes payload;
};

inline UdpView ParseUdp(const Bytes& b) {
    UdpView v;
    // 42 is 14 + 20 + 8: Ethernet, the shortest IP header and UDP. The size test comes first so
    // that the reads after it stay inside the frame.
    if (b.size() < 42 || Get16(b, 12) != 0x0800 || (b[14] >> 4) != 4 || b[23] != 17) {
        return v;
    }
    const size_t ihl = (b[14] & 0x0f) * 4u;
    const size_t total = Get16(b, 16);
    if (ihl < 20 || total < ihl + 8 || 14 + total > b.size()) {
        return v;
    }
    v.ip_sum_ok = Checksum(b, 14, ihl) == 0;
    v.sip = Get32(b, 26);
    v.dip = Get32(b, 30);
    const size_t u = 14 + ihl;
    v.sport = Get16(b, u);
    v.dport = Get16(b, u + 2);
    const uint16_t udp_len = Get16(b, u + 4);
    if (udp_len < 8 || u + udp_len > b.size()) {
        return v;
    }
    const uint32_t pseudo =
        (v.sip >> 16) + (v.sip & 0xffff) + (v.dip >> 16) + (v.dip & 0xffff) + 17 + udp_len;
    v.udp_sum_ok = Get16(b, u + 6) == 0 || Checksum(b, u, udp_len, pseudo) == 0;
    // The end comes from the UDP length, so Ethernet padding is left out: with a 20-byte IP header
    // and a length of 12, the payload is bytes 42 to 45.
    v.payload.assign(b.begin() + u + 8, b.begin() + u + udp_len);
    v.ok = true;
    return v;
}

inline bool IsArp(const Bytes& b, uint16_t op) {
    return b.size() >= 42 && Get16(b, 12) == 0x0806 && Get16(b, 14) == 1 &&
           Get16(b, 16) == 0x0800 && b[18] == 6 && b[19] == 4 && Get16(b, 20) == op;
}
// This and the two readers below index without checks, so call IsArp first.
inline Mac ArpSenderMac(const Bytes& b) {
    Mac m;
    std::copy(b.begin() + 22, b.begin() + 28, m.begin());
    return m;
}
inline uint32_t ArpSenderIp(const Bytes& b) {
    return Get32(b, 28);
}
inline uint32_t ArpTargetIp(const Bytes& b) {
    return Get32(b, 38);
}

}  // namespace wire
