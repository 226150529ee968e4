// Tap: the board's frames go to an existing tap interface of the host, and the interface's
// frames come to the board, unchanged. What the board then reaches is up to whoever set the
// interface up (a bridge, or a network namespace of its own).
#include <fcntl.h>
#include <net/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "backends.h"

namespace emu::net {
namespace {

constexpr size_t kReadBuffer = 2048;
constexpr int kReadsPerPass = 64;

// A file descriptor that closes itself.
class Fd {
   public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int get() const { return fd_; }

   private:
    int fd_;
};

std::string Errno(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Opens the tap interface `name` in the network namespace the calling thread is in.
Fd OpenTap(const std::string& name, std::string* error) {
    if (if_nametoindex(name.c_str()) == 0) {
        *error = "net: no interface '" + name + "' (create it first, e.g. ip tuntap add dev " +
                 name + " mode tap)";
        return Fd();
    }
    Fd fd(open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        *error = Errno("net: /dev/net/tun");
        return Fd();
    }
    ifreq ifr{};
    ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
    std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
    if (ioctl(fd.get(), TUNSETIFF, &ifr) < 0) {
        *error = Errno("net: attach to tap '" + name + "'");
        return Fd();
    }
    return fd;
}

// Opens the tap inside the named namespace, then returns the thread to where it was.
Fd OpenTapIn(const std::string& netns, const std::string& name, std::string* error) {
    if (netns.empty()) {
        return OpenTap(name, error);
    }
    Fd home(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
    Fd target(open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC));
    if (home.get() < 0 || target.get() < 0) {
        *error = Errno("net: network namespace '" + netns + "'");
        return Fd();
    }
    if (setns(target.get(), CLONE_NEWNET) < 0) {
        *error = Errno("net: enter network namespace '" + netns + "'");
        return Fd();
    }
    Fd tap = OpenTap(name, error);
    if (setns(home.get(), CLONE_NEWNET) < 0) {
        // Staying in the test namespace would be wrong for everything else the process does.
        std::perror("net: return from network namespace");
        std::abort();
    }
    return tap;
}

class TapBackend final : public NetBackend {
   public:
    TapBackend(const NetOptions& options, Fd fd)
        : NetBackend(options.faults), options_(options), fd_(std::move(fd)) {}

    std::string describe() const override {
        std::string text = "net: tap " + options_.ifname;
        if (!options_.netns.empty()) {
            text += " in network namespace " + options_.netns;
        }
        return text + "; the board answers at its own address (192.168.16.8 by default)";
    }

   protected:
    void transmit(const Frame& frame) override {
        // A full queue loses the frame, as a busy wire would; the board's peer retransmits.
        if (write(fd_.get(), frame.data(), frame.size()) < 0 && errno != EAGAIN) {
            ++write_errors_;
        }
    }
    void service(int timeout_ms, int wake_fd) override {
        pollfd pfd[2] = {{fd_.get(), POLLIN, 0}, {wake_fd, POLLIN, 0}};
        if (::poll(pfd, wake_fd >= 0 ? 2 : 1, std::max(timeout_ms, 0)) <= 0 ||
            !(pfd[0].revents & POLLIN)) {
            return;
        }
        uint8_t buf[kReadBuffer];
        for (int i = 0; i < kReadsPerPass; ++i) {
            const ssize_t n = read(fd_.get(), buf, sizeof buf);
            if (n <= 0) {
                break;
            }
            received(buf, static_cast<size_t>(n));
        }
    }

   private:
    NetOptions options_;
    Fd fd_;
    uint64_t write_errors_ = 0;
};

}  // namespace

std::unique_ptr<NetBackend> MakeTapBackend(const NetOptions& options, std::string* error) {
    std::string why;
    Fd fd = OpenTapIn(options.netns, options.ifname, &why);
    if (fd.get() < 0) {
        if (error) {
            *error = why;
        }
        return nullptr;
    }
    return std::make_unique<TapBackend>(options, std::move(fd));
}

}  // namespace emu::net
