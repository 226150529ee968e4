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
#include "wire.h"

namespace emu::net {
namespace {

using wire::Bytes;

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

struct Link {
    std::unique_ptr<NetBackend> backend;
    std::vector<Frame> to_board;
};

Link Open(const std::string& option) {
    std::string error;
    const auto options = ParseNetOption(option, &error);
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
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (link.to_board.empty() && std::chrono::steady_clock::now() < end) {
        link.backend->poll(10);
    }
    return !link.to_board.empty();
}

Bytes BoardArpRequest(uint32_t target) {
    return wire::Arp(1, wire::kBoardMac, wire::kBoardIp, kZeroMac, target, wire::kBroadcast);
}

TEST(SlirpBackend, AnswersArpForTheVirtualHost) {
    Link link = Open("user,hostfwd=udp:127.0.0.1:0-:69");
    ASSERT_TRUE(link.backend);
    link.backend->send(BoardArpRequest(wire::kHostIp));
    link.backend->poll(0);
    ASSERT_EQ(link.to_board.size(), 1u);
    const Bytes& reply = link.to_board[0];
    ASSERT_TRUE(wire::IsArp(reply, 2));
    EXPECT_TRUE(std::equal(wire::kBoardMac.begin(), wire::kBoardMac.end(), reply.begin()));
    EXPECT_EQ(wire::ArpSenderIp(reply), wire::kHostIp);
    EXPECT_EQ(wire::ArpSenderMac(reply), kSlirpMac);
    EXPECT_EQ(wire::ArpTargetIp(reply), wire::kBoardIp);
    EXPECT_EQ(link.backend->stats().to_host, 1u);
}

TEST(SlirpBackend, ForwardsLoopbackUdpToTheBoardAndBack) {
    Link link = Open("user,hostfwd=udp:127.0.0.1:0-:69");
    ASSERT_TRUE(link.backend);
    const auto rules = link.backend->forwards();
    ASSERT_EQ(rules.size(), 1u);
    const uint16_t port = rules[0].host_port;
    ASSERT_NE(port, 0);
    EXPECT_NE(link.backend->describe().find("tftp -m binary 127.0.0.1 " + std::to_string(port) +
                                            " -c put FILE"),
              std::string::npos)
        << link.backend->describe();

    UdpSocket client;
    client.send_to(port, "hello board");
    // Slirp does not know the board's MAC yet and asks for it first.
    ASSERT_TRUE(WaitForBoardFrame(link, 2000));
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
    EXPECT_EQ(udp.sport, client.port());
    EXPECT_EQ(udp.dport, 69);
    EXPECT_EQ(std::string(udp.payload.begin(), udp.payload.end()), "hello board");

    link.backend->send(wire::Udp(kSlirpMac, wire::kBoardMac, wire::kBoardIp, wire::kHostIp, 69,
                                 udp.sport, Bytes{'a', 'c', 'k'}));
    link.backend->poll(0);
    uint16_t from = 0;
    EXPECT_EQ(client.receive(2000, &from), "ack");
    EXPECT_EQ(from, port);
}

// Slirp's side resolved: the board has answered its ARP request, so datagrams flow at once.
uint16_t ResolvedForward(Link& link, UdpSocket& client) {
    const uint16_t port = link.backend->forwards()[0].host_port;
    client.send_to(port, "first");
    EXPECT_TRUE(WaitForBoardFrame(link, 2000));
    link.backend->send(
        wire::Arp(2, wire::kBoardMac, wire::kBoardIp, kSlirpMac, wire::kHostIp, kSlirpMac));
    for (int i = 0; i < 8; ++i) {
        link.backend->poll(0);
    }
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
    for (const std::string text : {"ack 1", "ack 2", "ack 3"}) {
        SCOPED_TRACE(text);
        link.backend->send(wire::Udp(kSlirpMac, wire::kBoardMac, wire::kBoardIp, wire::kHostIp, 69,
                                     client.port(), Bytes(text.begin(), text.end())));
        uint16_t from = 0;
        EXPECT_EQ(client.receive(2000, &from), text);
        EXPECT_EQ(from, port);
    }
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
    const uint64_t lost_before = link.backend->stats().overflow;
    const int sent = static_cast<int>(NetBackend::kMaxQueued) * 2;
    for (int i = 0; i < sent; ++i) {
        client.send_to(port, "d" + std::to_string(i));
    }
    usleep(20000);
    size_t most = 0;
    for (int i = 0; i < 4 * sent; ++i) {
        link.backend->poll(0);
        most = std::max(most, link.backend->queued());
    }
    const NetStats& s = link.backend->stats();
    EXPECT_EQ(link.backend->queued(), 0u);
    EXPECT_LE(most, NetBackend::kMaxQueued);
    EXPECT_GT(s.overflow, lost_before);
    EXPECT_EQ(link.to_board.size() + (s.overflow - lost_before), 2u * sent);
    // What does arrive keeps its order.
    int last = -1;
    for (const auto& f : link.to_board) {
        const int n = std::stoi(Payload(f).substr(1));
        EXPECT_GE(n, last);
        last = n;
    }
}

TEST(OpenNetwork, CommandLineChoices) {
    std::string error;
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
        const bool held = bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
        auto def = OpenNetwork({}, &error);
        ASSERT_TRUE(def) << error;
        ASSERT_EQ(def->forwards().size(), 1u);
        EXPECT_NE(def->forwards()[0].host_port, 6969) << (held ? "held here" : "held elsewhere");
        EXPECT_NE(def->forwards()[0].host_port, 0);
        EXPECT_EQ(def->forwards()[0].guest_port, 69);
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
        written = true;
        EXPECT_EQ(write(pipe_fds[1], "k", 1), 1);
    });
    none->poll(10000, pipe_fds[0]);
    EXPECT_TRUE(written) << "poll returned before the input came";
    typist.join();
    char key = 0;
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
        f[23] = protocol;
        return f;
    };
    auto fragment = [&](uint16_t flags_offset) {
        Bytes f = ipv4_to(wire::kHostIp);
        f[20] = flags_offset >> 8;
        f[21] = flags_offset & 0xff;
        return f;
    };
    Bytes dont_fragment = fragment(0x4000);
    Bytes ip_no_ports = ipv4_to(wire::kHostIp);
    ip_no_ports.resize(36);
    Bytes bad_version = ipv4_to(wire::kHostIp);
    bad_version[14] = 0x65;
    Bytes short_header = ipv4_to(wire::kHostIp);
    short_header[14] = 0x44;
    Bytes ipv6 = wire::Ether(kSlirpMac, wire::kBoardMac, 0x86dd);
    ipv6.resize(60);
    Bytes vlan = wire::Ether(kSlirpMac, wire::kBoardMac, 0x8100);
    vlan.resize(60);
    Bytes arp_runt = BoardArpRequest(wire::kHostIp);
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
    giant.resize(1515);
    link.backend->send(giant);
    link.backend->poll(20);
    EXPECT_TRUE(link.to_board.empty());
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
    EXPECT_EQ(dup.to_board.size(), 4u);
    for (const auto& f : dup.to_board) {
        EXPECT_TRUE(wire::IsArp(f, 2));
    }
}

TEST(SlirpBackend, HeldFrameIsReleasedAfterItsHoldTime) {
    Link link = Open("user,hostfwd=udp:127.0.0.1:0-:69,reorder=100,hold=30");
    ASSERT_TRUE(link.backend);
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
    ASSERT_TRUE(options) << error;
    EXPECT_FALSE(MakeNetBackend(*options, &error));
    EXPECT_NE(error.find(std::to_string(taken.port())), std::string::npos) << error;
}

TEST(SlirpBackend, FreePortsDiffer) {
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
    EXPECT_EQ(link.backend->stats().from_board, 1u);
}

uint64_t FramesOffered(const sim::Ne2000& nic) {
    const auto& s = nic.stats();
    return s.rx_stored + s.rx_not_running + s.rx_filtered + s.rx_overflow + s.rx_oversize;
}

// The user network attached to a board of its own, for what happens in guest time.
class SlirpOnBoard : public testing::Test {
   protected:
    void SetUp() override {
        std::string error;
        backend_ = OpenNetwork({"user,hostfwd=udp:127.0.0.1:0-:69"}, &error);
        ASSERT_TRUE(backend_) << error;
        backend_->attach(std::make_unique<emu::NicPort>(board_));
    }
    // Slirp learns the board's MAC from the board's ARP reply, a millisecond of guest time ago.
    void AnswerSlirpsArp() {
        backend_->send(
            wire::Arp(2, wire::kBoardMac, wire::kBoardIp, kSlirpMac, wire::kHostIp, kSlirpMac));
        board_.clock().advance_to_ps(board_.clock().now_ps() + sim::kPsPerMs);
        backend_->poll(0);
    }
    // Sends "datagram 0" .. "datagram n-1" to the forward from loopback and polls (for up to
    // 2 s) while slirp brings them up, guest time standing still; returns how many wait.
    size_t DatagramsWaiting(size_t n) {
        const uint16_t port = backend_->forwards()[0].host_port;
        for (size_t i = 0; i < n; ++i) client_.send_to(port, "datagram " + std::to_string(i));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (backend_->queued() < n && std::chrono::steady_clock::now() < end) backend_->poll(10);
        return backend_->queued();
    }
    sim::Board board_;
    std::unique_ptr<NetBackend> backend_;
    UdpSocket client_;
};

TEST_F(SlirpOnBoard, FramesReachTheBoardAtWireSpeedInGuestTime) {
    EXPECT_EQ(NetBackend::WireTimePs(42), 84 * 800000u);  // padded to 60
    EXPECT_EQ(NetBackend::WireTimePs(1514), 1538 * 800000u);
    // The board's request takes the wire for 67.2 us, then slirp's answer (a 64-byte frame)
    // its own time: it may not reach the board before both have passed.
    const uint64_t t0 = board_.clock().now_ps();
    backend_->send(BoardArpRequest(wire::kHostIp));
    for (int i = 0; i < 3; ++i) {
        backend_->poll(0);
    }
    EXPECT_EQ(backend_->queued(), 1u);
    EXPECT_EQ(FramesOffered(board_.nic()), 0u) << "arrived with no guest time passed";
    uint64_t arrived = 0;
    for (uint64_t t = t0; t < t0 + 500 * sim::kPsPerUs && !arrived; t += sim::kPsPerUs) {
        board_.clock().advance_to_ps(t);
        backend_->poll(0);
        if (FramesOffered(board_.nic()) > 0) {
            arrived = board_.clock().now_ps();
        }
    }
    ASSERT_NE(arrived, 0u) << "never delivered";
    EXPECT_GE(arrived, t0 + NetBackend::WireTimePs(42) + NetBackend::WireTimePs(64));
    EXPECT_LE(arrived,
              t0 + NetBackend::WireTimePs(42) + NetBackend::WireTimePs(64) + 2 * sim::kPsPerUs);
    EXPECT_EQ(FramesOffered(board_.nic()), 1u);
    EXPECT_EQ(backend_->queued(), 0u);
    EXPECT_EQ(backend_->stats().to_board, 1u);
}

// Frames that came up together reach the board back to back at wire speed: each poll hands
// over every frame the wire has carried by then, not one per poll, and none early.
TEST_F(SlirpOnBoard, EveryFrameTheWireHasCarriedArrivesAtOnePoll) {
    AnswerSlirpsArp();
    ASSERT_EQ(DatagramsWaiting(5), 5u);
    const uint64_t offered = FramesOffered(board_.nic());
    const uint64_t t0 = board_.clock().now_ps();
    const uint64_t each = NetBackend::WireTimePs(42 + 10);
    board_.clock().advance_to_ps(t0 + 2 * each + each / 2);
    backend_->poll(0);
    EXPECT_EQ(FramesOffered(board_.nic()) - offered, 2u) << "two frames' wire time has passed";
    board_.clock().advance_to_ps(t0 + 10 * each);
    backend_->poll(0);
    EXPECT_EQ(FramesOffered(board_.nic()) - offered, 5u) << "the other three at the next poll";
    EXPECT_EQ(backend_->queued(), 0u);
}

// A ring without room keeps the frames waiting for a later poll instead of losing them.
TEST_F(SlirpOnBoard, FramesWaitWhileTheControllersRingIsFull) {
    sim::Ne2000& nic = board_.nic();
    // A started controller with a ring of two pages: one small frame fills it (BNRY's page is
    // never written).
    auto reg = [&](unsigned r, uint8_t v) { nic.write(r << 1, 1, v); };
    reg(0x00, 0x21);  // stop, page 0
    reg(0x01, 0x46);  // PSTART
    reg(0x02, 0x48);  // PSTOP
    reg(0x03, 0x46);  // BNRY
    reg(0x0c, 0x04);  // RCR: broadcast
    reg(0x00, 0x61);  // page 1
    // PAR0..5: the board's station address
    for (unsigned i = 0; i < 6; ++i) reg(0x01 + i, wire::kBoardMac[i]);
    reg(0x07, 0x47);  // CURR
    reg(0x00, 0x22);  // start, page 0
    AnswerSlirpsArp();
    ASSERT_EQ(DatagramsWaiting(2), 2u);
    board_.clock().advance_to_ps(board_.clock().now_ps() + sim::kPsPerMs);
    backend_->poll(0);
    EXPECT_EQ(nic.stats().rx_stored, 1u);
    EXPECT_EQ(nic.stats().rx_overflow, 0u);
    EXPECT_EQ(backend_->queued(), 1u) << "the second waits";
    reg(0x03, 0x47);  // the driver takes the frame
    board_.clock().advance_to_ps(board_.clock().now_ps() + sim::kPsPerMs);
    backend_->poll(0);
    EXPECT_EQ(nic.stats().rx_stored, 2u);
    EXPECT_EQ(backend_->queued(), 0u);
}

// The board's side as the backend sees it: a port that records what passes and what is asked.
class RecordingPort final : public FramePort {
   public:
    struct Log {
        std::function<void(const Frame&)> take;
        std::vector<Frame> received;
        bool room = true;
        std::optional<uint64_t> now_ps;
        bool destroyed = false;
    };
    explicit RecordingPort(Log& log) : log_(log) {}
    ~RecordingPort() override { log_.destroyed = true; }
    void take_frames(std::function<void(const Frame&)> take) override { log_.take = take; }
    bool can_receive(size_t) const override { return log_.room; }
    void receive(const Frame& frame) override { log_.received.push_back(frame); }
    std::optional<uint64_t> guest_time_ps() const override { return log_.now_ps; }

   private:
    Log& log_;
};

// What the board transmits through its port reaches the host side, the answer waits while the
// port has no room and comes once it has, and the backend lets go of the port when it ends.
TEST(NetBackend, SpeaksToTheBoardThroughItsPort) {
    RecordingPort::Log log;
    {
        std::string error;
        auto backend = OpenNetwork({"user,hostfwd=udp:127.0.0.1:0-:69"}, &error);
        ASSERT_TRUE(backend) << error;
        backend->attach(std::make_unique<RecordingPort>(log));
        ASSERT_TRUE(log.take) << "the backend takes the board's frames";
        log.room = false;
        log.take(BoardArpRequest(wire::kHostIp));
        EXPECT_EQ(backend->stats().to_host, 1u);
        backend->poll(0);
        EXPECT_TRUE(log.received.empty());
        EXPECT_EQ(backend->queued(), 1u) << "no room: the answer waits";
        log.room = true;
        backend->poll(0);
        ASSERT_EQ(log.received.size(), 1u);
        EXPECT_TRUE(wire::IsArp(log.received[0], 2));
        EXPECT_FALSE(log.destroyed);
    }
    EXPECT_FALSE(log.take) << "a board frame after the end would reach a backend that is gone";
    EXPECT_TRUE(log.destroyed);
}

// A port that keeps guest time gets the answer only once the wire has carried the request
// and the answer in that time.
TEST(NetBackend, PacesFramesInThePortsGuestTime) {
    RecordingPort::Log log;
    log.now_ps = 1000;
    std::string error;
    auto backend = OpenNetwork({"user,hostfwd=udp:127.0.0.1:0-:69"}, &error);
    ASSERT_TRUE(backend) << error;
    backend->attach(std::make_unique<RecordingPort>(log));
    log.take(BoardArpRequest(wire::kHostIp));
    backend->poll(0);
    EXPECT_TRUE(log.received.empty());
    const uint64_t due = 1000 + NetBackend::WireTimePs(42) + NetBackend::WireTimePs(64);
    EXPECT_EQ(backend->next_arrival_ps(), due);
    log.now_ps = due - 1;
    backend->poll(0);
    EXPECT_TRUE(log.received.empty());
    log.now_ps = due;
    backend->poll(0);
    EXPECT_EQ(log.received.size(), 1u);
    EXPECT_EQ(backend->next_arrival_ps(), kNoArrival);
}

TEST(NetBackend, BoardFramesWaitingForAPollAreBounded) {
    std::string error;
    auto backend = OpenNetwork({"none"}, &error);
    ASSERT_TRUE(backend) << error;
    const size_t sent = NetBackend::kMaxQueued + 10;
    for (size_t i = 0; i < sent; ++i) {
        backend->send(BoardArpRequest(wire::kHostIp));
    }
    backend->poll(0);
    EXPECT_EQ(backend->stats().from_board, sent);
    EXPECT_EQ(backend->stats().overflow, 10u);
    EXPECT_EQ(backend->stats().to_host, NetBackend::kMaxQueued);
}

}  // namespace
}  // namespace emu::net
