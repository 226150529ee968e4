/*
 * Holds one TCP connection to the console and gathers what arrives in seen_. connect_to must
 * succeed before send or read_until is used. read_until appends to seen_ and only take empties it,
 * so text left from one exchange still counts in the next match.
 */
#include "console_link.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "cli_support.h"

namespace korax_test {

using Clock = std::chrono::steady_clock;

ConsoleLink::~ConsoleLink() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

bool ConsoleLink::connect_to(uint16_t port, double limit_s) {
    const auto end = Clock::now() + std::chrono::duration<double>(limit_s);
    while (Clock::now() < end) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in sa = korax_system::LoopbackAddress(port);
        if (connect(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) {
            return true;
        }
        close(fd_);
        // Marks the socket as gone, so the destructor does not close the same number again after
        // the last try fails.
        fd_ = -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void ConsoleLink::send(const std::string& text) {
    for (char c : text) {  // typed, not pasted: the board has no receive FIFO
        ::send(fd_, &c, 1, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool ConsoleLink::read_until(const std::string& until, double limit_s) {
    const auto end = Clock::now() + std::chrono::duration<double>(limit_s);
    // Checked before any read: if seen_ already ends with the text, this returns true at once.
    // Only the very end counts, so "> " does not match "> x".
    while (!ends_with(until) && Clock::now() < end) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) == 1) {
            char buf[512];
            const ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                return false;
            }
            seen_.append(buf, static_cast<size_t>(n));
        }
    }
    return ends_with(until);
}

std::string ConsoleLink::take() {
    std::string out;
    out.swap(seen_);
    return out;
}

bool ConsoleLink::ends_with(const std::string& t) const {
    return seen_.size() >= t.size() && seen_.compare(seen_.size() - t.size(), t.size(), t) == 0;
}

}  // namespace korax_test
