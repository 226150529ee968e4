// A simulated board with the host build of the monitor attached to it, and helpers to run
// firmware code on it until it waits for input or a guest-time limit passes.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bal_host.h"
#include "sim/board.h"

namespace korax_test {

class HostBoard {
   public:
    explicit HostBoard(sim::BoardConfig config = {});
    ~HostBoard();

    sim::Board& board() { return board_; }
    sim::Uart& console() { return board_.uart(0); }

    // Run `body` (firmware code) until it returns, or until it has polled the console
    // `idle_polls` times in a row with nothing to read, or until `max_ms` of guest time passed.
    // Returns true when `body` returned by itself.
    bool Run(const std::function<void()>& body, uint64_t idle_polls = 2000,
             uint64_t max_ms = 60000);
    // Why the last Run stopped ("" when the body returned).
    const std::string& halt_reason() const { return halt_reason_; }

    // Addresses started through BalCall, in order.
    const std::vector<uint32_t>& calls() const { return calls_; }
    void set_call_action(std::function<void(uint32_t)> action) { call_action_ = std::move(action); }

    // Every store the monitor makes during the following runs, by board address and length
    // (register writes included; see bal_host::SetStoreHook). Null stops it.
    void set_store_action(bal_host::StoreHook action) { store_action_ = std::move(action); }

    // Console output so far, and clear it.
    std::string TakeOutput();
    double now_ms() const;

   private:
    sim::Board board_;
    std::string halt_reason_;
    std::vector<uint32_t> calls_;
    std::function<void(uint32_t)> call_action_;
    bal_host::StoreHook store_action_;
};

// Escaped form of bytes for readable mismatch reports: \r, \n, \t, \xNN.
std::string Escape(const std::string& bytes);

// What "help" prints, byte for byte: one line a command, in the order of the shell's table.
std::string HelpListing();

}  // namespace korax_test
