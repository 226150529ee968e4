// The board's NE2000 model as the network layer's port: the backends of emu/net see the
// controller only through this, and the controller model knows nothing of them.
#pragma once
#include <cstdint>
#include <optional>

#include "emu/net/frame_port.h"
#include "sim/board.h"
#include "sim/ne2000.h"

namespace emu {

class NicPort final : public net::FramePort {
   public:
    // The board's controller, paced by the board's clock.
    explicit NicPort(sim::Board& board) : NicPort(board.nic(), &board.clock()) {}
    // Without a clock frames reach the controller unpaced, one per poll.
    explicit NicPort(sim::Ne2000& nic, const sim::Clock* clock = nullptr)
        : nic_(nic), clock_(clock) {}

    void take_frames(std::function<void(const net::Frame&)> take) override;
    bool can_receive(size_t len) const override;
    void receive(const net::Frame& frame) override;
    std::optional<uint64_t> guest_time_ps() const override;

   private:
    sim::Ne2000& nic_;
    const sim::Clock* clock_;
};

}  // namespace emu
