// UDP on the wire: checksum acceptance, ports and addresses served, length fields.
#include <gtest/gtest.h>

#include "main.h"
#include "test_peer.h"
#include "tftp.h"
#include "ip.h"
#include "udp.h"
#include "util.h"

namespace {

using korax_test::Bytes;
using korax_test::kBoardIp;
using korax_test::kBoardMac;
using korax_test::NetRig;
using korax_test::ParsedFrame;
using korax_test::Peer;
using korax_test::UdpOptions;

// Sends UDP datagrams to the board's network code on a simulated rig and judges them by whether a
// frame comes back. The fixture starts the download and introduces the peer before each test.
// Tests build a frame with the peer, alter a port, address, length or checksum, and deliver it,
// mostly through Answered. The last two call the firmware's IsUdp and MakeUdp directly on a frame
// in memory.
class Udp : public ::testing::Test {
   protected:
    void SetUp() override {
        rig.StartDownload();
        rig.Introduce(peer);
    }
    // Taking the frames also empties the rig, so an answer to one request cannot count for the
    // next.
    bool Answered(const Bytes& frame) {
        rig.Deliver(frame);
        return !rig.Take().empty();
    }
    NetRig rig;
    Peer peer;
};

TEST_F(Udp, ChecksumZeroIsAcceptedAndAWrongOneDropped) {
    UdpOptions none;
    none.checksum = false;
    EXPECT_TRUE(Answered(peer.ToBoard(69, korax_test::TftpWrq("a", "octet"), none)));
    UdpOptions bad;
    bad.corrupt_checksum = true;
    EXPECT_FALSE(Answered(peer.ToBoard(69, korax_test::TftpWrq("b", "octet"), bad)));
    EXPECT_TRUE(Answered(peer.ToBoard(69, korax_test::TftpWrq("c", "octet"))));
}

TEST_F(Udp, ContentDamagedUnderChecksumZeroIsStillAccepted) {
    UdpOptions none;
    none.checksum = false;
    Bytes f = peer.ToBoard(69, korax_test::TftpWrq("abc", "octet"), none);
    // Offset 44 is 14 bytes of Ethernet, 20 of IP and 8 of UDP header plus the two-byte opcode.
    f[44] = 'X';  // first byte of the name
    rig.Console();
    EXPECT_TRUE(Answered(f));
    EXPECT_EQ(rig.Console(), "Begin to receive filename: Xbc, transtype: octet.\r\n");
}

TEST_F(Udp, OnlyPort69OfTheBoardIsServed) {
    EXPECT_FALSE(Answered(peer.ToBoard(70, korax_test::TftpWrq("a", "octet"))));
    EXPECT_FALSE(Answered(peer.ToBoard(68, korax_test::TftpWrq("a", "octet"))));
    const uint32_t others[] = {0xffffffff, 0xc0a810ff, 0xc0a81009};
    for (uint32_t dst : others) {
        const Bytes f = korax_test::EthFrame(
            kBoardMac, peer.mac, 0x0800,
            korax_test::Ipv4Packet(peer.ip, dst, 17,
                                   korax_test::UdpDatagram(peer.ip, dst, peer.port, 69,
                                                           korax_test::TftpWrq("a", "octet"))));
        EXPECT_FALSE(Answered(f)) << std::hex << dst;
    }
}

TEST_F(Udp, UdpLengthFieldsThatDoNotFitTheDatagramAreDropped) {
    // The UDP length field is overridden (checksum off, so
    // the field alone decides).
    const Bytes wrq = korax_test::TftpWrq("name-of-file", "octet");  // 29 bytes of UDP
    // The first is one byte too long, 30 against 29. Of those added below, 0 to 7 cannot hold the
    // UDP header, and 8 and 9 leave less than a two-byte opcode.
    std::vector<uint16_t> lengths = {static_cast<uint16_t>(8 + wrq.size() + 1), 100, 1480, 0xffff};
    for (uint16_t n = 0; n <= 9; ++n) lengths.push_back(n);
    for (uint16_t len : lengths) {
        SCOPED_TRACE(len);
        UdpOptions u;
        u.checksum = false;
        u.length = len;
        EXPECT_FALSE(Answered(peer.ToBoard(69, wrq, u)));
    }
    // 10 .. 27 fit: the request is cut at the UDP length.
    for (uint16_t len = 10; len <= 27; ++len) {
        SCOPED_TRACE(len);
        UdpOptions u;
        u.checksum = false;
        u.length = len;
        EXPECT_TRUE(Answered(peer.ToBoard(69, wrq, u)));
    }
}

TEST_F(Udp, UdpLengthLargerThanTheIpLengthIsDropped) {
    // The frame holds a whole block, but the IP total length cuts the datagram short.
    rig.Deliver(peer.Wrq("f"));
    rig.Take();
    korax_test::IpOptions ip;
    // The IP header admits 100 data bytes, while the UDP length still claims 8 + 4 + 512 = 524.
    ip.total_len = 20 + 8 + 4 + 100;
    UdpOptions u;
    u.checksum = false;
    rig.Deliver(peer.ToBoard(69, korax_test::TftpData(1, Bytes(512, 1)), u, ip));
    EXPECT_TRUE(rig.Take().empty());
    EXPECT_EQ(download_end, 0u);
}

TEST_F(Udp, EmptyDatagramIsAcceptedWithMinusOne) {
    static ETHERFRAME f __attribute__((aligned(4)));
    const Bytes frame = peer.ToBoard(69, Bytes{});
    std::copy(frame.begin(), frame.end(), reinterpret_cast<U8*>(&f));
    UDPKT* udp = reinterpret_cast<UDPKT*>(f.edata);
    // Has to come before IsIp, as it puts the type field in host order. The 8 that IsIp then
    // returns is the IP payload, without the padding of the 60-byte frame.
    SwapEther(&f);
    ASSERT_EQ(IsIp(&f, 60), 8);
    EXPECT_EQ(IsUdp(reinterpret_cast<IPKT*>(f.edata), 8), -1);
    EXPECT_EQ(udp->u.dport, 69);  // converted
    EXPECT_EQ(udp->u.len, 8);
}

TEST(UdpBuild, AcknowledgementSizesAndAZeroChecksumSentAsAllOnes) {
    static ETHERFRAME f __attribute__((aligned(4)));
    NODE src{}, dst{};
    src.ip = kBoardIp;
    src.port = 69;
    dst.ip = 0xc0a81005;
    dst.port = 1234;
    // MakeUdp finds the content already in place, 20 + 8 bytes into the IP packet, and builds the
    // headers in front of it. The length it returns is 14 + 20 + 8 + 4 = 46.
    f.edata[28] = 0x12;
    f.edata[29] = 0x34;
    f.edata[30] = 0x56;
    f.edata[31] = 0x78;
    EXPECT_EQ(MakeUdp(&f, &src, &dst, 4), 46);
    const U8* raw = reinterpret_cast<const U8*>(&f);
    const ParsedFrame p = korax_test::Parse(Bytes(raw, raw + 46));
    EXPECT_EQ(p.udp_len, 12);
    EXPECT_EQ(p.ip_total, 32);
    EXPECT_TRUE(p.udp_checksum_ok);
    // Search for data whose checksum computes to 0: the field must then read ff ff.
    bool found = false;
    // With the other summed bytes fixed, running the last 16-bit word through its values brings
    // the one's complement sum to 0xffff, whose complement is 0.
    for (unsigned v = 0; v <= 0xffff && !found; ++v) {
        f.edata[30] = static_cast<U8>(v >> 8);
        f.edata[31] = static_cast<U8>(v);
        MakeUdp(&f, &src, &dst, 4);
        const Bytes b(raw, raw + 46);
        Bytes zeroed = b;
        zeroed[40] = zeroed[41] = 0;
        // Pseudo header: both addresses, a zero byte, protocol 17 and the UDP length 12. The
        // datagram's 12 bytes follow it, taken from frame offset 34 with the checksum field
        // zeroed.
        Bytes ph(12);
        korax_test::PutBe32(ph, 0, src.ip);
        korax_test::PutBe32(ph, 4, dst.ip);
        ph[9] = 17;
        korax_test::PutBe16(ph, 10, 12);
        ph.insert(ph.end(), zeroed.begin() + 34, zeroed.begin() + 46);
        if (korax_test::InternetChecksum(ph.data(), ph.size()) == 0) {
            found = true;
            // A zero field would tell the receiver that no checksum was sent, so 0 goes out as its
            // one's complement equal, 0xffff.
            EXPECT_EQ(b[40], 0xff);
            EXPECT_EQ(b[41], 0xff);
        }
    }
    EXPECT_TRUE(found);
}

}  // namespace
