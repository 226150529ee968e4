#include "link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libserialport.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "error.h"

namespace koraxctl {
namespace {

[[noreturn]] void InUse(const std::string& name) {
    throw Failure(kExitNoAnswer, name + " is in use (by another koraxctl or a terminal program)");
}

// An exclusive lock on `fd` for as long as it is open.
void LockPort(int fd, const std::string& name) {
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        InUse(name);
}

// A TCP port has no device to lock: a lock file per host and port stands for it.
class PortLockFile {
   public:
    explicit PortLockFile(const std::string& name) {
        const char* dir = std::getenv("XDG_RUNTIME_DIR");
        std::string file = std::string(dir && *dir ? dir : "/tmp") + "/koraxctl-";
        for (char c : name) file += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        fd_ = open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        LockPort(fd_, name);
    }
    ~PortLockFile() {
        if (fd_ >= 0)
            close(fd_);
    }
    PortLockFile(const PortLockFile&) = delete;
    PortLockFile& operator=(const PortLockFile&) = delete;

   private:
    int fd_ = -1;
};

// Reads and writes on a plain descriptor: the pseudo terminal and the TCP socket.
class FdLink : public Link {
   public:
    ~FdLink() override {
        if (fd_ >= 0)
            close(fd_);
    }
    std::string read(int timeout_ms) override {
        pollfd p{fd_, POLLIN, 0};
        const int ready = poll(&p, 1, timeout_ms);
        // A poll() cut short by a signal also ends here, so an empty result does not prove that
        // the full timeout has passed.
        if (ready <= 0)
            return "";
        char buf[4096];
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n > 0)
            return std::string(buf, static_cast<size_t>(n));
        // Readiness is only a hint on a non-blocking descriptor: if nothing can be read after all,
        // it counts as a time-out and not as a lost line.
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return "";
        // Reached on end of stream (n is 0) and on real read errors. Bytes that arrived before a
        // hang-up are returned by earlier calls, so nothing received is lost to the exception.
        throw Failure(kExitNoAnswer, name_ + " closed the connection");
    }
    // The descriptor is non-blocking, so one ::write may take only part of the bytes; the loop
    // drops what was taken and goes on with the rest. It returns only when everything has been
    // accepted by the system, which is not yet the same as sent: drain() is for that.
    void write(std::string_view bytes) override {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n > 0) {
                bytes.remove_prefix(static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                throw Failure(kExitNoAnswer, "cannot write to " + name_ + ": " + strerror(errno));
            // The output buffer is full or a signal came in. Waiting for room keeps the loop from
            // spinning; after 100 ms the write is tried again whatever poll() said.
            pollfd p{fd_, POLLOUT, 0};
            poll(&p, 1, 100);
        }
    }
    int fd() const override { return fd_; }

   protected:
    // Takes over fd, which the destructor closes. The flags are read first so that O_NONBLOCK is
    // added to those already set.
    FdLink(std::string name, uint32_t baud, int fd) : Link(std::move(name), baud), fd_(fd) {
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    }
    int fd_;
};

// korax-emu's pseudo terminal: raw, no flush of what the board printed before we came.
class PtyLink final : public FdLink {
   public:
    PtyLink(const std::string& path, uint32_t baud, int fd) : FdLink(path, baud, fd) {
        termios t{};
        if (tcgetattr(fd_, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(fd_, TCSANOW, &t);
        }
    }
    void drain() override { tcdrain(fd_); }
    // The emulator's console hands typed bytes to the board one by one.
    bool set_baud(uint32_t baud) override {
        // Nothing to switch on a pseudo terminal; only the remembered rate changes, so that baud()
        // agrees with the board.
        baud_ = baud;
        return true;
    }
};

class TcpLink final : public FdLink {
   public:
    TcpLink(const std::string& name, uint32_t baud, int fd, std::unique_ptr<PortLockFile> lock)
        : FdLink(name, baud, fd), lock_(std::move(lock)) {
        const int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    // Whatever is at the far end sets its own line; the emulator follows the board.
    bool set_baud(uint32_t baud) override {
        baud_ = baud;
        return true;
    }

   private:
    std::unique_ptr<PortLockFile> lock_;
};

// Owns a port that is already open and configured: it must be closed before it is freed, in that
// order.
class SerialLink final : public Link {
   public:
    SerialLink(const std::string& path, uint32_t baud, sp_port* port)
        : Link(path, baud), port_(port) {}
    ~SerialLink() override {
        sp_close(port_);
        sp_free_port(port_);
    }
    std::string read(int timeout_ms) override {
        char buf[4096];
        // Returns as soon as some bytes are there instead of waiting for the buffer to fill, which
        // gives the same behaviour as the poll() version. A time-out gives n = 0 and so an empty
        // string.
        const int n = sp_blocking_read_next(port_, buf, sizeof buf, timeout_ms);
        if (n < 0)
            throw Failure(kExitNoAnswer, "cannot read " + name_ + ": " + sp_last_error_message());
        return std::string(buf, static_cast<size_t>(n));
    }
    void write(std::string_view bytes) override {
        // The timeout of 0 means no limit in libserialport, so a count other than the full size is
        // an error and not a slow line.
        if (sp_blocking_write(port_, bytes.data(), bytes.size(), 0) !=
            static_cast<int>(bytes.size()))
            throw Failure(kExitNoAnswer,
                          "cannot write to " + name_ + ": " + sp_last_error_message());
    }
    void drain() override { sp_drain(port_); }
    bool set_baud(uint32_t baud) override {
        // Draining first lets bytes already queued leave at the old rate; switched too early, they
        // would reach the board garbled. baud_ changes only once the port has taken the new rate.
        if (sp_drain(port_) != SP_OK || sp_set_baudrate(port_, static_cast<int>(baud)) != SP_OK)
            return false;
        baud_ = baud;
        return true;
    }
    int fd() const override {
        int fd = -1;
        sp_get_port_handle(port_, &fd);
        return fd;
    }

   private:
    sp_port* port_;
};

// Sets 8N1 without flow control and stops at the first setting the port refuses, so the caller can
// ask libserialport for the reason.
bool Configure(sp_port* port, uint32_t baud) {
    return sp_set_baudrate(port, static_cast<int>(baud)) == SP_OK &&
           sp_set_bits(port, 8) == SP_OK && sp_set_parity(port, SP_PARITY_NONE) == SP_OK &&
           sp_set_stopbits(port, 1) == SP_OK &&
           sp_set_flowcontrol(port, SP_FLOWCONTROL_NONE) == SP_OK;
}

std::unique_ptr<Link> OpenDevice(const std::string& path, uint32_t baud) {
    sp_port* port = nullptr;
    if (sp_get_port_by_name(path.c_str(), &port) == SP_OK) {
        if (sp_open(port, SP_MODE_READ_WRITE) != SP_OK) {
            const std::string why = sp_last_error_message();
            sp_free_port(port);
            throw Failure(kExitNoAnswer, "cannot open " + path + ": " + why);
        }
        if (!Configure(port, baud)) {
            const std::string why = sp_last_error_message();
            sp_close(port);
            sp_free_port(port);
            throw Failure(kExitNoAnswer,
                          "cannot set " + path + " to " + std::to_string(baud) + " 8N1: " + why);
        }
        auto link = std::make_unique<SerialLink>(path, baud, port);
        LockPort(link->fd(), path);
        return link;
    }
    // libserialport knows only ports with a driver behind them; a pseudo terminal is opened
    // as a plain terminal.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0)
        throw Failure(kExitNoAnswer, "cannot open " + path + ": " + strerror(errno));
    if (!isatty(fd)) {
        close(fd);
        throw Failure(kExitUsage, path + " is not a serial port or terminal");
    }
    auto link = std::make_unique<PtyLink>(path, baud, fd);
    LockPort(fd, path);
    return link;
}

// Tries each address of the host in turn, IPv4 or IPv6, until one connects. Returns the connected
// descriptor, -1 if no address accepted, or -2 if the name gave no address; OpenTcp retries only
// on -1.
int ConnectOnce(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0 || !res)
        return -2;
    int fd = -1;
    for (addrinfo* a = res; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(res);
    return fd;
}

// Connects, trying again while nobody listens yet (an emulator still starting).
std::unique_ptr<Link> OpenTcp(const std::string& name, uint32_t baud, int timeout_ms) {
    const std::string hostport = name.substr(4);
    const size_t colon = hostport.rfind(':');
    if (colon == std::string::npos || colon + 1 == hostport.size())
        throw Failure(kExitUsage, "-p tcp: needs HOST:PORT, got '" + hostport + "'");
    std::string host = hostport.substr(0, colon);
    if (host.size() > 1 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const std::string port = hostport.substr(colon + 1);
    auto lock = std::make_unique<PortLockFile>(name);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const int fd = ConnectOnce(host.empty() ? "127.0.0.1" : host, port);
        if (fd >= 0)
            return std::make_unique<TcpLink>(name, baud, fd, std::move(lock));
        if (fd == -2)
            throw Failure(kExitUsage, "cannot resolve " + hostport);
        if (std::chrono::steady_clock::now() >= end)
            throw Failure(kExitNoAnswer, "nobody answers on " + name);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace

std::unique_ptr<Link> OpenLink(const std::string& port, uint32_t baud, int timeout_ms) {
    if (port.rfind("tcp:", 0) == 0)
        return OpenTcp(port, baud, timeout_ms);
    if (port.empty())
        throw Failure(kExitUsage, "no port given (-p)");
    return OpenDevice(port, baud);
}

int ListPorts() {
    sp_port** ports = nullptr;
    if (sp_list_ports(&ports) != SP_OK) {
        std::fprintf(stderr, "koraxctl: cannot list serial ports: %s\n", sp_last_error_message());
        return kExitNoAnswer;
    }
    for (sp_port** p = ports; *p; ++p) {
        const char* description = sp_get_port_description(*p);
        std::printf("%s\t%s\n", sp_get_port_name(*p), description ? description : "");
    }
    sp_free_port_list(ports);
    return kExitOk;
}

}  // namespace koraxctl
