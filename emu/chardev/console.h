// Host side of the board's console (UART 0): the terminal in raw mode, a TCP port, or a pty.
// The stdio console is the user's terminal program (keys and display charset translated, see
// hostlib/keymap.h and charset.h); the TCP and pty consoles pass bytes unchanged both ways.
#pragma once
#include <csignal>
#include <cstdint>
#include <memory>
#include <string>

namespace emu {

class Console {
   public:
    virtual ~Console() = default;
    // Bytes from the host side since the last call (non-blocking; empty when none).
    virtual std::string read_input() = 0;
    virtual void write(uint8_t byte) = 0;
    // The same for bytes that came together (one system call instead of one per byte).
    virtual void write_bytes(const std::string& bytes) {
        for (char c : bytes) write(static_cast<uint8_t>(c));
    }
    // Descriptor to wait on for input (-1: none).
    virtual int input_fd() const = 0;
    // The guest changed its baud rate (a pty follows it; others need nothing).
    virtual void set_baud(uint32_t) {}
    // True when the host side closed for good (stdin at end of file).
    virtual bool closed() const { return false; }
    // Where the host connects, for the user ("" when nothing to say).
    virtual std::string where() const { return ""; }
    // Waits until the host side is there when it must be (a TCP client unless nowait); false
    // when `quit` was set meanwhile.
    virtual bool wait_for_client(const volatile sig_atomic_t& /*quit*/) { return true; }
    // Board output lost because nobody read it (no client, or one that stopped reading).
    virtual uint64_t dropped() const { return 0; }
};

// Creates the backend `choice` names (see -serial); null with a message on failure.
std::unique_ptr<Console> OpenConsole(const std::string& choice, std::string& error);

}  // namespace emu
