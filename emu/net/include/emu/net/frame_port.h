// The board's side of the wire as the network backends see it: a controller that gives the
// backend every frame it transmits ("take frames"), says whether a frame would find room now
// ("can receive") and stores a frame from the wire ("here is a frame"). The backends know the
// controller only through this port; the emulator supplies one for its controller model.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace emu::net {

// An Ethernet frame as it crosses the wire: destination address to payload, no check sequence.
using Frame = std::vector<uint8_t>;

// No frame waiting, or no guest time to wait for.
constexpr uint64_t kNoArrival = ~0ull;

class FramePort {
   public:
    virtual ~FramePort() = default;

    // Every frame the board transmits from now on goes to `take`, at the moment it is sent;
    // null: nobody takes them.
    virtual void take_frames(std::function<void(const Frame&)> take) = 0;
    // Whether a frame of `len` bytes would be stored now.
    virtual bool can_receive(size_t len) const = 0;
    // A frame from the wire for the board.
    virtual void receive(const Frame& frame) = 0;
    // The board's guest time in picoseconds, the clock of its wire. A port without one (for the
    // whole of its life) gets frames unpaced, one per poll.
    virtual std::optional<uint64_t> guest_time_ps() const { return std::nullopt; }
};

}  // namespace emu::net
