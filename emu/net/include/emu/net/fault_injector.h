// Link faults for one direction of the emulated Ethernet: a given share of frames is dropped,
// duplicated or held back so that a later frame overtakes it. Every decision comes from a
// pseudo-random sequence seeded by the user, so the same seed and the same frames give the same
// faults; only the release of a held frame that nothing overtakes depends on time.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "emu/net/frame_port.h"

namespace emu::net {

struct FaultConfig {
    // Shares of frames, each in [0, 1]; together at most 1. A frame gets at most one fault.
    double drop = 0;
    double duplicate = 0;
    double reorder = 0;
    uint64_t seed = 1;
    // How long a held frame waits for a later frame to overtake it before it goes out anyway.
    uint64_t hold_us = 20000;

    bool active() const { return drop > 0 || duplicate > 0 || reorder > 0; }
};

struct FaultStats {
    uint64_t offered = 0;    // frames given to the injector
    uint64_t delivered = 0;  // frames handed on, copies included
    uint64_t dropped = 0;
    uint64_t duplicated = 0;  // frames sent twice
    uint64_t reordered = 0;   // frames held back
    uint64_t overtaken = 0;   // held frames that a later frame did overtake
};

class FaultInjector {
   public:
    // `stream` tells the directions of one link apart: same seed, independent sequences.
    FaultInjector(const FaultConfig& config, uint64_t stream);

    // Offer a frame at host time `now_us`; frames to send now are appended to `out`, in order.
    void push(Frame frame, uint64_t now_us, std::vector<Frame>& out);
    // Release a held frame whose hold time is over.
    void flush(uint64_t now_us, std::vector<Frame>& out);
    // When the held frame is due, if one is held.
    std::optional<uint64_t> deadline_us() const;

    const FaultStats& stats() const { return stats_; }

   private:
    enum class Fault { kNone, kDrop, kDuplicate, kReorder };
    Fault draw();
    void emit(Frame frame, std::vector<Frame>& out);

    FaultConfig config_;
    uint64_t state_;
    std::optional<Frame> held_;
    uint64_t held_until_us_ = 0;
    FaultStats stats_;
};

// Reads "P" or "P%" as a share in percent (0 to 100, fractions allowed) into [0, 1].
std::optional<double> ParsePercent(const std::string& text);

}  // namespace emu::net
