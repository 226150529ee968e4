/*
 * Lets one debugger at a time inspect, stop and resume the machine over TCP. serve() polls the
 * listener and the client; received bytes go through the packet reader to handle(), which passes
 * commands to the session and acts on the action it returns. The session reaches registers, memory
 * and breakpoints through MachineTarget. running_ is the shared switch: the front end reads it
 * before running the board and calls board_ran() afterwards, which sends the stop reply. Replies
 * queue in unsent_, so a slow debugger does not block the board. Sending can drop the client, so
 * code that goes on after a send must check client_ again.
 */
#include "gdbstub/gdb_server.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace emu::gdb {

// The machine as the session sees it: registers, memory, breakpoints and `monitor` commands, each
// passed on to the processor or the board.
class GdbServer::MachineTarget final : public Target {
   public:
    explicit MachineTarget(Machine& m) : m_(m) {}

    uint32_t reg(int n) override { return n == kCpsrRegnum ? m_.cpu().cpsr() : m_.cpu().reg(n); }
    void set_reg(int n, uint32_t value) override {
        if (n == kCpsrRegnum) {
            m_.cpu().set_cpsr(value);
        } else if (n == 15) {
            m_.cpu().set_reg(n, value);
        } else {
            m_.cpu().set_reg(n, value);
        }
    }

    // Fills `out` piece by piece: flash and SDRAM bytewise from their arrays, the rest through the
    // bus. On false, `out` still holds the bytes read before the address that nothing decodes.
    bool read_memory(uint32_t addr, uint32_t len, std::vector<uint8_t>& out) override {
        out.clear();
        sim::Board& b = m_.board();
        // Counted in 64 bits so that the end cannot wrap: 0xfffffff0 with length 0x10 ends at
        // 0x100000000, which would be 0 in 32 bits and end the loop at once.
        for (uint64_t a = addr; a < static_cast<uint64_t>(addr) + len;) {
            const uint32_t at = static_cast<uint32_t>(a);
            const uint32_t left = static_cast<uint32_t>(addr + static_cast<uint64_t>(len) - a);
            if (at < sim::NorFlash::kSize) {
                out.push_back(b.flash().data()[at]);
                ++a;
            } else if (uint8_t* p = b.sdram(at, 1)) {
                out.push_back(*p);
                ++a;
            } else if (b.decodes(at)) {
                // The widest access the address and the length allow, as a processor load.
                const unsigned width = (at % 4 == 0 && left >= 4)   ? 4
                                       : (at % 2 == 0 && left >= 2) ? 2
                                                                    : 1;
                // Lowest byte first: a word 0x11223344 is stored as 44 33 22 11.
                const uint32_t v = b.read(at, width);
                for (unsigned i = 0; i < width; ++i)
                    out.push_back(static_cast<uint8_t>(v >> (8 * i)));
                a += width;
            } else {
                return false;
            }
        }
        return true;
    }

    bool write_memory(uint32_t addr, const std::vector<uint8_t>& data) override {
        sim::Board& b = m_.board();
        const uint64_t end = static_cast<uint64_t>(addr) + data.size();
        // The whole range is checked before the first byte is stored, so a refused write changes
        // nothing, even when only its last byte falls outside.
        for (uint64_t a = addr; a < end; ++a) {
            const uint32_t at = static_cast<uint32_t>(a);
            if (at < sim::NorFlash::kSize || !b.decodes(at))
                return false;
        }
        if (uint8_t* p = b.sdram(addr, static_cast<uint32_t>(data.size()))) {
            std::memcpy(p, data.data(), data.size());
            // Goes with every SDRAM store made here; without it the machine could go on running
            // code prepared from the old bytes.
            m_.invalidate_code(addr, static_cast<uint32_t>(data.size()));
            return true;
        }
        // Reached when the range is not one piece of SDRAM. Each step picks its own way, so bytes
        // in SDRAM are stored directly and the others go over the bus.
        for (uint64_t a = addr; a < end;) {
            const uint32_t at = static_cast<uint32_t>(a);
            const uint64_t left = end - a;
            const size_t i = static_cast<size_t>(a - addr);
            if (uint8_t* p = b.sdram(at, 1)) {
                *p = data[i];
                m_.invalidate_code(at, 1);
                ++a;
                continue;
            }
            const unsigned width = (at % 4 == 0 && left >= 4)   ? 4
                                   : (at % 2 == 0 && left >= 2) ? 2
                                                                : 1;
            uint32_t v = 0;
            // The reverse of the split in read_memory: bytes 78 56 34 12 are written as
            // 0x12345678.
            for (unsigned k = 0; k < width; ++k) v |= static_cast<uint32_t>(data[i + k]) << (8 * k);
            b.write(at, width, v);
            a += width;
        }
        return true;
    }

    bool add_breakpoint(uint32_t addr) override { return m_.cpu().add_breakpoint(addr); }
    void remove_breakpoint(uint32_t addr) override { m_.cpu().remove_breakpoint(addr); }
    bool add_watchpoint(uint32_t addr, uint32_t len, WatchKind kind) override {
        return m_.cpu().add_watchpoint(addr, len, kind);
    }
    void remove_watchpoint(uint32_t addr, uint32_t len, WatchKind kind) override {
        m_.cpu().remove_watchpoint(addr, len, kind);
    }

    // Commands the front end adds (its own jobs, such as writing a coverage file).
    std::function<bool(const std::string&, std::string&)> more;
    std::string more_help;

    bool monitor(const std::string& command, std::string& out) override {
        // The added handler is asked first, so it can also take over a built-in name; the commands
        // below run only when it returns false.
        if (more && more(command, out))
            return true;
        if (command == "reset") {
            m_.warm_reset();
            out = "warm reset (SDRAM kept); the processor is at the reset vector\n";
        } else if (command == "powercycle") {
            m_.power_on();
            out = "power cycle; the processor is at the reset vector\n";
        } else if (command == "stats") {
            const MachineStats& s = m_.stats();
            char text[512];
            std::snprintf(text, sizeof text,
                          "guest instructions %llu, guest time %.6f s\n"
                          "register reads %llu, writes %llu, flash stores %llu, IRQs %llu, "
                          "exceptions %llu, resets %llu\n",
                          static_cast<unsigned long long>(m_.instructions()),
                          static_cast<double>(m_.now_ps()) / sim::kPsPerSecond,
                          static_cast<unsigned long long>(s.mmio_reads),
                          static_cast<unsigned long long>(s.mmio_writes),
                          static_cast<unsigned long long>(s.flash_stores),
                          static_cast<unsigned long long>(s.irqs),
                          static_cast<unsigned long long>(s.exceptions),
                          static_cast<unsigned long long>(s.resets));
            out = text;
        } else if (command == "help" || command.empty()) {
            out =
                "monitor reset       warm reset, SDRAM kept\n"
                "monitor powercycle  power cycle\n"
                "monitor stats       guest instructions, time and board counters\n" +
                more_help;
        } else {
            return false;
        }
        return true;
    }

   private:
    Machine& m_;
};

std::unique_ptr<GdbServer> GdbServer::Open(Machine& m, const std::string& host, uint16_t port,
                                           bool hold, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int rc =
        getaddrinfo(host.empty() ? "127.0.0.1" : host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
        error = "gdb: cannot resolve '" + host + "': " + gai_strerror(rc);
        return nullptr;
    }
    int fd = -1;
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        // Lets the port be bound again while connections of an earlier run are still in TIME_WAIT.
        const int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, 2) != 0) {
            // The text is made before close(), which may change errno.
            error = std::string("gdb: cannot listen on ") + host + ":" + service + ": " +
                    std::strerror(errno);
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0) {
        if (error.empty())
            error = "gdb: no address to listen on";
        return nullptr;
    }
    return std::unique_ptr<GdbServer>(new GdbServer(m, fd, hold));
}

// session_ refers to *target_, so target_ must stay declared before it: members are built in that
// order and destroyed in reverse.
GdbServer::GdbServer(Machine& m, int listen_fd, bool hold)
    : m_(m),
      target_(std::make_unique<MachineTarget>(m)),
      session_(std::make_unique<Session>(*target_)),
      listen_fd_(listen_fd),
      running_(!hold) {
    // The address is asked back from the socket, because with port 0 the system chose the port and
    // only this shows which.
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    char host[NI_MAXHOST] = "", serv[NI_MAXSERV] = "";
    getnameinfo(reinterpret_cast<sockaddr*>(&a), len, host, sizeof host, serv, sizeof serv,
                NI_NUMERICHOST | NI_NUMERICSERV);
    where_ = std::string(host) + ":" + serv;
}

GdbServer::~GdbServer() {
    if (client_ >= 0)
        close(client_);
    if (listen_fd_ >= 0)
        close(listen_fd_);
}

// Holds one handler and one help text; a second call replaces both.
void GdbServer::add_monitor_commands(std::function<bool(const std::string&, std::string&)> handler,
                                     const std::string& help) {
    target_->more = std::move(handler);
    target_->more_help = help;
}

void GdbServer::serve(int timeout_ms) {
    // POLLOUT is asked for only while something is queued. An idle socket is nearly always
    // writable, so poll() would otherwise return at once and never wait out the timeout.
    const short client_events = POLLIN | (unsent_.empty() ? 0 : POLLOUT);
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {client_, client_events, 0}};
    const int n = poll(p, client_ >= 0 ? 2 : 1, timeout_ms);
    if (n <= 0)
        return;
    // client_ is tested again before each step, as flush() may just have dropped the client.
    if (client_ >= 0 && (p[1].revents & POLLOUT))
        flush();
    // A debugger that left before the next one came is gone first, so the next one is taken.
    if (client_ >= 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR)))
        read_client();
    if (p[0].revents & POLLIN)
        accept_client();
}

// The second debugger is told nothing and closed: gdb reports the connection closed.
void GdbServer::accept_client() {
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    if (client_ >= 0) {
        close(fd);
        if (note_)
            note_("gdb: refused a second debugger (one is attached)");
        return;
    }
    // Sends small replies at once instead of holding them back to be joined with later ones.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Replies never wait for the debugger: what it has not taken yet waits in unsent_.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    client_ = fd;
    // What the last client left behind, a half-read packet or unsent bytes, must not run into the
    // new connection.
    unsent_.clear();
    reader_ = PacketReader();
    m_.set_debugger_attached(true);
    m_.clear_debug_event();
    running_ = false;  // attaching stops the board, as at a breakpoint
    // The text returned is not sent: the debugger has asked for nothing yet.
    session_->stop_reply(Stop{});
    if (note_)
        note_("gdb: debugger attached");
}

// Does nothing without a client, so callers need not know whether a failed send has already
// dropped it.
void GdbServer::drop_client(const char* why) {
    if (client_ < 0)
        return;
    // The points go with their debugger; left in place they would go on raising events that nobody
    // reads.
    session_->clear_points();
    close(client_);
    client_ = -1;
    unsent_.clear();
    m_.set_debugger_attached(false);
    m_.clear_debug_event();
    running_ = true;  // the hold is for the first start only
    if (note_)
        note_(std::string("gdb: ") + why + "; the board runs on");
}

// Takes at most 4096 bytes per call; the rest stays in the socket, and the next poll() reports it
// again. A result of 0 means the other end closed the connection.
void GdbServer::read_client() {
    char buf[4096];
    const ssize_t n = recv(client_, buf, sizeof buf, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (n <= 0) {
        drop_client("debugger left");
        return;
    }
    std::vector<Incoming> events;
    reader_.feed(buf, static_cast<size_t>(n), events);
    for (const Incoming& in : events) {
        // handle() can drop the client or set quit_, and the events left over from the same read
        // must then not be carried out.
        if (client_ < 0 || quit_)
            return;
        handle(in);
    }
}

void GdbServer::handle(const Incoming& in) {
    switch (in.kind) {
        case Incoming::Kind::Ack:
            return;
        case Incoming::Kind::Nak:
            // Only framed replies are kept in last_sent_, so a '-' repeats the last reply and not
            // a bare '+' sent after it.
            if (!last_sent_.empty())
                send_raw(last_sent_);
            return;
        case Incoming::Kind::Bad:
            send_raw("-");
            return;
        case Incoming::Kind::Interrupt:
            // On a board already stopped this is ignored, since a second stop reply would answer
            // nothing. Signal 2 is SIGINT.
            if (running_) {
                running_ = false;
                m_.clear_debug_event();
                send(session_->stop_reply({Stop::Kind::Interrupt, 2, m_.cpu().reg(PC), {}}));
            }
            return;
        case Incoming::Kind::Packet:
            break;
    }
    // The acknowledgement goes out ahead of the replies to the packet.
    send_raw("+");
    if (running_ && in.payload != "?") {
        // Only Ctrl-C is meant for a running board; anything else waits for the stop.
        send("E05");
        return;
    }
    Session::Result r = session_->handle(in.payload);
    for (const std::string& reply : r.replies) send(reply);
    switch (r.action) {
        case Session::Action::None:
            break;
        case Session::Action::Continue:
            // No reply is sent now: the debugger waits until board_ran() or an interrupt reports
            // the stop. An old event must go first, or it would be taken for a new stop.
            m_.clear_debug_event();
            running_ = true;
            break;
        case Session::Action::Step:
            // The step is done right here with running_ still false, and its stop is reported at
            // once, as a trap if no event came up.
            m_.step();
            report(m_.debug_event());
            break;
        case Session::Action::Detach:
            // The replies were queued above, so the answer to the detach goes ahead of the close.
            drop_client("debugger detached");
            break;
        case Session::Action::Kill:
            quit_ = true;
            break;
    }
}

void GdbServer::board_ran() {
    const DebugEvent event = m_.debug_event();
    if (event.kind == DebugEvent::Kind::None)
        return;
    if (client_ < 0) {
        // With nobody attached the event is thrown away and the board keeps running.
        m_.clear_debug_event();
        return;
    }
    running_ = false;
    report(event);
}

void GdbServer::report(const DebugEvent& event) {
    Stop stop;
    stop.pc = m_.cpu().reg(PC);
    // An event without a signal of its own is reported as 5, SIGTRAP.
    stop.signal = event.signal ? event.signal : 5;
    switch (event.kind) {
        case DebugEvent::Kind::Breakpoint:
            stop.kind = Stop::Kind::Breakpoint;
            break;
        case DebugEvent::Kind::Watchpoint:
            stop.kind = Stop::Kind::Watchpoint;
            stop.watch = event.watch;
            break;
        case DebugEvent::Kind::Fault:
            stop.kind = Stop::Kind::Fault;
            break;
        default:
            stop.kind = Stop::Kind::Trap;
            break;
    }
    // Cleared only after the fields are copied: handle() passes m_.debug_event() straight in, and
    // `event` may refer to the machine's own record.
    m_.clear_debug_event();
    send(session_->stop_reply(stop));
}

void GdbServer::send(const std::string& payload) {
    last_sent_ = Frame(payload);
    send_raw(last_sent_);
}

// New bytes join the end of the queue, so replies keep their order. The limit is tested after
// flush(), so only what the socket would not take counts towards it.
void GdbServer::send_raw(const std::string& bytes) {
    if (client_ < 0)
        return;
    unsent_ += bytes;
    flush();
    if (client_ >= 0 && unsent_.size() > kMaxUnsent)
        drop_client("the debugger stopped reading its replies; closed it");
}

// Sends until the queue is empty or the socket is full; what is left waits for POLLOUT in serve().
void GdbServer::flush() {
    size_t done = 0;
    while (client_ >= 0 && done < unsent_.size()) {
        // MSG_NOSIGNAL makes a closed connection an error result here, where SIGPIPE would by
        // default end the emulator.
        const ssize_t n =
            ::send(client_, unsent_.data() + done, unsent_.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            break;
        if (n <= 0) {
            drop_client("connection lost");
            return;
        }
        done += static_cast<size_t>(n);
    }
    unsent_.erase(0, done);
}

}  // namespace emu::gdb
