// The TFTP receiver on the wire: write requests, data blocks and acknowledgements between a test
// peer and the monitor's receive service, files checked in the simulated SDRAM.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "arp.h"
#include "host_board.h"
#include "main.h"
#include "test_peer.h"
#include "tftp.h"

namespace {

using korax_test::Bytes;
using korax_test::Escape;
using korax_test::kBoardIp;
using korax_test::kBoardMac;
using korax_test::NetRig;
using korax_test::ParsedFrame;
using korax_test::Peer;

// Load address the fixture passes to StartDownload. Tests that need another destination assign
// download_addr themselves before sending the write request.
constexpr uint32_t kAddr = 0x0c008000;

// The product i * 7 repeats every 256 bytes, so i >> 8 is added to tell the pages apart: with seed
// 0, byte 0 is 0 and byte 256 is 1. Without it, data stored 256 bytes off would still compare
// equal. Different seeds change the byte at every position, which lets a test see whose block
// ended up in memory.
Bytes Pattern(size_t n, uint8_t seed = 0) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + seed + (i >> 8));
    return b;
}

// The range is not checked: from + n must not exceed b.size(). With from equal to the size and n
// of 0 it gives the empty block that SendFile needs at the end.
Bytes Slice(const Bytes& b, size_t from, size_t n) {
    return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + n));
}

// An acknowledgement from port 69 of the board to the peer's port, checked field by field.
void ExpectAck(const ParsedFrame& f, const Peer& peer, uint16_t block) {
    // An ASSERT in a helper returns from the helper alone. The calling test carries on after this
    // failure, so its later checks may fail as a consequence.
    ASSERT_TRUE(f.udp) << korax_test::Hex(f.raw);
    EXPECT_EQ(f.raw.size(), 60u);  // 46 bytes padded by the driver
    EXPECT_EQ(f.dst, peer.mac);
    EXPECT_EQ(f.src, kBoardMac);
    EXPECT_EQ(f.ip_src, kBoardIp);
    EXPECT_EQ(f.ip_dst, peer.ip);
    // 20 bytes of IP header, 8 of UDP and 4 of TFTP, the opcode and the block number. The UDP
    // length below counts the last two parts, 12 bytes.
    EXPECT_EQ(f.ip_total, 32);
    EXPECT_EQ(f.ip_ttl, 128);
    EXPECT_TRUE(f.ip_checksum_ok);
    EXPECT_EQ(f.udp_sport, 69);
    EXPECT_EQ(f.udp_dport, peer.port);
    EXPECT_EQ(f.udp_len, 12);
    EXPECT_TRUE(f.udp_checksum_ok);
    EXPECT_EQ(f.tftp_op, 4);
    EXPECT_EQ(f.tftp_block, block);
}

class Tftp : public ::testing::Test {
   protected:
    void SetUp() override {
        rig.StartDownload(kAddr);
        rig.Introduce(peer);
    }
    // Sends a whole file in lock-step and checks every acknowledgement.
    void SendFile(const Bytes& file) {
        rig.Deliver(peer.Wrq("image.bin"));
        ExpectAck(rig.TakeOne(), peer, 0);
        uint16_t block = 1;
        for (size_t at = 0;; at += 512, ++block) {
            const size_t n = std::min<size_t>(512, file.size() - at);
            rig.Deliver(peer.Data(block, Slice(file, at, n)));
            ExpectAck(rig.TakeOne(), peer, block);
            if (n < 512)
                break;
        }
    }
    Bytes Stored(uint32_t addr, size_t n) {
        const uint8_t* p = rig.hb().board().sdram(addr, static_cast<uint32_t>(n));
        return Bytes(p, p + n);
    }
    // Stores into memory (SDRAM or flash, not the controllers' registers) from now on.
    void WatchMemoryStores() {
        rig.hb().set_store_action([this](uint32_t addr, uint32_t len) {
            const bool sdram = addr - sim::Board::kSdramBase < sim::Board::kSdramSize;
            if (sdram || addr < sim::NorFlash::kSize)
                memory_stores.push_back({addr, len});
        });
    }
    NetRig rig;
    std::vector<std::pair<uint32_t, uint32_t>> memory_stores;
    Peer peer;
};

TEST_F(Tftp, FilesOfEverySizeClassAreStoredAndReported) {
    struct Case {
        // The sizes cover a short last block, exact multiples of 512, an empty file, and one byte
        // either side of a block boundary: 511 fits in one short block, while 1537 is three full
        // blocks and one byte. The hex text is the size as the console prints it.
        size_t size;
        const char* hex;
    } cases[] = {{1000, "3e8"}, {1024, "400"}, {0, "0"}, {511, "1ff"}, {512, "200"}, {1537, "601"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const Bytes file = Pattern(c.size, static_cast<uint8_t>(c.size));
        download_end = 0;
        // Reading the console also empties it. Output left over from before would otherwise be
        // part of the text compared below.
        rig.Console();
        SendFile(file);
        EXPECT_EQ(download_end, 1u);
        EXPECT_EQ(download_len, c.size);
        EXPECT_EQ(Stored(kAddr, c.size), file);
        const std::string want =
            "Begin to receive filename: image.bin, transtype: octet.\r\n"
            "TFTP transfer finished, and receive " +
            std::string(c.hex) + " bytes.\r\n";
        const std::string got = rig.Console();
        EXPECT_EQ(got, want) << Escape(got) << "\nwant\n" << Escape(want);
    }
}

TEST_F(Tftp, RepeatedBlockIsStoredOnceAndAcknowledgedAgain) {
    rig.Deliver(peer.Wrq("a"));
    ExpectAck(rig.TakeOne(), peer, 0);
    const Bytes one = Pattern(512, 1);
    rig.Deliver(peer.Data(1, one));
    ExpectAck(rig.TakeOne(), peer, 1);
    // The bytes differ on purpose: with identical ones, a second store over the first would go
    // unnoticed. The length checked below, 512 + 10 = 522, shows that the repeat was not counted
    // either.
    rig.Deliver(peer.Data(1, Pattern(512, 99)));  // a retransmission with other bytes
    ExpectAck(rig.TakeOne(), peer, 1);
    rig.Deliver(peer.Data(2, Pattern(10, 2)));
    ExpectAck(rig.TakeOne(), peer, 2);
    EXPECT_EQ(download_len, 522u);
    EXPECT_EQ(Stored(kAddr, 512), one);
    EXPECT_EQ(Stored(kAddr + 512, 10), Pattern(10, 2));
}

TEST_F(Tftp, EarlyBlockStoresNothingAndAcknowledgesTheLastStored) {
    rig.Deliver(peer.Wrq("a"));
    rig.Take();
    rig.Deliver(peer.Data(1, Pattern(512, 1)));
    rig.Take();
    // Block 2 is the one expected here. At 100 bytes this block is also short, so accepting it
    // would end the transfer as well as leave a gap; the repeated acknowledgement of block 1 tells
    // the client where to resume.
    rig.Deliver(peer.Data(3, Pattern(100, 3)));
    ExpectAck(rig.TakeOne(), peer, 1);
    EXPECT_EQ(download_end, 0u);
    EXPECT_EQ(Stored(kAddr + 512, 100), Bytes(100, 0));
}

TEST_F(Tftp, SecondWriteRequestStartsOverAtTheDownloadAddress) {
    rig.Deliver(peer.Wrq("first"));
    rig.Take();
    for (uint16_t b = 1; b <= 5; ++b) {
        rig.Deliver(peer.Data(b, Pattern(512, static_cast<uint8_t>(b))));
        ExpectAck(rig.TakeOne(), peer, b);
    }
    rig.Console();
    // The mode is reported on the console but does not alter the data: the 300 bytes sent next are
    // expected in memory exactly as they were sent.
    rig.Deliver(peer.Wrq("second", "netascii"));
    ExpectAck(rig.TakeOne(), peer, 0);
    EXPECT_EQ(rig.Console(), "Begin to receive filename: second, transtype: netascii.\r\n");
    rig.Deliver(peer.Data(1, Pattern(300, 42)));
    ExpectAck(rig.TakeOne(), peer, 1);
    // The five blocks of the first file, 2560 bytes, must not be included: the new request resets
    // the length as well as the store address.
    EXPECT_EQ(download_len, 300u);
    EXPECT_EQ(Stored(kAddr, 300), Pattern(300, 42));
}

TEST_F(Tftp, DisarmedReceiverAnswersNothing) {
    // Clearing this flag is what disarms the receiver; the controller stays configured and still
    // takes the frames in.
    download_begin = 0;
    rig.Deliver(peer.Wrq("a"));
    rig.Deliver(peer.Data(1, Pattern(20)));
    EXPECT_TRUE(rig.Take().empty());
    EXPECT_EQ(rig.Console(), "");
    EXPECT_EQ(download_end, 0u);
    EXPECT_EQ(Stored(kAddr, 20), Bytes(20, 0));
}

TEST_F(Tftp, UncachedClientGetsAnArpRequestAndItsRetransmissionTheAck) {
    Peer other;
    other.mac = {0x02, 0, 0, 0, 0, 0x09};
    other.ip = 0xc0a81009;
    other.port = 4444;
    rig.Deliver(other.Wrq("x"));
    const ParsedFrame req = rig.TakeOne();
    ASSERT_TRUE(req.arp);
    EXPECT_EQ(req.dst, korax_test::kBroadcast);
    EXPECT_EQ(req.arp_op, 1);
    EXPECT_EQ(req.arp_tpa, other.ip);
    EXPECT_EQ(req.arp_spa, kBoardIp);
    // The ARP reply fills the cache but brings no late acknowledgement, because the request that
    // caused the lookup was not kept. The client has to send it again.
    rig.Deliver(other.ArpReply(kBoardMac, kBoardIp));
    EXPECT_TRUE(rig.Take().empty());
    rig.Deliver(other.Wrq("x"));
    ExpectAck(rig.TakeOne(), other, 0);
}

// --- transfer identity: the host address and UDP port of the accepted write request ---------

// An error packet from port 69 of the board to `to`, with its code and NUL-terminated text.
void ExpectError(const ParsedFrame& f, const Peer& to, uint16_t code, const std::string& text) {
    ASSERT_TRUE(f.udp) << korax_test::Hex(f.raw);
    EXPECT_EQ(f.dst, to.mac);
    EXPECT_EQ(f.ip_dst, to.ip);
    EXPECT_TRUE(f.udp_checksum_ok);
    EXPECT_EQ(f.udp_sport, 69);
    EXPECT_EQ(f.udp_dport, to.port);
    EXPECT_EQ(f.tftp_op, 5);
    // In an error packet the 16-bit word after the opcode holds the error code, in the place where
    // data and acknowledgement packets have the block number.
    EXPECT_EQ(f.tftp_block, code);
    Bytes want(text.begin(), text.end());
    want.push_back(0);
    EXPECT_EQ(f.tftp_data, want);
}

// Builds a second sender. For another port on the same host, pass peer.ip and peer.mac[5], so that
// it differs from the peer in its port alone.
Peer Stranger(uint32_t ip, uint16_t port, uint8_t mac_tail) {
    Peer p;
    p.ip = ip;
    p.port = port;
    p.mac = {0x02, 0, 0, 0, 0, mac_tail};
    return p;
}

TEST_F(Tftp, DataFromAnotherAddressOrPortIsRefusedAndTheTransferGoesOn) {
    const struct {
        const char* what;
        Peer from;
    } cases[] = {
        {"another port of the same host", Stranger(peer.ip, peer.port + 1, peer.mac[5])},
        {"another host, same port", Stranger(0xc0a81009, peer.port, 0x09)},
        {"another host and port", Stranger(0xc0a8100a, 5555, 0x0a)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The peer's own address is in the cache from SetUp. A new host has to be introduced, or
        // the board would send an ARP request in place of the error checked below.
        if (c.from.ip != peer.ip)
            rig.Introduce(c.from);
        download_end = 0;
        rig.Deliver(peer.Wrq("image.bin"));
        ExpectAck(rig.TakeOne(), peer, 0);
        const Bytes one = Pattern(512, 1), two = Pattern(100, 2);
        // The stranger's block 1, then its last block, before the real ones.
        rig.Deliver(c.from.Data(1, Pattern(512, 0x55)));
        ExpectError(rig.TakeOne(), c.from, 5, "Unknown transfer ID");
        rig.Deliver(peer.Data(1, one));
        ExpectAck(rig.TakeOne(), peer, 1);
        // This block carries the number expected next and is short, so taking it would finish the
        // transfer with the wrong data. Sender identity has to be checked before the block number.
        rig.Deliver(c.from.Data(2, Pattern(10, 0x66)));
        ExpectError(rig.TakeOne(), c.from, 5, "Unknown transfer ID");
        EXPECT_EQ(download_end, 0u);
        rig.Deliver(peer.Data(2, two));
        ExpectAck(rig.TakeOne(), peer, 2);
        EXPECT_EQ(download_end, 1u);
        // 512 + 100 = 612 bytes, which the console line below reports in hex as 264.
        EXPECT_EQ(download_len, 612u);
        EXPECT_EQ(Stored(kAddr, 512), one);
        EXPECT_EQ(Stored(kAddr + 512, 100), two);
        EXPECT_EQ(rig.Console(),
                  "Begin to receive filename: image.bin, transtype: octet.\r\n"
                  "TFTP transfer finished, and receive 264 bytes.\r\n");
    }
}

TEST_F(Tftp, UncachedStrangerGetsOnlyAnArpRequestAndStoresNothing) {
    const Peer other = Stranger(0xc0a8100b, 7000, 0x0b);
    rig.Deliver(peer.Wrq("a"));
    rig.Take();
    // The refusal itself cannot be sent while the stranger's hardware address is unknown, so the
    // ARP request takes its place. The peer's block 1 must still be accepted afterwards, which
    // shows that this one did not advance the transfer.
    rig.Deliver(other.Data(1, Pattern(512, 0x55)));
    const ParsedFrame req = rig.TakeOne();
    ASSERT_TRUE(req.arp);
    EXPECT_EQ(req.arp_tpa, other.ip);
    EXPECT_EQ(Stored(kAddr, 512), Bytes(512, 0));
    rig.Deliver(peer.Data(1, Pattern(5, 1)));
    ExpectAck(rig.TakeOne(), peer, 1);
    EXPECT_EQ(Stored(kAddr, 5), Pattern(5, 1));
}

TEST_F(Tftp, WriteRequestFromAnotherHostDuringATransferIsRefused) {
    const Peer other = Stranger(0xc0a81009, peer.port, 0x09);
    rig.Introduce(other);
    rig.Deliver(peer.Wrq("mine"));
    rig.Take();
    rig.Deliver(peer.Data(1, Pattern(512, 1)));
    ExpectAck(rig.TakeOne(), peer, 1);
    rig.Console();
    download_addr = 0x0c100000;  // a hijacker would also move the storage
    rig.Deliver(other.Wrq("theirs"));
    ExpectError(rig.TakeOne(), other, 0, "Another transfer is in progress");
    EXPECT_EQ(rig.Console(), "");
    rig.Deliver(other.Data(1, Pattern(512, 0x55)));
    ExpectError(rig.TakeOne(), other, 5, "Unknown transfer ID");
    rig.Deliver(peer.Data(2, Pattern(20, 2)));
    ExpectAck(rig.TakeOne(), peer, 2);
    EXPECT_EQ(download_len, 532u);
    EXPECT_EQ(Stored(kAddr, 512), Pattern(512, 1));
    EXPECT_EQ(Stored(kAddr + 512, 20), Pattern(20, 2));
    rig.Console();
    // Finished, the file is the shell's until its wait takes it: no request starts over it.
    rig.Deliver(other.Wrq("theirs"));
    ExpectError(rig.TakeOne(), other, 0, "Another transfer is in progress");
    rig.Deliver(other.Data(1, Pattern(30, 3)));
    ExpectError(rig.TakeOne(), other, 5, "Unknown transfer ID");
    EXPECT_EQ(rig.Console(), "");
    EXPECT_EQ(download_len, 532u);
    EXPECT_EQ(Stored(kAddr, 512), Pattern(512, 1));
    // The next wait serves the other host.
    rig.StartDownload(0x0c100000);
    rig.Deliver(other.Wrq("theirs"));
    ExpectAck(rig.TakeOne(), other, 0);
    rig.Deliver(other.Data(1, Pattern(30, 3)));
    ExpectAck(rig.TakeOne(), other, 1);
    EXPECT_EQ(Stored(0x0c100000, 30), Pattern(30, 3));
}

// Frames queued behind a transfer's last block, taken in the same service call as that block,
// must not change the finished file: the shell would report its length and use a mixed image.
TEST_F(Tftp, FramesBehindTheLastBlockLeaveTheFinishedFileAlone) {
    const Peer other = Stranger(0xc0a81009, 4000, 0x09);
    const Peer again = Stranger(peer.ip, peer.port + 3, peer.mac[5]);  // the same host restarted
    rig.Introduce(other);
    const struct {
        const char* what;
        const Peer& from;
    } cases[] = {{"a second client", other}, {"the same host's new client", again}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rig.StartDownload(kAddr);
        const Bytes file = Pattern(612, 4);
        rig.Deliver(peer.Wrq("first.bin"));
        rig.Deliver(peer.Data(1, Slice(file, 0, 512)));
        rig.Take();
        rig.Console();
        rig.nic().receive(peer.Data(2, Slice(file, 512, 100)));
        rig.nic().receive(c.from.Wrq("second.bin"));
        rig.nic().receive(c.from.Data(1, Pattern(512, 0x77)));
        rig.Serve();
        const std::vector<ParsedFrame> sent = rig.Take();
        ASSERT_FALSE(sent.empty());
        ExpectAck(sent[0], peer, 2);
        for (size_t i = 1; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].tftp_op, 5) << "only refusals after the end";
        }
        EXPECT_EQ(rig.Console(), "TFTP transfer finished, and receive 264 bytes.\r\n");
        EXPECT_EQ(download_end, 1u);
        EXPECT_EQ(download_len, 612u);
        EXPECT_EQ(Stored(kAddr, 612), file);
    }
}

// A client started again on the same host uses a new port: its request restarts the transfer,
// which then belongs to the new port; the old port's blocks are refused.
TEST_F(Tftp, WriteRequestFromTheSameHostRestartsOnItsNewPort) {
    // The address matches the running transfer, and that is why this request restarts it where one
    // from another host would be refused.
    const Peer again = Stranger(peer.ip, peer.port + 7, peer.mac[5]);
    rig.Deliver(peer.Wrq("old"));
    rig.Take();
    rig.Deliver(peer.Data(1, Pattern(512, 1)));
    ExpectAck(rig.TakeOne(), peer, 1);
    rig.Console();
    rig.Deliver(again.Wrq("new"));
    ExpectAck(rig.TakeOne(), again, 0);
    EXPECT_EQ(rig.Console(), "Begin to receive filename: new, transtype: octet.\r\n");
    // Block 2 would have been next in the old transfer. It must get an error, not a repeated
    // acknowledgement of block 0, which is how an early block from the transfer's own port would
    // be treated.
    rig.Deliver(peer.Data(2, Pattern(512, 2)));
    ExpectError(rig.TakeOne(), peer, 5, "Unknown transfer ID");
    rig.Deliver(again.Data(1, Pattern(40, 9)));
    ExpectAck(rig.TakeOne(), again, 1);
    EXPECT_EQ(download_len, 40u);
    EXPECT_EQ(Stored(kAddr, 40), Pattern(40, 9));
}

// --- hostile and odd packets ---------------------------------------------------------------

TEST_F(Tftp, DataBeforeAnyWriteRequestIsRefused) {
    WatchMemoryStores();
    rig.Deliver(peer.Data(1, Pattern(100)));
    rig.Deliver(peer.Data(0, Pattern(100)));
    EXPECT_TRUE(rig.Take().empty());
    EXPECT_EQ(download_end, 0u);
    EXPECT_EQ(rig.Console(), "");
    EXPECT_TRUE(memory_stores.empty()) << std::hex << memory_stores.front().first;
    // The receiver still takes the transfer that follows, from its first byte.
    SendFile(Pattern(100));
    EXPECT_EQ(Stored(kAddr, 100), Pattern(100));
}

TEST_F(Tftp, BlockPastTheEndOfAFinishedTransferIsNotAppended) {
    rig.Deliver(peer.Wrq("a"));
    rig.Take();
    rig.Deliver(peer.Data(1, Pattern(10, 1)));
    rig.Take();
    // Clearing the flag does not make the receiver forget the finished transfer. Block 2 must not
    // extend it, yet a repeat of block 1 is still acknowledged, so a client that lost the last
    // acknowledgement can finish.
    download_end = 0;  // the shell re-arms
    rig.Deliver(peer.Data(2, Pattern(10, 2)));
    EXPECT_TRUE(rig.Take().empty());
    EXPECT_EQ(download_end, 0u);
    EXPECT_EQ(Stored(kAddr + 10, 10), Bytes(10, 0));
    rig.Deliver(peer.Data(1, Pattern(10, 1)));  // the last block again: acknowledged
    ExpectAck(rig.TakeOne(), peer, 1);
}

TEST_F(Tftp, LongNameAndModeAreCutToNineCharacters) {
    struct Case {
        Bytes request;  // TFTP payload after the opcode
        const char* line;
    } cases[] = {
        {Bytes{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 0,
               'o', 'c', 't', 'e', 't', 'o', 'c', 't', 'e', 't', 0},
         "Begin to receive filename: abcdefghi, transtype: octetocte.\r\n"},
        {Bytes{'n', 'a', 'm', 'e'}, "Begin to receive filename: name, transtype: .\r\n"},
        {Bytes{'n', 0, 'm', 'o', 'd', 'e'}, "Begin to receive filename: n, transtype: mode.\r\n"},
        {Bytes{}, "Begin to receive filename: , transtype: .\r\n"},
        {Bytes(600, 'z'), "Begin to receive filename: zzzzzzzzz, transtype: .\r\n"},
        // Terminal control bytes from the network never reach the console as they are.
        {Bytes{'a', 0x1b, '[', '2', 'J', '\r', 0, 'o', 0x9b, 0x07, 0},
         "Begin to receive filename: a?[2J?, transtype: o??.\r\n"},
    };
    for (const Case& c : cases) {
        Bytes payload = {0, 2};
        for (uint8_t b : c.request) payload.push_back(b);
        if (payload.size() > 1400)
            payload.resize(1400);
        rig.Console();
        // All the requests come from the same host, so each restarts the transfer left open by the
        // one before. Even an empty request is accepted and acknowledged as block 0.
        rig.Deliver(peer.ToBoard(69, payload));
        ExpectAck(rig.TakeOne(), peer, 0);
        const std::string got = rig.Console();
        EXPECT_EQ(got, c.line) << Escape(got);
    }
}

TEST_F(Tftp, NameWithoutNulStopsAtTheUdpLengthNotAtStaleBytes) {
    // The frame carries more bytes than the UDP length names: the name ends with the datagram.
    Bytes payload = {0, 2, 'a', 'b', 'c', 'X', 'Y', 0};
    korax_test::UdpOptions udp;
    // 8 bytes of UDP header, 2 of opcode and the 3 letters "abc". The rest of the payload, "XY"
    // and its NUL, lies beyond the datagram's end.
    udp.length = 8 + 5;
    udp.checksum = false;
    rig.Deliver(peer.ToBoard(69, payload, udp));
    ExpectAck(rig.TakeOne(), peer, 0);
    EXPECT_EQ(rig.Console(), "Begin to receive filename: abc, transtype: .\r\n");
}

TEST_F(Tftp, DataBlockWithHostileUdpLengthIsDropped) {
    rig.Deliver(peer.Wrq("a"));
    rig.Take();
    const Bytes block = Pattern(512, 5);
    // 8 to 11 are too short for the opcode and block number. 12 is left out because it is a valid
    // empty block, which would end the transfer. 8 + 4 + 513 fits in the frame but holds one byte
    // more than a block may; the last two claim more than the 608 bytes of UDP really sent.
    const uint16_t lengths[] = {8, 9, 10, 11, 8 + 4 + 513, 8 + 4 + 600, 0xffff};
    for (uint16_t len : lengths) {
        SCOPED_TRACE(len);
        korax_test::UdpOptions udp;
        udp.length = len;
        udp.checksum = false;
        Bytes payload = korax_test::TftpData(1, block);
        payload.resize(600, 0x77);  // more bytes on the wire than one block
        rig.Deliver(peer.ToBoard(69, payload, udp));
        EXPECT_TRUE(rig.Take().empty());
        EXPECT_EQ(download_end, 0u);
    }
    EXPECT_EQ(Stored(kAddr, 600), Bytes(600, 0));
    // The transfer is still at block 1.
    rig.Deliver(peer.Data(1, Pattern(7)));
    ExpectAck(rig.TakeOne(), peer, 1);
    EXPECT_EQ(download_len, 7u);
}

TEST_F(Tftp, OtherOpcodesGetNoAnswer) {
    rig.Deliver(peer.Wrq("a"));
    rig.Take();
    rig.Console();
    // None of these may disturb the open transfer, not even the error packet: block 1 is still
    // expected and accepted afterwards.
    const Bytes packets[] = {
        {0, 1, 'f', 0, 'o', 'c', 't', 'e', 't', 0},  // read request
        korax_test::TftpAck(0),
        {0, 5, 0, 1, 'n', 'o', 0},  // error
        {0, 9, 0, 1},
        {0},  // shorter than an opcode
        {},
    };
    for (const Bytes& p : packets) rig.Deliver(peer.ToBoard(69, p));
    EXPECT_TRUE(rig.Take().empty());
    EXPECT_EQ(rig.Console(), "");
    rig.Deliver(peer.Data(1, Pattern(3)));
    ExpectAck(rig.TakeOne(), peer, 1);
}

// A file reaching the monitor's own memory at 0x0c7c0000: the block that would cross it is
// refused with a TFTP error, nothing is written there, and the transfer does not finish.
TEST_F(Tftp, FileReachingTheMonitorIsRefusedWithAnError) {
    // Blocks 1 and 2 use 1024 of the 1124 bytes. Block 3 needs 512 where 100 are left and would
    // reach 412 bytes into the monitor.
    const uint32_t addr = 0x0c7c0000 - 1024 - 100;  // room for two blocks and 100 bytes
    download_addr = addr;
    uint8_t* monitor = rig.hb().board().sdram(0x0c7c0000, 4096);
    // Untouched memory reads as zero in these tests, so a nonzero fill is needed to notice stray
    // zero bytes being written too.
    std::memset(monitor, 0xa5, 4096);
    rig.Deliver(peer.Wrq("big"));
    rig.Take();
    for (uint16_t b = 1; b <= 2; ++b) {
        rig.Deliver(peer.Data(b, Pattern(512, static_cast<uint8_t>(b))));
        ExpectAck(rig.TakeOne(), peer, b);
    }
    for (int attempt = 0; attempt < 2; ++attempt) {  // the host retransmits after an error loss
        rig.Deliver(peer.Data(3, Pattern(512, 3)));
        const ParsedFrame err = rig.TakeOne();
        ASSERT_TRUE(err.udp);
        EXPECT_TRUE(err.udp_checksum_ok);
        EXPECT_EQ(err.udp_sport, 69);
        EXPECT_EQ(err.udp_dport, peer.port);
        EXPECT_EQ(err.tftp_op, 5);
        EXPECT_EQ(err.tftp_block, 3);  // error code: disk full
        ASSERT_FALSE(err.tftp_data.empty());
        EXPECT_EQ(err.tftp_data.back(), 0);
    }
    EXPECT_EQ(download_end, 0u);
    // The refusal covers the whole block: the 100 bytes that would have fitted are not written
    // either.
    EXPECT_EQ(Stored(addr + 1024, 100), Bytes(100, 0));
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(monitor[i], 0xa5) << i;
    // A short last block that still fits would have been fine: a new request starts over.
    rig.Deliver(peer.Wrq("small"));
    ExpectAck(rig.TakeOne(), peer, 0);
    rig.Deliver(peer.Data(1, Pattern(100, 9)));
    ExpectAck(rig.TakeOne(), peer, 1);
    EXPECT_EQ(download_len, 100u);
}

TEST_F(Tftp, FileEndingExactlyAtTheMonitorIsAccepted) {
    const uint32_t addr = 0x0c7c0000 - 1024;
    download_addr = addr;
    rig.Deliver(peer.Wrq("fits"));
    rig.Take();
    rig.Deliver(peer.Data(1, Pattern(512, 1)));
    ExpectAck(rig.TakeOne(), peer, 1);
    rig.Deliver(peer.Data(2, Pattern(512, 2)));
    ExpectAck(rig.TakeOne(), peer, 2);
    // 1024 is a multiple of 512, so an empty block has to end the file. Its store address is
    // already 0x0c7c0000, and it must pass the limit check because it writes nothing.
    rig.Deliver(peer.Data(3, Bytes{}));
    ExpectAck(rig.TakeOne(), peer, 3);
    EXPECT_EQ(download_end, 1u);
    EXPECT_EQ(download_len, 1024u);
}

// The one check of the download area, for the receiver and every command: SDRAM from its start
// up to the monitor at 0x0c7c0000, an empty range allowed to start at the end, no wrap-around.
TEST(DownloadArea, BoundsOfTheOneCheck) {
    const struct {
        uint32_t addr, len;
        int inside;
    } cases[] = {
        {0x0c000000, 0, 1},          {0x0c000000, 0x7c0000, 1}, {0x0c000000, 0x7c0001, 0},
        {0x0bffffff, 1, 0},          {0x0c7bffff, 1, 1},        {0x0c7bffff, 2, 0},
        {0x0c7c0000, 0, 1},          {0x0c7c0000, 1, 0},        {0x0c7c0001, 0, 0},
        {0x0c7bff00, 0xffffff00, 0}, {0xffffffff, 1, 0},        {0x00000000, 4, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InDownloadArea(c.addr, c.len), c.inside) << std::hex << c.addr << " " << c.len;
}

TEST_F(Tftp, DownloadAddressOutsideSdramStoresNothing) {
    const uint32_t addrs[] = {0x00000000, 0x0bfffff0, 0x0c7c0000, 0x0c7c0100,
                              0x0c7fff00, 0x0c800000, 0xfffffe00};
    WatchMemoryStores();
    for (uint32_t a : addrs) {
        SCOPED_TRACE(a);
        download_addr = a;
        rig.Deliver(peer.Wrq("x"));
        rig.Take();
        rig.Deliver(peer.Data(1, Pattern(512)));
        const ParsedFrame f = rig.TakeOne();
        EXPECT_EQ(f.tftp_op, 5);
        EXPECT_TRUE(memory_stores.empty()) << std::hex << memory_stores.front().first;
        memory_stores.clear();
    }
    EXPECT_EQ(download_end, 0u);
    // Nothing of the blocks reached the SDRAM by any other way either.
    const uint8_t* sdram = rig.hb().board().sdram_base();
    EXPECT_EQ(std::count(sdram, sdram + sim::Board::kSdramSize, 0), sim::Board::kSdramSize);
}

}  // namespace
