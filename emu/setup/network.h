// The network pump of the front end: the board's Ethernet backends served between runs.
#pragma once
#include <poll.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "chardev/notes.h"
#include "machine/machine.h"
#ifdef KORAX_EMU_HAVE_NET
#include "emu/net/net_backend.h"
#endif

namespace emu {

// Network backends attach here: each -netdev/-nic BACKEND becomes a backend on the board's NE2000,
// served between slices.
// The backend is polled on guest-time deadlines: once per guest millisecond, and between
// slices while the board has sent a frame or frames wait for it.
struct Network {
#ifdef KORAX_EMU_HAVE_NET
    std::vector<std::unique_ptr<emu::net::NetBackend>> backends;
    uint64_t next_poll_ps = 0;
    uint64_t board_frames_seen = 0;
#endif
    void serve(emu::Machine& m) {
#ifdef KORAX_EMU_HAVE_NET
        for (auto& b : backends) {
            const uint64_t sent = b->stats().from_board;
            if (sent == board_frames_seen && b->queued() == 0 && m.now_ps() < next_poll_ps)
                continue;
            b->poll(0);
            board_frames_seen = b->stats().from_board;
            next_poll_ps = m.now_ps() + sim::kPsPerMs;
        }
#else
        (void)m;
#endif
    }
    // Sleeps up to `ms` of wall time: until the host side of the network or `wake_fd` (the
    // console's input) has something.
    void wait(int ms, int wake_fd) {
#ifdef KORAX_EMU_HAVE_NET
        if (!backends.empty()) {
            backends.front()->poll(ms, wake_fd);
            next_poll_ps = 0;
            return;
        }
#endif
        pollfd p{wake_fd, POLLIN, 0};
        ::poll(&p, wake_fd >= 0 ? 1 : 0, ms);
    }
    // The next frame for the board has crossed the wire at this guest time (kNoEvent: none).
    uint64_t next_arrival_ps() const {
        uint64_t next = sim::kNoEvent;
#ifdef KORAX_EMU_HAVE_NET
        for (const auto& b : backends) next = std::min(next, b->next_arrival_ps());
#endif
        return next;
    }
    // The board sent a frame and has had nothing since (see NetBackend::answer_due).
    bool answer_due() const {
#ifdef KORAX_EMU_HAVE_NET
        for (const auto& b : backends)
            if (b->answer_due())
                return true;
#endif
        return false;
    }
    // Frames given to the board, and frames it sent, so far.
    uint64_t frames_to_board() const {
        uint64_t n = 0;
#ifdef KORAX_EMU_HAVE_NET
        for (const auto& b : backends) n += b->stats().to_board;
#endif
        return n;
    }
    uint64_t board_frames() const {
        uint64_t n = 0;
#ifdef KORAX_EMU_HAVE_NET
        for (const auto& b : backends) n += b->stats().from_board;
#endif
        return n;
    }
    void print_stats() {
#ifdef KORAX_EMU_HAVE_NET
        for (auto& b : backends) Note(emu::net::FormatNetStats(b->stats()));
#endif
    }
};

// Attaches the backends the -netdev/-nic options choose (user mode when none): false, with
// `error`, when a chosen one cannot open.
bool AttachNetwork(emu::Machine& m, const std::vector<std::string>& choices, Network& net,
                   std::string& error);

}  // namespace emu
