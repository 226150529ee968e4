// IPv4 and ICMP echo on the wire: replies byte for byte, header tests, hostile lengths.
#include <gtest/gtest.h>

#include "arp.h"
#include "ip.h"
#include "main.h"
#include "test_peer.h"
#include "util.h"

namespace {

using korax_test::Bytes;
using korax_test::IpOptions;
using korax_test::kBoardIp;
using korax_test::kBoardMac;
using korax_test::NetRig;
using korax_test::ParsedFrame;
using korax_test::Peer;

Bytes Pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i ^ 0x5c);
    return b;
}

class Ip : public ::testing::Test {
   protected:
    void SetUp() override {
        rig.StartDownload();
        rig.Introduce(peer);  // an ARP reply: no IP identification used
    }
    NetRig rig;
    Peer peer;
};

TEST_F(Ip, EchoRepliesForEveryDataSize) {
    uint16_t ident = 1;
    for (size_t n : {0, 1, 32, 1000, 1472}) {
        SCOPED_TRACE(n);
        const Bytes data = Pattern(n);
        rig.Deliver(peer.Ping(0x4242, static_cast<uint16_t>(n), data));
        const ParsedFrame r = rig.TakeOne();
        ASSERT_TRUE(r.icmp) << korax_test::Hex(r.raw);
        EXPECT_EQ(r.raw.size(), std::max<size_t>(60, 42 + n));
        EXPECT_EQ(r.dst, peer.mac);
        EXPECT_EQ(r.src, kBoardMac);
        EXPECT_EQ(r.ip_vhl, 0x45);
        EXPECT_EQ(r.ip_tos, 0);
        EXPECT_EQ(r.ip_total, 28 + n);
        EXPECT_EQ(r.ip_ident, ident++);
        EXPECT_EQ(r.ip_frags, 0);
        EXPECT_EQ(r.ip_ttl, 128);
        EXPECT_EQ(r.ip_proto, 1);
        EXPECT_EQ(r.ip_src, kBoardIp);
        EXPECT_EQ(r.ip_dst, peer.ip);
        EXPECT_TRUE(r.ip_checksum_ok);
        EXPECT_EQ(r.icmp_type, 0);
        EXPECT_EQ(r.icmp_code, 0);
        EXPECT_EQ(r.icmp_id, 0x4242);
        EXPECT_EQ(r.icmp_seq, n);
        EXPECT_TRUE(r.icmp_checksum_ok);
        EXPECT_EQ(r.icmp_data, data);
    }
}

TEST_F(Ip, PingFromAnUncachedPeerGetsAnArpRequestFirst) {
    Peer other;
    other.mac = {0x02, 0, 0, 0, 0, 0x21};
    other.ip = 0xc0a81021;
    rig.Deliver(other.Ping(7, 1, Pattern(8)));
    const ParsedFrame req = rig.TakeOne();
    ASSERT_TRUE(req.arp);
    EXPECT_EQ(req.dst, korax_test::kBroadcast);
    EXPECT_EQ(req.arp_op, 1);
    EXPECT_EQ(req.arp_tpa, other.ip);
    rig.Deliver(other.ArpReply(kBoardMac, kBoardIp));
    EXPECT_TRUE(rig.Take().empty());
    rig.Deliver(other.Ping(7, 2, Pattern(8)));
    const ParsedFrame r = rig.TakeOne();
    ASSERT_TRUE(r.icmp);
    EXPECT_EQ(r.dst, other.mac);
    EXPECT_EQ(r.icmp_seq, 2);
    EXPECT_EQ(r.ip_ident, 1);  // the first datagram the board sends
}

TEST_F(Ip, OptionsAreRemovedBeforeTheEchoIsAnswered) {
    IpOptions opt;
    opt.options = {0x01, 0x01, 0x01, 0x00};  // NOP NOP NOP EOL
    rig.Deliver(peer.Ping(3, 4, Pattern(32), opt));
    ParsedFrame r = rig.TakeOne();
    ASSERT_TRUE(r.icmp);
    EXPECT_EQ(r.ip_vhl, 0x45);
    EXPECT_EQ(r.ip_total, 60);
    EXPECT_EQ(r.icmp_data, Pattern(32));
    opt.options.assign(40, 0x01);  // the largest header: 60 bytes
    rig.Deliver(peer.Ping(3, 5, Pattern(100), opt));
    r = rig.TakeOne();
    ASSERT_TRUE(r.icmp);
    EXPECT_EQ(r.icmp_seq, 5);
    EXPECT_EQ(r.icmp_data, Pattern(100));
}

TEST_F(Ip, IsIpMovesTheDataBehindTheFixedHeader) {
    static ETHERFRAME f __attribute__((aligned(4)));
    IpOptions opt;
    opt.options = {0x01, 0x01, 0x01, 0x01};
    const Bytes frame =
        korax_test::EthFrame(kBoardMac, peer.mac, 0x0800,
                             korax_test::Ipv4Packet(peer.ip, kBoardIp, 99, Pattern(50), opt));
    std::copy(frame.begin(), frame.end(), reinterpret_cast<U8*>(&f));
    SwapEther(&f);
    EXPECT_EQ(IsIp(&f, static_cast<short>(frame.size())), 50);
    EXPECT_EQ(Bytes(f.edata + 20, f.edata + 70), Pattern(50));
}

TEST_F(Ip, BadHeadersAreDropped) {
    struct Case {
        const char* what;
        IpOptions opt;
    } cases[5];
    cases[0].what = "version 6";
    cases[0].opt.version = 6;
    cases[1].what = "header length 16";
    cases[1].opt.ihl = 4;
    cases[2].what = "header length 0";
    cases[2].opt.ihl = 0;
    cases[3].what = "header checksum";
    cases[3].opt.corrupt_checksum = true;
    cases[4].what = "header length beyond the frame";
    cases[4].opt.ihl = 15;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rig.Deliver(peer.Ping(1, 1, Pattern(4), c.opt));
        EXPECT_TRUE(rig.Take().empty());
    }
    for (uint8_t ihl = 0; ihl < 5; ++ihl) {
        IpOptions opt;
        opt.ihl = ihl;
        rig.Deliver(peer.Ping(1, 1, Pattern(4), opt));
        EXPECT_TRUE(rig.Take().empty()) << int(ihl);
    }
    rig.Deliver(peer.Ping(1, 2, Pattern(4)));  // and the next good one is answered
    EXPECT_EQ(rig.TakeOne().ip_ident, 1);
}

TEST_F(Ip, IcmpWithAWrongChecksumOrNotAnEchoRequestIsNotAnswered) {
    const Bytes frames[] = {
        korax_test::EthFrame(
            kBoardMac, peer.mac, 0x0800,
            korax_test::Ipv4Packet(peer.ip, kBoardIp, 1,
                                   korax_test::IcmpEcho(8, 1, 1, Pattern(9), true))),
        korax_test::EthFrame(kBoardMac, peer.mac, 0x0800,
                             korax_test::Ipv4Packet(peer.ip, kBoardIp, 1,
                                                    korax_test::IcmpEcho(0, 1, 1, Pattern(9)))),
        korax_test::EthFrame(kBoardMac, peer.mac, 0x0800,
                             korax_test::Ipv4Packet(peer.ip, kBoardIp, 1,
                                                    korax_test::IcmpEcho(13, 1, 1, Pattern(9)))),
        // to a broadcast and to another host
        korax_test::EthFrame(korax_test::kBroadcast, peer.mac, 0x0800,
                             korax_test::Ipv4Packet(peer.ip, 0xffffffff, 1,
                                                    korax_test::IcmpEcho(8, 1, 1, Pattern(9)))),
        korax_test::EthFrame(kBoardMac, peer.mac, 0x0800,
                             korax_test::Ipv4Packet(peer.ip, 0xc0a810ff, 1,
                                                    korax_test::IcmpEcho(8, 1, 1, Pattern(9)))),
    };
    for (const Bytes& f : frames) rig.Deliver(f);
    EXPECT_TRUE(rig.Take().empty());
}

// Total length fields that do not fit the header or the frame: dropped, nothing answered,
// nothing read or written outside the frame buffer (the sanitizers watch the last part).
TEST_F(Ip, HostileTotalLengthsAreDropped) {
    std::vector<uint16_t> lengths = {47, 60, 1000, 1500, 1515, 0x8000, 0xffff};
    for (uint16_t n = 0; n <= 27; ++n) lengths.push_back(n);
    for (uint16_t total : lengths) {
        SCOPED_TRACE(total);
        IpOptions opt;
        opt.total_len = total;
        rig.Deliver(peer.Ping(1, 1, Pattern(1), opt));  // 46 bytes of datagram in the frame
        EXPECT_TRUE(rig.Take().empty());
    }
    // The same datagram with a true length is answered; a frame padded by the controller
    // (total length below the frame's size) is too.
    IpOptions ok;
    ok.total_len = 29;
    rig.Deliver(peer.Ping(1, 2, Pattern(1), ok));
    EXPECT_EQ(rig.TakeOne().icmp_seq, 2);
}

TEST_F(Ip, ShortFramesOfEveryLengthAreDroppedQuietly) {
    // Every prefix of a ping frame up to the ICMP header, as the only bytes sent: the controller
    // pads each to 60 bytes, so the length fields are what decides.
    const Bytes full = peer.Ping(9, 9, Pattern(4));
    for (size_t n = 0; n <= 41; ++n) {
        SCOPED_TRACE(n);
        rig.Deliver(Bytes(full.begin(), full.begin() + static_cast<long>(n)));
        EXPECT_TRUE(rig.Take().empty());
    }
}

}  // namespace
