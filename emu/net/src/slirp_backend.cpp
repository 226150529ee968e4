// User-mode network: libslirp plays the virtual host and carries forwarded host ports to the
// board. Not thread-safe (neither is slirp): everything runs inside NetBackend::poll().
#include <poll.h>
#include <slirp/libslirp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <list>

#include "backends.h"
#include "emu/net/egress_filter.h"

namespace emu::net {
namespace {

// A port found free can be taken by another process before slirp binds it, so the search is
// repeated up to this many times.
constexpr int kFreePortTries = 16;
constexpr uint16_t kTftpPort = 69;

// Socket structures want network byte order, while the rest of this code keeps addresses in host
// order.
in_addr InAddr(uint32_t ip) {
    in_addr addr{};
    addr.s_addr = htonl(ip);
    return addr;
}

// Slirp reads its time from this clock through ClockNs, and the timer code below compares expiry
// times with the same clock. Both must stay on one clock or timers would fire at the wrong moment.
int64_t NowNs() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

// A port of `addr` that nobody uses right now.
uint16_t FreePort(bool udp, uint32_t addr) {
    const int fd = socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
    if (fd < 0) {
        return 0;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = InAddr(addr);
    socklen_t len = sizeof sa;
    uint16_t port = 0;
    // The zeroed port makes the kernel choose one at bind, and getsockname reads it back. Zero is
    // returned if either call fails.
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0) {
        port = ntohs(sa.sin_port);
    }
    close(fd);
    return port;
}

class SlirpBackend final : public NetBackend {
   public:
    explicit SlirpBackend(const NetOptions& options)
        : NetBackend(options.faults), options_(options) {}
    // Cleanup runs in the destructor body, while timers_ still exists for any callback slirp makes
    // on its way out. slirp_ is null if start never got as far as creating it.
    ~SlirpBackend() override {
        if (slirp_) {
            slirp_cleanup(slirp_);
        }
    }

    bool start(std::string* error);
    std::string describe() const override;
    std::vector<HostForward> forwards() const override { return forwards_; }

   protected:
    void transmit(const Frame& frame) override {
        slirp_input(slirp_, frame.data(), static_cast<int>(frame.size()));
        // Slirp sends what waited for the board's ARP answer only in a poll pass, and drops it
        // after a second: run one now so the first packet of a transfer is not lost.
        pass(0, -1);
    }
    void service(int timeout_ms, int wake_fd) override {
        pass(std::min(timeout_ms, next_timer_ms()), wake_fd);
        run_timers();
    }
    bool allowed(const Frame& frame) override {
        return CheckEgress(frame, rules_) == Egress::kPass;
    }

   private:
    // Slirp holds the address of a Timer as its handle. A timer with cb set is run by calling it;
    // one without is passed back to slirp by id.
    struct Timer {
        SlirpTimerCb cb = nullptr;
        void* cb_opaque = nullptr;
        SlirpTimerId id = SLIRP_TIMER_NUM;
        int64_t expire_ms = -1;  // -1: not armed
    };

    bool add_forward(HostForward rule, std::string* error);
    void pass(int timeout_ms, int wake_fd);
    int next_timer_ms() const;
    void run_timers();

    static ssize_t SendPacket(const void* buf, size_t len, void* opaque) {
        static_cast<SlirpBackend*>(opaque)->received(static_cast<const uint8_t*>(buf), len);
        // Reports the full length even when received discards the frame, so slirp sees a lost
        // frame as one sent.
        return static_cast<ssize_t>(len);
    }
    static void GuestError(const char* msg, void*) { std::fprintf(stderr, "net: %s\n", msg); }
    static int64_t ClockNs(void*) { return NowNs(); }
    static void* TimerNew(SlirpTimerCb cb, void* cb_opaque, void* opaque) {
        auto* self = static_cast<SlirpBackend*>(opaque);
        self->timers_.push_back(Timer{cb, cb_opaque, SLIRP_TIMER_NUM, -1});
        return &self->timers_.back();
    }
    static void* TimerNewOpaque(SlirpTimerId id, void* cb_opaque, void* opaque) {
        auto* self = static_cast<SlirpBackend*>(opaque);
        self->timers_.push_back(Timer{nullptr, cb_opaque, id, -1});
        return &self->timers_.back();
    }
    static void TimerFree(void* timer, void* opaque) {
        static_cast<SlirpBackend*>(opaque)->timers_.remove_if(
            [timer](const Timer& t) { return &t == timer; });
    }
    static void TimerMod(void* timer, int64_t expire_ms, void*) {
        static_cast<Timer*>(timer)->expire_ms = expire_ms;
    }
    // No lasting descriptor registration is needed because pass asks slirp for the full set each
    // time, and Notify has no other thread to wake.
    static void NoFd(int, void*) {}
    static void Notify(void*) {}
    static int AddPoll(int fd, int events, void* opaque);
    static int GetRevents(int idx, void* opaque);

    NetOptions options_;
    Slirp* slirp_ = nullptr;
    // Slirp keeps a pointer to this table, so it has to live as long as slirp_ does.
    SlirpCb callbacks_{};
    // A list, because a handle given to slirp must stay valid while other timers come and go; a
    // vector would move them.
    std::list<Timer> timers_;
    // Rebuilt by every pass. Slirp refers to entries by the index AddPoll returned, so their order
    // must not change within a pass.
    std::vector<pollfd> pollfds_;
    // Rules that were really set up, with the port chosen where 0 was asked for.
    std::vector<HostForward> forwards_;
    EgressRules rules_;
};

bool SlirpBackend::start(std::string* error) {
    SlirpConfig cfg{};
    // Slirp uses timer_new_opaque only from configuration version 4 on.
    cfg.version = 4;
    cfg.restricted = 0;  // it would drop the board's UDP before the forward lookup
    cfg.in_enabled = true;
    cfg.vnetwork = InAddr(options_.network);
    cfg.vnetmask = InAddr(options_.netmask);
    cfg.vhost = InAddr(options_.host);
    cfg.in6_enabled = false;
    cfg.vdhcp_start = InAddr(options_.network | 15);
    cfg.vnameserver = InAddr(options_.network | 3);
    cfg.disable_host_loopback = false;  // forwarded packets come through host loopback
    cfg.disable_dns = true;
    cfg.disable_dhcp = true;

    callbacks_.send_packet = SendPacket;
    callbacks_.guest_error = GuestError;
    callbacks_.clock_get_ns = ClockNs;
    callbacks_.timer_new = TimerNew;
    callbacks_.timer_free = TimerFree;
    callbacks_.timer_mod = TimerMod;
    callbacks_.register_poll_fd = NoFd;
    callbacks_.unregister_poll_fd = NoFd;
    callbacks_.notify = Notify;
    callbacks_.timer_new_opaque = TimerNewOpaque;

    rules_.host_ip = options_.host;
    rules_.udp_ports.clear();
    // Slirp may already create timers inside this call, so the callback table has to be complete
    // before it. Passing this is what lets the static callbacks find their object.
    slirp_ = slirp_new(&cfg, &callbacks_, this);
    if (!slirp_) {
        *error = "net: libslirp would not start the user-mode network";
        return false;
    }
    std::vector<HostForward> rules = options_.forwards;
    // Repeats the defaults of Validate for options that were built without going through
    // ParseNetOption.
    if (rules.empty()) {
        rules.push_back(HostForward{});
    }
    for (HostForward& rule : rules) {
        if (rule.guest_addr == 0) {
            rule.guest_addr = options_.guest;
        }
        // One failed rule fails the whole start. Forwards already made go away when the destructor
        // cleans up slirp.
        if (!add_forward(rule, error)) {
            return false;
        }
    }
    return true;
}

bool SlirpBackend::add_forward(HostForward rule, std::string* error) {
    // Remembered up front because the loop overwrites host_port, and the error text must still
    // know that the port was not the user's choice.
    const bool pick = rule.host_port == 0;
    for (int attempt = 0; attempt < (pick ? kFreePortTries : 1); ++attempt) {
        if (pick) {
            rule.host_port = FreePort(rule.udp, rule.host_addr);
        }
        // Port 0 here means FreePort failed, which uses up one attempt. A fixed port gets a single
        // try.
        if (rule.host_port != 0 &&
            slirp_add_hostfwd(slirp_, rule.udp, InAddr(rule.host_addr), rule.host_port,
                              InAddr(rule.guest_addr), rule.guest_port) == 0) {
            // Recorded only after slirp accepted the rule, so describe shows the actual port and
            // the egress rules list only board ports with a working forward.
            forwards_.push_back(rule);
            (rule.udp ? rules_.udp_ports : rules_.tcp_ports).push_back(rule.guest_port);
            return true;
        }
    }
    *error = std::string("net: cannot forward ") + (rule.udp ? "udp " : "tcp ") +
             FormatIp(rule.host_addr) + ":" +
             (pick ? std::string("(free port)") : std::to_string(rule.host_port)) +
             " (address in use or not on this host)";
    return false;
}

int SlirpBackend::AddPoll(int fd, int events, void* opaque) {
    auto* self = static_cast<SlirpBackend*>(opaque);
    short ev = 0;
    ev |= (events & SLIRP_POLL_IN) ? POLLIN : 0;
    ev |= (events & SLIRP_POLL_OUT) ? POLLOUT : 0;
    ev |= (events & SLIRP_POLL_PRI) ? POLLPRI : 0;
    self->pollfds_.push_back(pollfd{fd, ev, 0});
    return static_cast<int>(self->pollfds_.size() - 1);
}

int SlirpBackend::GetRevents(int idx, void* opaque) {
    auto* self = static_cast<SlirpBackend*>(opaque);
    // An index outside the current list reports no events instead of reading past the vector.
    if (idx < 0 || static_cast<size_t>(idx) >= self->pollfds_.size()) {
        return 0;
    }
    const short re = self->pollfds_[idx].revents;
    int events = 0;
    events |= (re & POLLIN) ? SLIRP_POLL_IN : 0;
    events |= (re & POLLOUT) ? SLIRP_POLL_OUT : 0;
    events |= (re & POLLPRI) ? SLIRP_POLL_PRI : 0;
    events |= (re & POLLERR) ? SLIRP_POLL_ERR : 0;
    events |= (re & POLLHUP) ? SLIRP_POLL_HUP : 0;
    return events;
}

// One round of slirp's socket work: collect its descriptors, wait, then let it handle what is
// ready. Slirp calls AddPoll and GetRevents from inside the two slirp_pollfds calls, so pollfds_
// must not be touched by anything else in between.
void SlirpBackend::pass(int timeout_ms, int wake_fd) {
    pollfds_.clear();
    uint32_t timeout = static_cast<uint32_t>(std::max(timeout_ms, 0));
    // Slirp may lower the timeout for its own needs.
    slirp_pollfds_fill(slirp_, &timeout, AddPoll, this);
    const size_t slirp_fds = pollfds_.size();
    // Added after slirp's entries so that their indexes hold. It only ends the wait early; its
    // input is left for the caller to read, and a pass that does not wait has no use for it.
    if (wake_fd >= 0 && timeout_ms > 0) {
        pollfds_.push_back(pollfd{wake_fd, POLLIN, 0});
    }
    // The shorter wait wins: 50 ms asked and 10 ms from slirp gives 10.
    const int wait =
        static_cast<int>(std::min<uint32_t>(timeout, static_cast<uint32_t>(timeout_ms)));
    const int ready = ::poll(pollfds_.data(), pollfds_.size(), std::max(wait, 0));
    // Takes the wake entry off again, leaving only descriptors that slirp registered.
    pollfds_.resize(slirp_fds);
    // A failed or interrupted poll is passed on as an error flag, since revents then says nothing
    // reliable.
    slirp_pollfds_poll(slirp_, ready < 0, GetRevents, this);
}

int SlirpBackend::next_timer_ms() const {
    // With no timer armed this large value is returned, and the caller's own timeout wins the
    // comparison in service. An overdue timer gives 0, so the wait is skipped.
    int64_t soonest = INT32_MAX;
    const int64_t now = NowNs() / 1000000;
    for (const Timer& t : timers_) {
        if (t.expire_ms >= 0) {
            soonest = std::min(soonest, std::max<int64_t>(t.expire_ms - now, 0));
        }
    }
    return static_cast<int>(soonest);
}

void SlirpBackend::run_timers() {
    const int64_t now = NowNs() / 1000000;
    for (Timer& t : timers_) {
        if (t.expire_ms >= 0 && t.expire_ms <= now) {
            // Disarmed before the callback, which may arm it again through TimerMod; clearing it
            // afterwards would wipe out the new time.
            t.expire_ms = -1;
            if (t.cb) {
                t.cb(t.cb_opaque);
            } else {
                slirp_handle_timer(slirp_, t.id, t.cb_opaque);
            }
            return;  // the callback may have freed or added timers: the next pass goes on
        }
    }
}

std::string SlirpBackend::describe() const {
    std::string text = "net: user mode, board " + FormatIp(options_.guest) + ", virtual host " +
                       FormatIp(options_.host);
    for (const HostForward& rule : forwards_) {
        // A forward to the TFTP port is shown as a ready upload command, other rules as a plain
        // mapping.
        if (rule.udp && rule.guest_port == kTftpPort) {
            const std::string addr = FormatIp(rule.host_addr);
            const std::string port = std::to_string(rule.host_port);
            text += "; upload with: tftp -m binary " + addr + " " + port +
                    " -c put FILE  (or curl -T FILE tftp://" + addr + ":" + port + "/FILE)";
        } else {
            text += std::string("; ") + (rule.udp ? "udp " : "tcp ") + FormatIp(rule.host_addr) +
                    ":" + std::to_string(rule.host_port) + " -> board " +
                    FormatIp(rule.guest_addr) + ":" + std::to_string(rule.guest_port);
        }
    }
    return text;
}

class NoneBackend final : public NetBackend {
   public:
    explicit NoneBackend(const NetOptions& options) : NetBackend(options.faults) {}
    std::string describe() const override { return "net: none (the board's frames go nowhere)"; }

   protected:
    void transmit(const Frame&) override {}
    // Nothing to serve, but the caller sleeps here while the board waits: until the timeout or
    // until `wake_fd` (the console) has input.
    void service(int timeout_ms, int wake_fd) override {
        pollfd p{wake_fd, POLLIN, 0};
        ::poll(&p, wake_fd >= 0 ? 1 : 0, timeout_ms);
    }
};

}  // namespace

std::unique_ptr<NetBackend> MakeSlirpBackend(const NetOptions& options, std::string* error) {
    auto backend = std::make_unique<SlirpBackend>(options);
    // start writes its message without testing the pointer, so it gets a local string and the
    // caller's may be null.
    std::string why;
    if (!backend->start(&why)) {
        if (error) {
            *error = why;
        }
        return nullptr;
    }
    return backend;
}

std::unique_ptr<NetBackend> MakeNoneBackend(const NetOptions& options) {
    return std::make_unique<NoneBackend>(options);
}

}  // namespace emu::net
