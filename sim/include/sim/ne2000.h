// The RTL8019AS Ethernet controller (DP8390 / NE2000 register set) on bank 3 at 0x06000300.
// (First cut: registers read 0. The controller model comes with the network work.)
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "sim/clock.h"
#include "sim/device.h"

namespace sim {

using Frame = std::vector<uint8_t>;

class Ne2000 : public Device {
public:
    explicit Ne2000(const Clock& clock) : clock_(clock) {}
    std::string_view name() const override { return "ne2000"; }
    uint32_t read(uint32_t, unsigned) override { return 0; }
    void write(uint32_t, unsigned, uint32_t) override {}

    // Link endpoint: frames the board sends, and frames from outside queued for reception.
    void set_tx_listener(std::function<void(const Frame&)> listener) {
        tx_listener_ = std::move(listener);
    }
    void receive(const Frame& frame) { (void)frame; }
    // Level of the hardware reset input (pin PC14).
    void set_reset_line(bool high) { (void)high; }
    void sync() {}

private:
    const Clock& clock_;
    std::function<void(const Frame&)> tx_listener_;
};

}  // namespace sim
