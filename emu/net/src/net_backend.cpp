#include "emu/net/net_backend.h"

#include <algorithm>
#include <chrono>

namespace emu::net {
namespace {

constexpr size_t kMinFrame = 14;    // an Ethernet header
constexpr size_t kMaxFrame = 1514;  // header and 1500 bytes, without the check sequence
constexpr uint64_t kEgressStream = 1;
constexpr uint64_t kIngressStream = 2;

uint64_t NowUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

NetBackend::NetBackend(const FaultConfig& faults)
    : egress_(faults, kEgressStream), ingress_(faults, kIngressStream) {}

NetBackend::~NetBackend() {
    if (nic_) {
        nic_->set_tx_listener(nullptr);
    }
}

void NetBackend::attach(sim::Ne2000& nic) {
    if (nic_) {
        nic_->set_tx_listener(nullptr);
    }
    nic_ = &nic;
    sink_ = [this](const sim::Frame& frame) { nic_->receive(frame); };
    nic.set_tx_listener([this](const sim::Frame& frame) { send(frame); });
}

void NetBackend::attach(std::function<void(const sim::Frame&)> sink) {
    sink_ = std::move(sink);
}

void NetBackend::send(const sim::Frame& frame) {
    ++stats_.from_board;
    from_board_.push_back(frame);
}

void NetBackend::received(const uint8_t* data, size_t len) {
    ++stats_.from_host;
    if (len < kMinFrame || len > kMaxFrame) {
        ++stats_.filtered;
        return;
    }
    from_host_.emplace_back(data, data + len);
}

void NetBackend::drain_board_frames(uint64_t now_us) {
    std::vector<sim::Frame> out;
    std::vector<sim::Frame> queued;
    queued.swap(from_board_);
    for (sim::Frame& frame : queued) {
        if (frame.size() < kMinFrame || frame.size() > kMaxFrame || !allowed(frame)) {
            ++stats_.filtered;
            continue;
        }
        egress_.push(std::move(frame), now_us, out);
    }
    egress_.flush(now_us, out);
    stats_.egress = egress_.stats();
    for (const sim::Frame& frame : out) {
        ++stats_.to_host;
        transmit(frame);
    }
}

void NetBackend::deliver_host_frames(uint64_t now_us) {
    std::vector<sim::Frame> out;
    std::vector<sim::Frame> queued;
    queued.swap(from_host_);
    for (sim::Frame& frame : queued) {
        ingress_.push(std::move(frame), now_us, out);
    }
    ingress_.flush(now_us, out);
    stats_.ingress = ingress_.stats();
    for (const sim::Frame& frame : out) {
        ++stats_.to_board;
        if (sink_) {
            sink_(frame);
        }
    }
}

void NetBackend::poll(int timeout_ms) {
    const uint64_t start = NowUs();
    drain_board_frames(start);
    // Frames that came in while the board's were handed over go to the board without waiting.
    int wait_ms = from_host_.empty() ? std::max(timeout_ms, 0) : 0;
    for (const auto& deadline : {egress_.deadline_us(), ingress_.deadline_us()}) {
        if (deadline) {
            const uint64_t left = *deadline > start ? *deadline - start : 0;
            wait_ms = std::min<int>(wait_ms, static_cast<int>((left + 999) / 1000));
        }
    }
    service(wait_ms);
    const uint64_t end = NowUs();
    drain_board_frames(end);  // only releases a held frame that is due
    deliver_host_frames(end);
}

}  // namespace emu::net
