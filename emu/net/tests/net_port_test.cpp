// The backends in guest time: the user network on a board of its own (frames at wire speed, a
// full ring), and the port a backend speaks to the board through.
#include <gtest/gtest.h>

#include <chrono>

#include "emu/net/net_backend.h"
#include "nic/nic_port.h"
#include "slirp_test_support.h"
#include "wire.h"

namespace emu::net {
namespace {

using wire::Bytes;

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
