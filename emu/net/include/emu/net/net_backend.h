// The board's Ethernet seen from the host. A backend connects the board's side of the wire (a
// FramePort: what the board sends, what reaches it) to one kind of host network:
//   user  a private virtual network run by libslirp inside the emulator (the default): the host
//         is 192.168.16.1, the board 192.168.16.8, and loopback ports of the host are forwarded
//         to ports of the board (by default UDP 127.0.0.1:6969 to the board's TFTP port 69).
//         The board reaches only the virtual host: frames for any other address are dropped.
//   tap   an existing tap interface, named by the user (in a network namespace if wished).
//   none  no network: the controller's frames go nowhere.
//
// Threading: none. The emulator's loop calls poll() often (also while the guest idles). A frame
// the board sends goes to the host side at once, from inside the tx listener, so that a reply
// does not wait for the end of the CPU slice (at most kMaxQueued between two polls: a board
// nobody polls may not flood the host); what the host side makes for the board is only queued
// there, so frames never re-enter the controller model from inside it.
//
// Pacing: the controller stores every frame at once when it is given one, so a frame
// handed over the moment the board sent one would arrive faster than any wire carries it. The
// backend plays the board's 10 Mbit/s half-duplex wire in guest time: a frame reaches the board
// only once the wire has been free for the frame's own time after the board's last
// transmission and the frame before it (frames that came up since the last poll() start no
// earlier than that poll). Each poll() hands over every frame the wire has carried by then, as
// far as the controller's ring has room; the rest wait (up to kMaxQueued; beyond that frames
// are lost, as on a busy wire). Call poll() every few hundred microseconds of guest time while
// the board runs.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emu/net/fault_injector.h"
#include "emu/net/frame_port.h"

namespace emu::net {

// One forwarding rule of the user-mode network, addresses in host order.
struct HostForward {
    bool udp = true;
    uint32_t host_addr = 0x7f000001;  // 127.0.0.1
    uint16_t host_port = 6969;        // 0: pick a free port when the backend starts
    uint32_t guest_addr = 0;          // 0: the board's address
    uint16_t guest_port = 69;
};

struct NetOptions {
    enum class Kind { kNone, kUser, kTap };
    Kind kind = Kind::kUser;
    std::string id;
    // user
    uint32_t network = 0xc0a81000;      // 192.168.16.0
    uint32_t netmask = 0xffffff00;      // /24
    uint32_t host = 0xc0a81001;         // 192.168.16.1, the board's default gateway
    uint32_t guest = 0xc0a81008;        // 192.168.16.8, the board's default address
    std::vector<HostForward> forwards;  // empty: the default TFTP rule
    // tap
    std::string ifname;
    std::string netns;  // named network namespace (ip netns) that holds the interface
    // both
    FaultConfig faults;
};

// Reads the text after -netdev or -nic, QEMU style, e.g.
//   user,id=n0,hostfwd=udp:127.0.0.1:6969-:69,drop=10,dup=5%,reorder=2,seed=7
//   tap,ifname=tap0[,netns=NAME]
//   none
// On failure returns nothing and says why in `error`.
std::optional<NetOptions> ParseNetOption(const std::string& text, std::string* error);
// One hostfwd value: [udp|tcp]:[hostaddr]:hostport-[guestaddr]:guestport. An empty host address
// is 127.0.0.1 (not every address of the host).
std::optional<HostForward> ParseHostForward(const std::string& text, std::string* error);
std::string FormatIp(uint32_t ip);
std::optional<uint32_t> ParseIp(const std::string& text);

struct NetStats {
    uint64_t from_board = 0;  // frames the board sent
    uint64_t to_host = 0;     // of those, handed to the host side
    uint64_t filtered = 0;    // dropped by the guard (user mode) or malformed
    uint64_t from_host = 0;   // frames the host side produced for the board
    uint64_t to_board = 0;    // of those, given to the controller
    uint64_t overflow = 0;    // lost because too many waited (either way) for a poll
    FaultStats egress;        // board to host
    FaultStats ingress;       // host to board
};

class NetBackend {
   public:
    virtual ~NetBackend();
    NetBackend(const NetBackend&) = delete;
    NetBackend& operator=(const NetBackend&) = delete;

    // Connect to the board's side of the wire: its transmissions reach this backend, and frames
    // from the host go into it for reception, paced by the port's guest time if it keeps one.
    // The backend keeps the port and lets go of it on detach() or destruction (the board behind
    // the port must outlive the backend, or be detached first).
    void attach(std::unique_ptr<FramePort> port);
    void detach();
    // The same for tests without a board: frames for the board go to `sink` (always room, one
    // per poll, no guest-time pacing); board frames come by send().
    void attach(std::function<void(const Frame&)> sink);
    // A frame from the board (what the port's transmissions do): handed to the host side at once.
    void send(const Frame& frame);
    // Guest time a frame of `len` bytes keeps a 10 Mbit/s wire busy: preamble, the frame padded
    // to 60 bytes, check sequence and inter-frame gap.
    static uint64_t WireTimePs(size_t len);

    // Move frames both ways; wait up to `timeout_ms` for host-side activity when nothing is
    // pending (0: do not wait), and stop waiting early when `wake_fd` (e.g. the console's
    // input) becomes readable. Call it often: the board only sees frames delivered here.
    void poll(int timeout_ms, int wake_fd = -1);
    // Frames waiting for the board.
    size_t queued() const { return from_host_.size() + to_board_.size(); }
    // The board sent a frame and nothing has reached it since, nor waits for it: an answer may
    // be on its way from the host.
    bool answer_due() const {
        return stats_.from_board != 0 && to_board_at_send_ == stats_.to_board && queued() == 0;
    }
    // Guest time from which the next frame waiting for the board has crossed the wire (a poll
    // from then on hands it over), or kNoArrival: a run that ends there lets it in on time.
    uint64_t next_arrival_ps() const {
        if (!paced_ || to_board_.empty()) {
            return kNoArrival;
        }
        return wire_free_ps_ + WireTimePs(to_board_.front().size());
    }
    static constexpr size_t kMaxQueued = 64;

    // One line for the user, printed by the emulator on its own side: where to point a client.
    virtual std::string describe() const = 0;
    // The forwarding rules in force (user mode), with picked ports filled in.
    virtual std::vector<HostForward> forwards() const { return {}; }
    const NetStats& stats() const { return stats_; }

   protected:
    explicit NetBackend(const FaultConfig& faults);
    // Hand one frame to the host side.
    virtual void transmit(const Frame& frame) = 0;
    // Let the host side work, waiting at most `timeout_ms`; frames it makes go to received().
    virtual void service(int timeout_ms, int wake_fd) = 0;
    // Whether a board frame may go to the host side (user mode's guard).
    virtual bool allowed(const Frame& frame) {
        (void)frame;
        return true;
    }
    void received(const uint8_t* data, size_t len);

   private:
    void drain_board_frames(uint64_t now_us);
    void deliver_host_frames(uint64_t now_us);
    // The port's guest time (only asked of a port that keeps one).
    uint64_t guest_now_ps() const;

    FaultInjector egress_;
    FaultInjector ingress_;
    std::vector<Frame> from_board_;
    size_t sent_since_poll_ = 0;  // board frames since the last poll(), at most kMaxQueued
    std::vector<Frame> from_host_;
    std::vector<Frame> to_board_;
    std::unique_ptr<FramePort> port_;
    bool paced_ = false;             // the port keeps guest time: frames cross the wire in it
    uint64_t wire_free_ps_ = 0;      // guest time from which the board's wire is idle
    uint64_t to_board_at_send_ = 0;  // stats_.to_board when the board last sent a frame
    uint64_t last_poll_ps_ = 0;      // guest time of the last delivery pass
    NetStats stats_;
};

// Builds the backend the options ask for; returns null and says why in `error`.
std::unique_ptr<NetBackend> MakeNetBackend(const NetOptions& options, std::string* error);

// The backend for an emulator command line: `specs` are the texts of its -netdev/-nic options
// (the board has one controller, so at most one). None given: user mode with the default TFTP
// forward, moved to a free port when 6969 is taken. Null with the reason in `error`.
std::unique_ptr<NetBackend> OpenNetwork(const std::vector<std::string>& specs, std::string* error);

// One line of counters for the emulator's --stats.
std::string FormatNetStats(const NetStats& stats);

// Help text for the options, for the emulator's --help.
const char* NetOptionHelp();

}  // namespace emu::net
