// ARP on the wire and the address cache.
#include <gtest/gtest.h>

#include "arp.h"
#include "main.h"
#include "test_peer.h"
#include "util.h"

namespace {

using korax_test::Bytes;
using korax_test::kBoardIp;
using korax_test::kBoardMac;
using korax_test::kBroadcast;
using korax_test::Mac;
using korax_test::NetRig;
using korax_test::ParsedFrame;
using korax_test::Peer;

Mac MacOf(const U8* p) {
    Mac m;
    std::copy(p, p + 6, m.begin());
    return m;
}

// Each test gets its own rig, already in the download state. Tests that expect -1 from
// ArpFindCache depend on the peer's address not being in the cache when SetUp returns.
class Arp : public ::testing::Test {
   protected:
    void SetUp() override { rig.StartDownload(); }
    NetRig rig;
    Peer peer;
};

TEST_F(Arp, RequestForTheBoardIsAnsweredAndTheSenderLearned) {
    rig.Deliver(peer.ArpRequest(kBoardIp));
    const ParsedFrame r = rig.TakeOne();
    ASSERT_TRUE(r.arp);
    // The 14-byte header and 28 bytes of ARP make 42, padded to the Ethernet minimum of 60.
    EXPECT_EQ(r.raw.size(), 60u);
    EXPECT_EQ(r.dst, peer.mac);
    EXPECT_EQ(r.src, kBoardMac);
    EXPECT_EQ(r.arp_hrd, 1);
    EXPECT_EQ(r.arp_pro, 0x0800);
    EXPECT_EQ(r.arp_hln, 6);
    EXPECT_EQ(r.arp_pln, 4);
    EXPECT_EQ(r.arp_op, 2);
    EXPECT_EQ(r.arp_sha, kBoardMac);
    EXPECT_EQ(r.arp_spa, kBoardIp);
    EXPECT_EQ(r.arp_tha, peer.mac);
    EXPECT_EQ(r.arp_tpa, peer.ip);
    U8 mac[6] = {};
    EXPECT_EQ(ArpFindCache(peer.ip, mac), 0);
    EXPECT_EQ(MacOf(mac), peer.mac);
}

TEST_F(Arp, RequestForAnotherAddressIsNeitherAnsweredNorLearned) {
    rig.Deliver(peer.ArpRequest(0xc0a81009));
    EXPECT_TRUE(rig.Take().empty());
    U8 mac[6];
    EXPECT_EQ(ArpFindCache(peer.ip, mac), -1);
}

TEST_F(Arp, ReplyToTheBoardIsLearnedAndNotAnswered) {
    rig.Deliver(peer.ArpReply(kBoardMac, kBoardIp));
    EXPECT_TRUE(rig.Take().empty());
    U8 mac[6];
    EXPECT_EQ(ArpFindCache(peer.ip, mac), 0);
    EXPECT_EQ(MacOf(mac), peer.mac);
}

TEST_F(Arp, MalformedArpIsNotAccepted) {
    // The offset counts from the start of the frame, whose header takes 14 bytes. Byte 15 is the
    // low half of the hardware type, byte 16 the high half of the protocol (0x0800 becomes
    // 0x8600), and byte 21 the low half of the operation.
    struct Case {
        const char* what;
        size_t at;
        uint8_t value;
    } cases[] = {{"hardware type 6", 15, 6},
                 {"protocol 0x86dd", 16, 0x86},
                 {"op 3", 21, 3},
                 {"op 0", 21, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh request each round keeps one field wrong at a time, so a refusal can be put down
        // to that field.
        Bytes f = peer.ArpRequest(kBoardIp);
        f[c.at] = c.value;
        rig.Deliver(f);
        EXPECT_TRUE(rig.Take().empty());
        U8 mac[6];
        EXPECT_EQ(ArpFindCache(peer.ip, mac), -1);
    }
}

TEST_F(Arp, ArpTooShortIsNotAccepted) {
    // A length below 28 can only come from the length argument: the controller pads to 60.
    static ETHERFRAME f __attribute__((aligned(4)));
    const Bytes req = peer.ArpRequest(kBoardIp);
    for (short len : {0, 14, 27}) {
        // SwapEther changes the buffer in place, so the request is copied in again before each
        // swap.
        std::copy(req.begin(), req.end(), reinterpret_cast<U8*>(&f));
        SwapEther(&f);
        // Starts at 1 so that the 0 checked below has to come from IsArp.
        short r = 1;
        ASSERT_TRUE(rig.hb().Run([&] { r = IsArp(&f, len); }, 0, 1000));
        EXPECT_EQ(r, 0) << len;
        // Byte 7 of the ARP data is the low half of the big-endian operation. A request holds 1
        // there until the field is swapped, so this shows that IsArp gave up before converting
        // anything.
        EXPECT_EQ(f.edata[7], 1) << "op left in wire order";
    }
    std::copy(req.begin(), req.end(), reinterpret_cast<U8*>(&f));
    SwapEther(&f);
    // 28 is the smallest length accepted: 8 fixed bytes and two pairs of a 6-byte MAC and a 4-byte
    // IP address.
    EXPECT_EQ(IsArp(&f, 28), -1);
}

TEST(ArpCache, ReplacementInInsertionOrder) {
    ArpInit();
    // ArpInit does not reset this index, so tests that count slots set it themselves.
    arp_chche_cur = 0;
    U8 mac[6] = {2, 0, 0, 0, 0, 0};
    // The cache has 16 slots, so entries 17 and 18 overwrite slots 0 and 1, slot 2 still holds the
    // third, and the index stops at 2.
    for (U32 i = 1; i <= 18; ++i) {
        mac[5] = static_cast<U8>(i);
        ArpAddCache(0x0a000000 + i, mac);
    }
    EXPECT_EQ(arp_cache[0].ip, 0x0a000011u);  // the 17th
    EXPECT_EQ(arp_cache[1].ip, 0x0a000012u);  // the 18th
    EXPECT_EQ(arp_cache[2].ip, 0x0a000003u);
    EXPECT_EQ(arp_chche_cur, 2);
    U8 got[6];
    EXPECT_EQ(ArpFindCache(0x0a000001, got), -1);
    EXPECT_EQ(ArpFindCache(0x0a000011, got), 0);
    EXPECT_EQ(got[5], 17);
}

TEST(ArpCache, RefreshReplacesTheMacInPlace) {
    ArpInit();
    arp_chche_cur = 0;
    U8 a[6] = {1, 1, 1, 1, 1, 1}, b[6] = {2, 2, 2, 2, 2, 2};
    ArpAddCache(0x0a000001, a);
    ArpAddCache(0x0a000002, a);
    ArpAddCache(0x0a000001, b);
    // Three calls but two slots taken: the third call found its address in slot 0 and changed the
    // MAC there without moving the index.
    EXPECT_EQ(arp_chche_cur, 2);
    U8 got[6];
    EXPECT_EQ(ArpFindCache(0x0a000001, got), 0);
    EXPECT_EQ(MacOf(got), MacOf(b));
}

// Empty slots hold address 0, so looking up 0 succeeds on the first of them and returns its zero
// MAC. Adding address 0 likewise updates slot 0 instead of using slot 6, where the index points by
// then.
TEST(ArpCache, InitKeepsTheReplacementIndexAndAddressZeroMatchesEmpty) {
    arp_chche_cur = 5;
    ArpInit();
    U8 mac[6] = {9, 9, 9, 9, 9, 9};
    ArpAddCache(0x0a000001, mac);
    EXPECT_EQ(arp_cache[5].ip, 0x0a000001u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(arp_cache[i].ip, 0u);
    // Filled with 7 so that the zeros expected below prove that the lookup wrote the MAC.
    U8 got[6] = {7, 7, 7, 7, 7, 7};
    EXPECT_EQ(ArpFindCache(0, got), 0);
    EXPECT_EQ(MacOf(got), (Mac{0, 0, 0, 0, 0, 0}));
    ArpAddCache(0, mac);
    EXPECT_EQ(MacOf(arp_cache[0].mac), MacOf(mac));
}

TEST(ArpNextHop, GatewayOnlyForPeersOffTheSubnet) {
    NODE loc{};
    loc.ip = 0xc0a81008;
    loc.mask = 0xffffff00;
    loc.gate = 0xc0a81001;
    NODE far{}, near{};
    far.ip = 0x0a000005;
    near.ip = 0xc0a810fe;
    EXPECT_EQ(OnSubnet(far.ip, &loc), 0);
    EXPECT_EQ(OnSubnet(near.ip, &loc), 1);
    EXPECT_EQ(GateIp(&far, &loc), loc.gate);
    EXPECT_EQ(GateIp(&near, &loc), near.ip);
    // With no gateway set, even a peer off the subnet is addressed directly.
    loc.gate = 0;
    EXPECT_EQ(GateIp(&far, &loc), far.ip);
}

TEST_F(Arp, RequestForAPeerOffTheSubnetAsksForTheGateway) {
    Peer far;
    far.ip = 0x0a000005;
    rig.Deliver(far.Ping(1, 1, Bytes(4, 0x11)));
    const ParsedFrame r = rig.TakeOne();
    ASSERT_TRUE(r.arp);
    EXPECT_EQ(r.dst, kBroadcast);
    EXPECT_EQ(r.arp_op, 1);
    EXPECT_EQ(r.arp_tha, kBroadcast);
    EXPECT_EQ(r.arp_tpa, 0xc0a81001u);
}

}  // namespace
