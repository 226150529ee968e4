// The board's console as a TCP client sees it (korax-emu -serial tcp:...); the port to give the
// emulator comes from korax_system::FreePort (cli_support.h).
#pragma once
#include <cstdint>
#include <string>

namespace korax_test {

class ConsoleLink {
   public:
    ConsoleLink() = default;
    ~ConsoleLink();
    ConsoleLink(const ConsoleLink&) = delete;
    ConsoleLink& operator=(const ConsoleLink&) = delete;

    // Connects to 127.0.0.1:port, trying again until `limit_s` of host time passed.
    bool connect_to(uint16_t port, double limit_s);
    // Typed, not pasted: a pause after each key, as the board has no receive FIFO.
    void send(const std::string& text);
    // Reads until the text received since the last take ends with `until`.
    bool read_until(const std::string& until, double limit_s);
    std::string take();
    // What was received since the last take, left in place.
    const std::string& seen() const { return seen_; }

   private:
    bool ends_with(const std::string& t) const;
    int fd_ = -1;
    std::string seen_;
};

}  // namespace korax_test
