// The user-mode network against real sockets on loopback.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "cli_support.h"
#include "emu/net/egress_filter.h"
#include "emu/net/net_backend.h"
#include "nic/nic_port.h"
#include "slirp_test_support.h"
#include "wire.h"

namespace emu::net {
namespace {

using wire::Bytes;

// Drives a network backend the way the emulated board would, and checks what crosses to real
// loopback sockets on the other side. A test opens a backend from an option string, plays the
// board by sending hand-built Ethernet frames, and reads the answers from a list that the attached
// callback fills. Frames for the board reach that list during a poll, so a test polls before it
// looks there. Tests that forward datagrams must first answer slirp's ARP request, since the
// payload waits until slirp knows the board's MAC. Others check the egress filter, the injected
// faults and the backend choice on the command line.
struct Link {
    std::unique_ptr<NetBackend> backend;
    // In order of delivery. Nothing empties it but the test itself, so a test that waits for a
    // second frame has to clear it first.
    std::vector<Frame> to_board;
};

// Parses the option, builds the backend and attaches a callback that appends to the link's own
// list. On failure the returned link has a null backend, which is why callers assert on it before
// they use it.
Link Open(const std::string& option) {
    std::string error;
    const auto options = ParseNetOption(option, &error);
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in
    // a function that returns a Link.
    EXPECT_TRUE(options) << error;
    Link link;
    if (options) {
        link.backend = MakeNetBackend(*options, &error);
    }
    EXPECT_TRUE(link.backend) << error;
    if (link.backend) {
        auto* frames = &link.to_board;
        link.backend->attach([frames](const Frame& f) { frames->push_back(f); });
    }
    return link;
}

// Polls until a frame reaches the board or `ms` pass.
bool WaitForBoardFrame(Link& link, int ms) {
    // The steady clock keeps the deadline right even if the system time is set while the test
    // runs.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The list is checked before the first poll, so a frame left over from earlier makes this
    // return true at once.
    while (link.to_board.empty() && std::chrono::steady_clock::now() < end) {
        link.backend->poll(10);
    }
    return !link.to_board.empty();
}

TEST(SlirpBackend, AnswersArpForTheVirtualHost) {
    Link link = Open("user,hostfwd=udp:127.0.0.1:0-:69");
    ASSERT_TRUE(link.backend);
    link.backend->send(BoardArpRequest(wire::kHostIp));
    link.backend->poll(0);
    // Exactly one: the request was a broadcast for one address, and the answer is already there
    // for a poll that does not wait.
    ASSERT_EQ(link.to_board.size(), 1u);
    const Bytes& reply = link.to_board[0];
    ASSERT_TRUE(wire::IsArp(reply, 2));
    // An Ethernet frame starts with its destination MAC, so this compares the first six bytes with
    // the board's address.
    EXPECT_TRUE(std::equal(wire::kBoardMac.begin(), wire::kBoardMac.end(), reply.begin()));
    EXPECT_EQ(wire::ArpSenderIp(reply), wire::kHostIp);
    EXPECT_EQ(wire::ArpSenderMac(reply), kSlirpMac);
    EXPECT_EQ(wire::ArpTargetIp(reply), wire::kBoardIp);
    EXPECT_EQ(link.backend->stats().to_host, 1u);
}

TEST(SlirpBackend, ForwardsLoopbackUdpToTheBoardAndBack) {
    // Host port 0 lets the system choose a free port, so tests can run side by side. The port
    // really bound is read back through forwards().
    Link link = Open("user,hostfwd=udp:127.0.0.1:0-:69");
    ASSERT_TRUE(link.backend);
    const auto rules = link.backend->forwards();
    ASSERT_EQ(rules.size(), 1u);
    const uint16_t port = rules[0].host_port;
    ASSERT_NE(port, 0);
    // The description has to show a tftp command with the port that was bound, not the 0 from the
    // option.
    EXPECT_NE(link.backend->describe().find("tftp -m binary 127.0.0.1 " + std::to_string(port) +
                                            " -c put FILE"),
              std::string::npos)
        << link.backend->describe();

    UdpSocket client;
    client.send_to(port, "hello board");
    // Slirp does not know the board's MAC yet and asks for it first.
    ASSERT_TRUE(WaitForBoardFrame(link, 2000));
    // A copy, because the list is cleared below while the request's fields belong to this step of
    // the exchange.
    const Bytes ask = link.to_board[0];
    ASSERT_TRUE(wire::IsArp(ask, 1));
    EXPECT_EQ(wire::ArpTargetIp(ask), wire::kBoardIp);
    EXPECT_EQ(wire::ArpSenderIp(ask), wire::kHostIp);
    link.to_board.clear();

    // The waiting datagram follows the board's answer at once, in the same poll.
    link.backend->send(
        wire::Arp(2, wire::kBoardMac, wire::kBoardIp, kSlirpMac, wire::kHostIp, kSlirpMac));
    link.backend->poll(0);
    ASSERT_EQ(link.to_board.size(), 1u);
    const wire::UdpView udp = wire::ParseUdp(link.to_board[0]);
    ASSERT_TRUE(udp.ok);
    EXPECT_TRUE(udp.ip_sum_ok);
    EXPECT_TRUE(udp.udp_sum_ok);
    EXPECT_EQ(udp.sip, wire::kHostIp);
    EXPECT_EQ(udp.dip, wire::kBoardIp);
    // The source port is the client's own, so a reply to udp.sport finds its way back to this
    // client.
    EXPECT_EQ(udp.sport, client.port());
    EXPECT_EQ(udp.dport, 69);
    EXPECT_EQ(std::string(udp.payload.begin(), udp.payload.end()), "hello board");

    link.backend->send(wire::Udp(kSlirpMac, wire::kBoardMac, wire::kBoardIp, wire::kHostIp, 69,
                                 udp.sport, Bytes{'a', 'c', 'k'}));
    link.backend->poll(0);
    uint16_t from = 0;
    EXPECT_EQ(client.receive(2000, &from), "ack");
    // The client must see the answer come from the port it wrote to. A tftp client, for one,
    // matches replies by port.
    EXPECT_EQ(from, port);
}

// Slirp's side resolved: the board has answered its ARP request, so datagrams flow at once.
uint16_t ResolvedForward(Link& link, UdpSocket& client) {
    const uint16_t port = link.backend->forwards()[0].host_port;
    client.send_to(port, "first");
    EXPECT_TRUE(WaitForBoardFrame(link, 2000));
    link.backend->send(
        wire::Arp(2, wire::kBoardMac, wire::kBoardIp, kSlirpMac, wire::kHostIp, kSlirpMac));
    // A poll hands over one frame, so a single one is not enough. With dup=100 the request and the
    // datagram come twice, four frames in all, and eight polls leave room for them.
    for (int i = 0; i < 8; ++i) {
        link.backend->poll(0);
    }
    // At least the ARP request and the datagram "first". Clearing them lets the caller count from
    // an empty list.
    EXPECT_GE(link.to_board.size(), 2u);
    link.to_board.clear();
    return port;
}

std::string Payload(const Frame& f) {
    const auto udp = wire::ParseUdp(f);
    return std::string(udp.payload.begin(), udp.payload.end());
}

// A board's reply leaves as the board sends it: the client has it before the next poll, so
// that an acknowledgement does not wait for the end of the CPU slice. Beyond kMaxQueued frames
// between two polls the rest are lost (see BoardFramesWaitingForAPollAreBounded).
TEST(SlirpBackend, BoardFramesGoToTheHostWithoutWaitingForAPoll) {
    Link link = Open("user,hostfwd=udp:127.0.0.1:0-:69");
    ASSERT_TRUE(link.backend);
    UdpSocket client;
    const uint16_t port = ResolvedForward(link, client);
    // There is no poll in this loop on purpose: the client can get the text only if send itself
    // carries the frame through to the socket.
    for (const std::string text : {"ack 1", "ack 2", "ack 3"}) {
        SCOPED_TRACE(text);
        link.backend->send(wire::Udp(kSlirpMac, wire::kBoardMac, wire::kBoardIp, wire::kHostIp, 69,
                                     client.port(), Bytes(text.begin(), text.end())));
        uint16_t from = 0;
        EXPECT_EQ(client.receive(2000, &from), text);
        EXPECT_EQ(from, port);
    }
    // Includes the ARP answer sent by ResolvedForward: nothing the board sent was filtered or lost
    // on the way.
    EXPECT_EQ(link.backend->stats().to_host, link.backend->stats().from_board);
}

TEST(SlirpBackend, BoardGetsOneFramePerPollInOrder) {
    Link link = Open("user,hostfwd=udp:127.0.0.1:0-:69");
    ASSERT_TRUE(link.backend);
    UdpSocket client;
    const uint16_t port = ResolvedForward(link, client);
    for (int i = 0; i < 5; ++i) {
        client.send_to(port, "datagram " + std::to_string(i));
    }
    // Stops as soon as the list is not empty, which takes datagram 0. The loop below therefore
    // starts at 1 and accounts for the other four.
    ASSERT_TRUE(WaitForBoardFrame(link, 2000));
    for (int i = 1; i < 5; ++i) {
        const size_t before = link.to_board.size();
        link.backend->poll(0);
        ASSERT_EQ(link.to_board.size(), before + 1) << "one frame per poll";
    }
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(Payload(link.to_board[i]), "datagram " + std::to_string(i));
    }
}

TEST(SlirpBackend, TooManyWaitingFramesAreLostNotHoarded) {
    // Every frame for the board doubled: two come in per poll, one goes out, so the queue
    // would grow without end.
    Link link = Open("user,hostfwd=udp:127.0.0.1:0-:69,dup=100");
    ASSERT_TRUE(link.backend);
    UdpSocket client;
    const uint16_t port = ResolvedForward(link, client);
    // The overflow count runs from the start of the backend, so the losses of this test are
    // measured as a difference.
    const uint64_t lost_before = link.backend->stats().overflow;
    // Twice the queue's limit in datagrams, four times in frames once each is doubled, so the
    // queue must overflow.
    const int sent = static_cast<int>(NetBackend::kMaxQueued) * 2;
    for (int i = 0; i < sent; ++i) {
        client.send_to(port, "d" + std::to_string(i));
    }
    // Gives the datagrams time to be waiting on the forwarded socket before the first poll.
    usleep(20000);
    size_t most = 0;
    // At one frame per poll, 2 * sent frames need at most 2 * sent polls. Twice that number leaves
    // the queue empty at the end.
    for (int i = 0; i < 4 * sent; ++i) {
        link.backend->poll(0);
        most = std::max(most, link.backend->queued());
    }
    const NetStats& s = link.backend->stats();
    EXPECT_EQ(link.backend->queued(), 0u);
    EXPECT_LE(most, NetBackend::kMaxQueued);
    EXPECT_GT(s.overflow, lost_before);
    // Every doubled frame is accounted for, either delivered or counted as overflow; a silent loss
    // would break the sum.
    EXPECT_EQ(link.to_board.size() + (s.overflow - lost_before), 2u * sent);
    // What does arrive keeps its order.
    int last = -1;
    for (const auto& f : link.to_board) {
        const int n = std::stoi(Payload(f).substr(1));
        // Equal numbers are allowed because both copies of a datagram may arrive. Gaps are allowed
        // too, since overflow removes frames.
        EXPECT_GE(n, last);
        last = n;
    }
}

TEST(OpenNetwork, CommandLineChoices) {
    std::string error;
    // Two choices at once are refused, and the message has to say that one is expected.
    EXPECT_FALSE(OpenNetwork({"user", "none"}, &error));
    EXPECT_NE(error.find("one"), std::string::npos) << error;
    EXPECT_FALSE(OpenNetwork({"user,hostfwd=bad"}, &error));
    auto none = OpenNetwork({"none"}, &error);
    ASSERT_TRUE(none) << error;
    EXPECT_NE(none->describe().find("none"), std::string::npos);

    // The default forward moves to a free port when 6969 is taken (here, or by someone else).
    {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        const sockaddr_in sa = korax_system::LoopbackAddress(6969);
        // The bind may fail because another process has the port. The test holds either way, as
        // 6969 is taken in both cases; the flag just words the failure message.
        const bool held = bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
        auto def = OpenNetwork({}, &error);
        ASSERT_TRUE(def) << error;
        ASSERT_EQ(def->forwards().size(), 1u);
        EXPECT_NE(def->forwards()[0].host_port, 6969) << (held ? "held here" : "held elsewhere");
        EXPECT_NE(def->forwards()[0].host_port, 0);
        EXPECT_EQ(def->forwards()[0].guest_port, 69);
        // Closed only after the checks, so that the port stays taken while OpenNetwork looks for
        // one.
        close(fd);
    }
}

// Without a network the emulator still sleeps in the backend's poll while the board waits:
// until its timeout, or until the console has input.
TEST(OpenNetwork, NonePollSleepsUntilTheWakeDescriptorHasInput) {
    std::string error;
    auto none = OpenNetwork({"none"}, &error);
    ASSERT_TRUE(none) << error;
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    std::atomic<bool> written{false};
    std::thread typist([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Set before the write: once poll wakes for the byte, the flag is already true. The other
        // order could fail by chance.
        written = true;
        EXPECT_EQ(write(pipe_fds[1], "k", 1), 1);
    });
    none->poll(10000, pipe_fds[0]);
    // EXPECT lets the test go on to the join below; leaving with the thread still joinable would
    // end the whole program.
    EXPECT_TRUE(written) << "poll returned before the input came";
    typist.join();
    char key = 0;
    // The byte is still in the pipe: poll watches the descriptor but leaves the input for the
    // console to read.
    EXPECT_EQ(read(pipe_fds[0], &key, 1), 1);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
}

TEST(SlirpBackend, GuardPassesOnlyArpAndAnswersForTheVirtualHost) {
    auto udp_from = [](uint16_t sport, uint32_t dip) {
        return wire::Udp(kSlirpMac, wire::kBoardMac, wire::kBoardIp, dip, sport, 1000, Bytes(4, 0));
    };
    auto ipv4_to = [&](uint32_t dip) { return udp_from(69, dip); };
    auto with_protocol = [&](uint8_t protocol, uint16_t sport) {
        Bytes f = udp_from(sport, wire::kHostIp);
        // Byte 23 is the IPv4 protocol field: 14 bytes of Ethernet header plus offset 9. The ports
        // stay where they are, as TCP and UDP both start with them.
        f[23] = protocol;
        return f;
    };
    auto fragment = [&](uint16_t flags_offset) {
        Bytes f = ipv4_to(wire::kHostIp);
        // Bytes 20 and 21 hold the IPv4 flags and fragment offset. 0x4000 is don't-fragment,
        // 0x2000 is more-fragments, and 0x0010 is an offset of 16 units, or 128 bytes.
        f[20] = flags_offset >> 8;
        f[21] = flags_offset & 0xff;
        return f;
    };
    Bytes dont_fragment = fragment(0x4000);
    Bytes ip_no_ports = ipv4_to(wire::kHostIp);
    // 14 + 20 + 2 bytes: the IPv4 header is whole but the destination port is cut off.
    ip_no_ports.resize(36);
    Bytes bad_version = ipv4_to(wire::kHostIp);
    // The high half is the version and the low half the header length in words: 0x65 is version 6
    // with 20 bytes, 0x44 below is version 4 with 16.
    bad_version[14] = 0x65;
    Bytes short_header = ipv4_to(wire::kHostIp);
    short_header[14] = 0x44;
    Bytes ipv6 = wire::Ether(kSlirpMac, wire::kBoardMac, 0x86dd);
    ipv6.resize(60);
    Bytes vlan = wire::Ether(kSlirpMac, wire::kBoardMac, 0x8100);
    vlan.resize(60);
    Bytes arp_runt = BoardArpRequest(wire::kHostIp);
    // One byte less than a whole ARP frame, 14 + 28 = 42. The IPv4 runt below is likewise one
    // short of 14 + 20 = 34.
    arp_runt.resize(41);
    Bytes ip_runt = ipv4_to(wire::kHostIp);
    ip_runt.resize(33);
    struct Case {
        const char* what;
        Bytes frame;
        Egress verdict;
    };
    const Case cases[] = {
        {"ARP for the host", BoardArpRequest(wire::kHostIp), Egress::kPass},
        {"ARP reply to the host",
         wire::Arp(2, wire::kBoardMac, wire::kBoardIp, kSlirpMac, wire::kHostIp, kSlirpMac),
         Egress::kPass},
        {"ARP for another board", BoardArpRequest(0xc0a81009), Egress::kOtherTarget},
        {"ARP for slirp's name server", BoardArpRequest(0xc0a81003), Egress::kOtherTarget},
        {"UDP answer from port 69 to the host", ipv4_to(wire::kHostIp), Egress::kPass},
        {"UDP from port 9000 to the host", udp_from(9000, wire::kHostIp), Egress::kNotAnswer},
        {"UDP from port 53 to the host", udp_from(53, wire::kHostIp), Egress::kNotAnswer},
        {"TCP from the forwarded TCP port", with_protocol(6, 8080), Egress::kPass},
        {"TCP from port 69 (forwarded for UDP only)", with_protocol(6, 69), Egress::kNotAnswer},
        {"ICMP to the host", with_protocol(1, 69), Egress::kNotAnswer},
        {"first fragment of more", fragment(0x2000), Egress::kNotAnswer},
        {"later fragment", fragment(0x0010), Egress::kNotAnswer},
        {"don't-fragment flag only", dont_fragment, Egress::kPass},
        {"IPv4 without room for ports", ip_no_ports, Egress::kRunt},
        {"IPv4 to the outside", ipv4_to(0x08080808), Egress::kOtherTarget},
        {"IPv4 to the name server", ipv4_to(0xc0a81003), Egress::kOtherTarget},
        {"IPv4 broadcast", ipv4_to(0xffffffff), Egress::kOtherTarget},
        {"IPv4 subnet broadcast", ipv4_to(0xc0a810ff), Egress::kOtherTarget},
        {"IP version 6 in an IPv4 type", bad_version, Egress::kBadHeader},
        {"IPv4 header length 16", short_header, Egress::kBadHeader},
        {"IPv6", ipv6, Egress::kNotAllowed},
        {"VLAN tag", vlan, Egress::kNotAllowed},
        {"ARP cut short", arp_runt, Egress::kRunt},
        {"IPv4 cut short", ip_runt, Egress::kRunt},
        {"13 bytes", Bytes(13, 0xff), Egress::kRunt},
        {"nothing", Bytes{}, Egress::kRunt},
    };
    EgressRules rules;
    // Port 8080 is opened for TCP alone. The passing UDP cases from port 69 rely on what a default
    // EgressRules already holds.
    rules.tcp_ports = {8080};
    for (const Case& c : cases) {
        EXPECT_EQ(CheckEgress(c.frame, rules), c.verdict)
            << c.what << ": " << EgressName(CheckEgress(c.frame, rules));
    }
}

TEST(SlirpBackend, RefusedFramesNeverReachSlirp) {
    Link link = Open("user,hostfwd=udp:127.0.0.1:0-:69");
    ASSERT_TRUE(link.backend);
    Bytes ipv6 = wire::Ether(kSlirpMac, wire::kBoardMac, 0x86dd);
    ipv6.resize(80);
    link.backend->send(ipv6);
    link.backend->send(BoardArpRequest(0xc0a81003));  // slirp would answer for its name server
    link.backend->send(Bytes(10, 0));
    // A flow of the board's own to a port of the host (slirp would carry it to loopback).
    UdpSocket service;
    link.backend->send(wire::Udp(kSlirpMac, wire::kBoardMac, wire::kBoardIp, wire::kHostIp, 9000,
                                 service.port(), Bytes{'x'}));
    Bytes giant = BoardArpRequest(wire::kHostIp);
    // One byte more than the longest untagged Ethernet frame without its checksum, 14 + 1500 =
    // 1514.
    giant.resize(1515);
    link.backend->send(giant);
    // Waits a little, so that an answer from slirp would have time to show up if a frame had got
    // through.
    link.backend->poll(20);
    EXPECT_TRUE(link.to_board.empty());
    // The five frames above, each refused for a reason of its own, count as sent by the board and
    // as filtered.
    EXPECT_EQ(link.backend->stats().from_board, 5u);
    EXPECT_EQ(link.backend->stats().filtered, 5u);
    EXPECT_EQ(link.backend->stats().to_host, 0u);
    uint16_t from = 0;
    EXPECT_EQ(service.receive(100, &from), "") << "the board reached a host service";
}

TEST(SlirpBackend, FaultsApplyPerDirection) {
    // Everything is lost: the request never reaches slirp, so nothing comes back either.
    Link lost = Open("user,hostfwd=udp:127.0.0.1:0-:69,drop=100");
    ASSERT_TRUE(lost.backend);
    lost.backend->send(BoardArpRequest(wire::kHostIp));
    lost.backend->poll(20);
    EXPECT_TRUE(lost.to_board.empty());
    EXPECT_EQ(lost.backend->stats().egress.dropped, 1u);
    EXPECT_EQ(lost.backend->stats().to_host, 0u);
    EXPECT_EQ(lost.backend->stats().from_host, 0u);

    // Duplicated in both directions: the request reaches slirp twice, each answer twice.
    Link dup = Open("user,hostfwd=udp:127.0.0.1:0-:69,dup=100");
    ASSERT_TRUE(dup.backend);
    dup.backend->send(BoardArpRequest(wire::kHostIp));
    for (int i = 0; i < 6; ++i) {
        dup.backend->poll(0);
    }
    EXPECT_EQ(dup.backend->stats().to_host, 2u);
    // One request becomes two, slirp answers both, and each answer is doubled: 1 * 2 * 2 = 4. Six
    // polls at one frame each are enough to collect them.
    EXPECT_EQ(dup.to_board.size(), 4u);
    for (const auto& f : dup.to_board) {
        EXPECT_TRUE(wire::IsArp(f, 2));
    }
}

TEST(SlirpBackend, HeldFrameIsReleasedAfterItsHoldTime) {
    Link link = Open("user,hostfwd=udp:127.0.0.1:0-:69,reorder=100,hold=30");
    ASSERT_TRUE(link.backend);
    // Taken before the send, so that the hold on the way out is part of the measured time.
    const auto start = std::chrono::steady_clock::now();
    link.backend->send(BoardArpRequest(wire::kHostIp));
    ASSERT_TRUE(WaitForBoardFrame(link, 1000));
    const auto waited = std::chrono::steady_clock::now() - start;
    // Held once on the way out, then the answer once on the way in.
    EXPECT_GE(waited, std::chrono::milliseconds(60));
    EXPECT_TRUE(wire::IsArp(link.to_board[0], 2));
    EXPECT_EQ(link.backend->stats().egress.reordered, 1u);
    EXPECT_EQ(link.backend->stats().ingress.reordered, 1u);
}

TEST(SlirpBackend, PortInUseIsReported) {
    UdpSocket taken;
    std::string error;
    const auto options = ParseNetOption(
        "user,hostfwd=udp:127.0.0.1:" + std::to_string(taken.port()) + "-:69", &error);
    // Parsing has to succeed: the clash shows when the backend binds the port, not in the option's
    // text.
    ASSERT_TRUE(options) << error;
    EXPECT_FALSE(MakeNetBackend(*options, &error));
    EXPECT_NE(error.find(std::to_string(taken.port())), std::string::npos) << error;
}

TEST(SlirpBackend, FreePortsDiffer) {
    // Both links stay open until the comparison, so neither port can be released and handed out
    // again.
    Link a = Open("user,hostfwd=udp:127.0.0.1:0-:69");
    Link b = Open("user,hostfwd=udp:127.0.0.1:0-:69");
    ASSERT_TRUE(a.backend && b.backend);
    EXPECT_NE(a.backend->forwards()[0].host_port, b.backend->forwards()[0].host_port);
}

TEST(NoneBackend, DropsEverything) {
    Link link = Open("none");
    ASSERT_TRUE(link.backend);
    link.backend->send(BoardArpRequest(wire::kHostIp));
    link.backend->poll(0);
    EXPECT_TRUE(link.to_board.empty());
    // The frame is counted although it goes nowhere.
    EXPECT_EQ(link.backend->stats().from_board, 1u);
}

}  // namespace
}  // namespace emu::net
