// The network receive service: one frame per call, the order of the layers, the status bits it
// acknowledges, and silence outside a download.
#include <gtest/gtest.h>

#include "44b.h"
#include "arp.h"
#include "main.h"
#include "node.h"
#include "ne2000.h"
#include "test_peer.h"
#include "tftp.h"

namespace {

using korax_test::Bytes;
using korax_test::kBoardIp;
using korax_test::kBoardMac;
using korax_test::NetRig;
using korax_test::ParsedFrame;
using korax_test::Peer;

TEST(NetService, NothingIsAnsweredBeforeADownloadConfiguresTheController) {
    NetRig rig;
    Peer peer;
    rig.nic().receive(peer.ArpRequest(kBoardIp));
    rig.nic().receive(peer.Ping(1, 1, Bytes(8, 1)));
    EXPECT_EQ(rig.nic().stats().rx_stored, 0u);
    EXPECT_TRUE(rig.Take().empty());
    rig.StartDownload();
    rig.Deliver(peer.ArpRequest(kBoardIp));
    EXPECT_EQ(rig.Take().size(), 1u);  // the old frames were never stored
}

// Frames that arrived together are all taken in one call, oldest first, each answered: the
// next answer waits for the transmitter to finish the one before.
TEST(NetService, EveryWaitingFrameIsTakenOldestFirst) {
    NetRig rig;
    Peer peer;
    rig.StartDownload();
    rig.Introduce(peer);
    rig.nic().receive(peer.Wrq("first"));
    rig.nic().receive(peer.Ping(5, 6, Bytes(10, 2)));
    rig.nic().receive(peer.Ping(7, 8, Bytes(10, 3)));
    rig.Serve();
    const std::vector<ParsedFrame> sent = rig.Take();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].udp_sport, 69);  // the write request, taken first
    EXPECT_EQ(sent[0].tftp_op, 4);
    EXPECT_TRUE(sent[1].icmp);
    EXPECT_EQ(sent[1].icmp_seq, 6);
    EXPECT_TRUE(sent[2].icmp);
    EXPECT_EQ(sent[2].icmp_seq, 8);
    EXPECT_EQ(rig.Console(), "Begin to receive filename: first, transtype: octet.\r\n");
    EXPECT_EQ(rig.nic().bnry() + 1, rig.nic().curr()) << "the ring is empty";
    // Nothing is left for a call without a new reception.
    rig.Serve();
    EXPECT_TRUE(rig.Take().empty());
}

// The frame that ends a transfer is the last one a call takes: the wait hands the file over
// before anything queued behind it is looked at, and the next wait's reset empties the ring.
TEST(NetService, NoFrameIsTakenAfterTheOneThatEndsATransfer) {
    NetRig rig;
    Peer peer, other;
    other.ip = 0xc0a81009;
    other.mac[5] = 0x09;
    rig.StartDownload();
    rig.Introduce(peer);
    rig.Introduce(other);
    rig.Deliver(peer.Wrq("first"));
    rig.Take();
    rig.nic().receive(peer.Data(1, Bytes(10, 1)));
    rig.nic().receive(other.Wrq("second"));
    rig.nic().receive(peer.Ping(5, 6, Bytes(10, 2)));
    rig.Serve();
    const std::vector<ParsedFrame> sent = rig.Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].tftp_op, 4);
    EXPECT_EQ(sent[0].tftp_block, 1);
    EXPECT_EQ(download_end, 1u);
    EXPECT_EQ(rig.Console(),
              "Begin to receive filename: first, transtype: octet.\r\n"
              "TFTP transfer finished, and receive a bytes.\r\n");
    EXPECT_NE(rig.nic().bnry() + 1, rig.nic().curr()) << "the frames behind are still waiting";
}

TEST(NetService, ReceiveErrorAloneTakesNoFrameAndIsAcknowledged) {
    NetRig rig;
    rig.StartDownload();
    sim::Board& board = rig.hb().board();
    board.override_read(EN_ISR, [] { return uint32_t{ENISR_RX_ERR | ENISR_TX_ERR | ENISR_TX}; });
    board.set_trace(true);
    rig.Serve();
    EXPECT_EQ(board.writes_to(EN_ISR), (std::vector<uint32_t>{0x04, 0x02, 0x08}));
    EXPECT_TRUE(board.writes_to(EN_RSAR0).empty());
}

TEST(NetService, ReceptionIsAcknowledgedBeforeTheFrameIsTaken) {
    NetRig rig;
    Peer peer;
    rig.StartDownload();
    rig.nic().receive(peer.ArpRequest(0xc0a81009));
    sim::Board& board = rig.hb().board();
    board.set_trace(true);
    rig.Serve();
    std::vector<uint32_t> order;
    for (const sim::Access& a : board.trace())
        if (a.write && (a.addr == EN_ISR || a.addr == EN_BNRY))
            order.push_back(a.addr);
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order[0], EN_ISR);
    EXPECT_EQ(board.writes_to(EN_ISR).front(), 0x01u);
    EXPECT_EQ(order.back(), EN_BNRY);
}

TEST(NetService, AFullRingIsResetEvenWithoutAFurtherReception) {
    NetRig rig;
    Peer peer;
    rig.StartDownload();
    rig.Introduce(peer);
    // A backlog of small frames fills the ring; the reception bit is acknowledged meanwhile.
    for (int i = 0; i < 60; ++i) rig.nic().receive(peer.ArpRequest(0xc0a81009));
    rig.hb().board().write(EN_ISR, 1, ENISR_RX);
    const uint64_t stored = rig.nic().stats().rx_stored;
    rig.nic().receive(peer.Ping(1, 1, Bytes(1000, 1)));  // does not fit: overflow, no reception
    EXPECT_EQ(rig.nic().stats().rx_stored, stored);
    EXPECT_EQ(rig.nic().isr() & (ENISR_OVER | ENISR_RX), ENISR_OVER);
    rig.Serve();
    EXPECT_EQ(rig.nic().isr() & ENISR_OVER, 0);
    rig.Deliver(peer.Ping(1, 2, Bytes(1000, 1)));  // the retransmission is answered
    const ParsedFrame r = rig.TakeOne();
    EXPECT_TRUE(r.icmp);
    EXPECT_EQ(r.icmp_seq, 2);
}

TEST(NetService, ASkippedFrameLeavesNothingOfTheFrameBefore) {
    NetRig rig;
    Peer peer;
    rig.StartDownload();
    rig.Introduce(peer);
    download_begin = 0;
    rig.Deliver(peer.Wrq("stale"));  // ignored while disarmed, left in the frame buffer
    download_begin = 1;
    // A ring entry with a bad status, signalled as a reception.
    sim::Board& board = rig.hb().board();
    const uint8_t page = rig.nic().curr();
    rig.nic().poke(static_cast<uint32_t>(page) << 8,
                   Bytes{0x00, static_cast<uint8_t>(page + 1), 100, 0});
    board.write(EN_CR, 1, 0x62);
    board.write(EN_CURR, 1, page + 1);
    board.write(EN_CR, 1, 0x22);
    // Its reception, signalled at the service's first look at ISR (CURR shares the address).
    int reads = 0;
    board.override_read(EN_ISR, [&] {
        return reads++ == 0 ? uint32_t{ENISR_RX} : rig.nic().read(EN_ISR - 0x06000300, 1);
    });
    rig.Serve();
    board.clear_overrides();
    EXPECT_EQ(rig.nic().bnry(), page);  // the bad entry was taken
    EXPECT_TRUE(rig.Take().empty());
    EXPECT_EQ(rig.Console(), "");
    const U8* raw = reinterpret_cast<const U8*>(&etherframe);
    EXPECT_EQ(Bytes(raw, raw + sizeof etherframe), Bytes(sizeof etherframe, 0));
}

TEST(NetService, OtherEtherTypesChangeNothing) {
    NetRig rig;
    Peer peer;
    rig.StartDownload();
    const uint16_t types[] = {0x86dd, 0x8100, 0x0000, 0x0600, 0xffff, 0x0801};
    for (uint16_t t : types) {
        Bytes f = peer.ArpRequest(kBoardIp);
        f[12] = static_cast<uint8_t>(t >> 8);
        f[13] = static_cast<uint8_t>(t);
        rig.Deliver(f);
    }
    EXPECT_TRUE(rig.Take().empty());
    U8 mac[6];
    EXPECT_EQ(ArpFindCache(peer.ip, mac), -1);
}

TEST(NetService, AfterTheAddressChangesTheNewOneIsAnswered) {
    NetRig rig;
    Peer peer;
    rig.StartDownload();
    rig.Introduce(peer);
    IP_ADDRESS = 0xc0a81022;
    locnode.ip = IP_ADDRESS;
    ArpInit();
    rig.Deliver(peer.ArpRequest(kBoardIp));
    EXPECT_TRUE(rig.Take().empty());
    rig.Deliver(peer.ArpRequest(0xc0a81022));
    const ParsedFrame r = rig.TakeOne();
    EXPECT_EQ(r.arp_spa, 0xc0a81022u);
}

TEST(NetService, BusyTransmitterDropsTheAnswer) {
    NetRig rig;
    Peer peer;
    rig.StartDownload();
    rig.Introduce(peer);
    // Two pings served back to back: the second answer finds the first still on the wire.
    rig.Deliver(peer.Ping(1, 1, Bytes(1400, 3)));
    rig.Deliver(peer.Ping(1, 2, Bytes(8, 3)));
    const std::vector<ParsedFrame> sent = rig.Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].icmp_seq, 1);
    rig.Deliver(peer.Ping(1, 3, Bytes(8, 3)));
    EXPECT_EQ(rig.TakeOne().icmp_seq, 3);
}

}  // namespace
