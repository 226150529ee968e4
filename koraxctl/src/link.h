// The byte line to the monitor's console: a serial port (libserialport), a pseudo terminal
// (korax-emu -serial pty) or a TCP connection (korax-emu -serial tcp:..., or a terminal server).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace koraxctl {

class Link {
   public:
    virtual ~Link() = default;
    // The port as the user named it, for messages.
    const std::string& name() const { return name_; }
    // What has arrived, waiting at most timeout_ms for the first byte; empty on a time-out.
    // Throws Failure(kExitNoAnswer) when the other side has gone.
    virtual std::string read(int timeout_ms) = 0;
    // Sends every byte (blocking while the line is busy).
    virtual void write(std::string_view bytes) = 0;
    // Waits until the bytes written have left the host.
    virtual void drain() {}
    // The shell's receive register holds one byte while it echoes the one before, on a board
    // as on korax-emu's TCP and pty consoles (which carry bytes at the line's rate): keys go
    // one per echo.
    virtual bool one_key_per_echo() const { return true; }
    // Follows a baud rate change of the board; false where the line cannot.
    virtual bool set_baud(uint32_t baud) = 0;
    uint32_t baud() const { return baud_; }
    // For poll(): readable when read() would return bytes.
    virtual int fd() const = 0;

   protected:
    Link(std::string name, uint32_t baud) : name_(std::move(name)), baud_(baud) {}
    std::string name_;
    uint32_t baud_;
};

// "tcp:HOST:PORT", or a device path: a serial port through libserialport, a pseudo terminal
// (which libserialport does not accept) in raw mode. The port is locked while the link lives
// (flock on the device, as terminal programs do; on a lock file for a TCP port). Throws
// Failure: kExitNoAnswer when nothing is there to open within timeout_ms or the port is in
// use, kExitUsage for a malformed name.
std::unique_ptr<Link> OpenLink(const std::string& port, uint32_t baud, int timeout_ms);

// Prints the serial ports libserialport finds, one a line; returns an exit code.
int ListPorts();

}  // namespace koraxctl
