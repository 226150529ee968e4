#include "nic/nic_port.h"

#include <type_traits>
#include <utility>

namespace emu {

// The frames pass as they are, and "nothing waits" means the same on both sides.
static_assert(std::is_same_v<net::Frame, sim::Frame>);
static_assert(net::kNoArrival == sim::kNoEvent);

void NicPort::take_frames(std::function<void(const net::Frame&)> take) {
    nic_.set_tx_listener(std::move(take));
}

bool NicPort::can_receive(size_t len) const {
    return nic_.has_room(len);
}

void NicPort::receive(const net::Frame& frame) {
    nic_.receive(frame);
}

std::optional<uint64_t> NicPort::guest_time_ps() const {
    if (!clock_) {
        return std::nullopt;
    }
    return clock_->now_ps();
}

}  // namespace emu
