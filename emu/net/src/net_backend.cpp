#include "emu/net/net_backend.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace emu::net {
namespace {

constexpr size_t kMinFrame = 14;    // an Ethernet header
constexpr size_t kMaxFrame = 1514;  // header and 1500 bytes, without the check sequence
constexpr uint64_t kEgressStream = 1;
constexpr uint64_t kIngressStream = 2;

// A port that hands every frame for the board to a function, always with room and no guest
// time; the board's frames come by send().
class SinkPort final : public FramePort {
   public:
    explicit SinkPort(std::function<void(const Frame&)> sink) : sink_(std::move(sink)) {}
    void take_frames(std::function<void(const Frame&)>) override {}
    bool can_receive(size_t) const override { return true; }
    void receive(const Frame& frame) override {
        if (sink_) {
            sink_(frame);
        }
    }

   private:
    std::function<void(const Frame&)> sink_;
};

uint64_t NowUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

NetBackend::NetBackend(const FaultConfig& faults)
    : egress_(faults, kEgressStream), ingress_(faults, kIngressStream) {}

NetBackend::~NetBackend() {
    detach();
}

void NetBackend::attach(std::unique_ptr<FramePort> port) {
    detach();
    port_ = std::move(port);
    const std::optional<uint64_t> now = port_->guest_time_ps();
    paced_ = now.has_value();
    if (paced_) {
        wire_free_ps_ = *now;
    }
    port_->take_frames([this](const Frame& frame) { send(frame); });
}

void NetBackend::detach() {
    if (port_) {
        port_->take_frames(nullptr);
    }
    port_.reset();
    paced_ = false;
}

void NetBackend::attach(std::function<void(const Frame&)> sink) {
    attach(std::make_unique<SinkPort>(std::move(sink)));
}

uint64_t NetBackend::WireTimePs(size_t len) {
    constexpr uint64_t kPsPerByte = 800000;  // 8 bits at 100 ns
    return (8 + std::max<size_t>(len, 60) + 4 + 12) * kPsPerByte;
}

void NetBackend::send(const Frame& frame) {
    ++stats_.from_board;
    to_board_at_send_ = stats_.to_board;
    if (paced_) {
        wire_free_ps_ = std::max(wire_free_ps_, guest_now_ps()) + WireTimePs(frame.size());
    }
    if (sent_since_poll_ >= kMaxQueued) {  // nobody polls: the guest may not fill the host
        ++stats_.overflow;
        return;
    }
    ++sent_since_poll_;
    from_board_.push_back(frame);
    drain_board_frames(NowUs());
}

void NetBackend::received(const uint8_t* data, size_t len) {
    ++stats_.from_host;
    if (len < kMinFrame || len > kMaxFrame) {
        ++stats_.filtered;
        return;
    }
    if (from_host_.size() >= kMaxQueued) {
        ++stats_.overflow;
        return;
    }
    from_host_.emplace_back(data, data + len);
}

std::unique_ptr<NetBackend> OpenNetwork(const std::vector<std::string>& specs, std::string* error) {
    if (specs.size() > 1) {
        *error = "net: the board has one Ethernet controller: give one -netdev or -nic";
        return nullptr;
    }
    if (!specs.empty()) {
        const auto options = ParseNetOption(specs[0], error);
        return options ? MakeNetBackend(*options, error) : nullptr;
    }
    NetOptions options = *ParseNetOption("user", error);
    if (auto backend = MakeNetBackend(options, error)) {
        return backend;
    }
    options.forwards[0].host_port = 0;  // 6969 is taken: any free port will do
    return MakeNetBackend(options, error);
}

std::string FormatNetStats(const NetStats& s) {
    char text[320];
    std::snprintf(
        text, sizeof text,
        "net: board sent %llu frames (%llu refused), received %llu of %llu (%llu lost "
        "queued); faults out: %llu dropped, %llu doubled, %llu held; in: %llu dropped, "
        "%llu doubled, %llu held",
        static_cast<unsigned long long>(s.from_board), static_cast<unsigned long long>(s.filtered),
        static_cast<unsigned long long>(s.to_board), static_cast<unsigned long long>(s.from_host),
        static_cast<unsigned long long>(s.overflow),
        static_cast<unsigned long long>(s.egress.dropped),
        static_cast<unsigned long long>(s.egress.duplicated),
        static_cast<unsigned long long>(s.egress.reordered),
        static_cast<unsigned long long>(s.ingress.dropped),
        static_cast<unsigned long long>(s.ingress.duplicated),
        static_cast<unsigned long long>(s.ingress.reordered));
    return text;
}

void NetBackend::drain_board_frames(uint64_t now_us) {
    std::vector<Frame> out;
    std::vector<Frame> queued;
    queued.swap(from_board_);
    for (Frame& frame : queued) {
        if (frame.size() < kMinFrame || frame.size() > kMaxFrame || !allowed(frame)) {
            ++stats_.filtered;
            continue;
        }
        egress_.push(std::move(frame), now_us, out);
    }
    egress_.flush(now_us, out);
    stats_.egress = egress_.stats();
    for (const Frame& frame : out) {
        ++stats_.to_host;
        transmit(frame);
    }
}

void NetBackend::deliver_host_frames(uint64_t now_us) {
    // The injector sees frames as they come from the host side; what it lets through waits in
    // to_board_ for its turn on the wire.
    const bool wire_was_idle = to_board_.empty();
    std::vector<Frame> queued;
    queued.swap(from_host_);
    for (Frame& frame : queued) {
        ingress_.push(std::move(frame), now_us, to_board_);
    }
    ingress_.flush(now_us, to_board_);
    stats_.ingress = ingress_.stats();
    if (to_board_.size() > kMaxQueued) {
        stats_.overflow += to_board_.size() - kMaxQueued;
        to_board_.resize(kMaxQueued);
    }
    if (paced_ && wire_was_idle) {
        // Frames that came up since the last poll were on the wire no earlier than that poll.
        wire_free_ps_ = std::max(wire_free_ps_, last_poll_ps_);
    }
    // Every frame the wire has carried by now, back to back, as far as the controller's ring
    // takes them: the board's driver empties the ring at each service, so frames need not wait
    // for polls of their own, and the ones behind unrelated traffic are only delayed by that
    // traffic's wire time.
    size_t delivered = 0;
    while (delivered < to_board_.size()) {
        const Frame& frame = to_board_[delivered];
        if (!paced_ && delivered == 1) {
            break;  // not paced in guest time: one per poll
        }
        if (port_ && !port_->can_receive(frame.size())) {
            break;
        }
        if (paced_) {
            const uint64_t arrives = wire_free_ps_ + WireTimePs(frame.size());
            if (guest_now_ps() < arrives) {
                break;
            }
            wire_free_ps_ = arrives;
        }
        ++delivered;
        ++stats_.to_board;
        if (port_) {
            port_->receive(frame);
        }
    }
    to_board_.erase(to_board_.begin(), to_board_.begin() + static_cast<long>(delivered));
    if (paced_) {
        last_poll_ps_ = guest_now_ps();
    }
}

uint64_t NetBackend::guest_now_ps() const {
    return port_->guest_time_ps().value_or(0);
}

void NetBackend::poll(int timeout_ms, int wake_fd) {
    sent_since_poll_ = 0;
    const uint64_t start = NowUs();
    drain_board_frames(start);
    // Frames already waiting go to the board without waiting for more.
    int wait_ms = from_host_.empty() && to_board_.empty() ? std::max(timeout_ms, 0) : 0;
    for (const auto& deadline : {egress_.deadline_us(), ingress_.deadline_us()}) {
        if (deadline) {
            const uint64_t left = *deadline > start ? *deadline - start : 0;
            wait_ms = std::min<int>(wait_ms, static_cast<int>((left + 999) / 1000));
        }
    }
    service(wait_ms, wake_fd);
    const uint64_t end = NowUs();
    drain_board_frames(end);  // only releases a held frame that is due
    deliver_host_frames(end);
}

}  // namespace emu::net
