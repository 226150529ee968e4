// The emulated board with the real monitor image on the host's user-mode network (or a tap),
// for the network system tests: the backend polled between CPU slices, commands typed at the
// prompt, and host programs started against it.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "machine/machine.h"
#include "emu/net/net_backend.h"
#include "nic/nic_port.h"
#include "host_tools.h"

namespace net_system {

constexpr uint32_t kDownloadAddr = 0x0c008000;
constexpr uint64_t kPsPerSecond = sim::kPsPerSecond;

class NetBoard {
   public:
    // Boots the monitor from flash address 0 of a fresh board and attaches a backend for the
    // -netdev text `netdev` (e.g. "user,hostfwd=udp:127.0.0.1:0-:69").
    explicit NetBoard(const std::string& netdev);

    emu::Machine& machine() { return m_; }
    emu::net::NetBackend& net() { return *net_; }
    bool ready() const { return ready_; }
    const std::string& error() const { return error_; }
    // The loopback port forwarded to the board's TFTP port.
    uint16_t tftp_port() const;

    // Console output since the last call.
    std::string take_output();
    bool output_ends_with(const std::string& text);
    // Types `keys`, runs until the output ends with `until` (or `host_s` of host time pass).
    bool type_until(const std::string& keys, const std::string& until, double host_s = 20);
    // Runs until the monitor waits at its prompt.
    bool run_to_prompt(double host_s = 20);
    // Runs while `child` works (at most `host_s`), then until the prompt. False on time-out.
    bool run_with(net_test::Child& child, double host_s);
    // `n` bytes of SDRAM at board address `addr`.
    std::vector<uint8_t> sdram(uint32_t addr, size_t n);

   private:
    bool run_host(const std::function<bool()>& done, double host_s);

    emu::Machine m_{{}, emu::MakeCpu};
    std::unique_ptr<emu::net::NetBackend> net_;
    bool ready_ = false;
    std::string error_;
};

// The loopback port that korax-emu, started as `emu`, names on stderr for uploads ("upload
// with: tftp -m binary 127.0.0.1 PORT -c put FILE"), waited for up to 10 s; "" when it named
// none. `said` gets what it printed.
std::string UploadPort(net_test::Child& emu, std::string& said);

// Lower-case hexadecimal, as the monitor prints sizes.
std::string Hex(size_t n);
// What "load" prints for a put of `name` with `size` bytes, up to the next prompt.
std::string LoadTranscript(const std::string& command, uint32_t addr, const std::string& name,
                           size_t size);
// The bytes an "md" dump shows, read from its text: "0x%8.8x: " and words, little-endian.
// Returns false when a line does not have that form or the addresses do not run on from `addr`.
bool ParseDump(const std::string& text, uint32_t addr, std::vector<uint8_t>& bytes);

}  // namespace net_system
