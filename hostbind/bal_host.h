// Host side of the board access layer: which simulated board the monitor runs on, and how a
// test run ends. Only host tests and tools include this.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace sim {
class Board;
}

namespace bal_host {

// Thrown out of firmware code to end a run (the firmware loops for ever).
struct Halt {
    std::string reason;
};

void Attach(sim::Board* board);
sim::Board& CurrentBoard();

// Guest cycles charged per register/memory access and per busy-loop pass.
constexpr uint64_t kAccessCycles = 4;
constexpr uint64_t kLoopCycles = 4;

// Code started with BalCall lands here; without a hook the call returns at once, as an
// application that returns to the monitor would.
using CallHook = std::function<void(uint32_t addr)>;
void SetCallHook(CallHook hook);

// Sees every store the monitor makes by board address: each BalWrite (len = its width) and
// each SDRAM range BalMem hands out (the monitor may write all of it). For checks of what a
// command may touch; Attach clears it.
using StoreHook = std::function<void(uint32_t addr, uint32_t len)>;
void SetStoreHook(StoreHook hook);

// Bytes written to UART 0's transmit register go nowhere (the store hook still sees the write),
// and its status reads "ready to send, nothing received" without reaching the board: for runs
// that read nothing back from the console (the network fuzzers), where each byte would cost the
// UART model's work. Accesses take their guest time as ever. Attach turns it off.
void SetConsoleMuted(bool on);

// A run ends (Halt is thrown) once guest time passes `deadline_ps`, or once UART 0 has been
// polled `idle_polls` times in a row with nothing left to receive. 0 turns a limit off.
struct Limits {
    uint64_t deadline_ps = 0;
    uint64_t idle_polls = 0;
};
void SetLimits(Limits limits);

// Poll loops pass their wait in one step, for runs that want many of them (the fuzzers): once
// reads of one register have repeated what the read two before returned kSkipAfterPolls times,
// with the same cycles between and nothing else accessed (a loop of one read, or of two whose
// values alternate, as the flash's toggle bit does), the clock moves on by whole loop passes to
// the last pass before any unit may change by itself (or the deadline falls due), and the unit
// is told of the reads skipped. The firmware's next read then happens at the guest time it
// would have, and sees what it would have; only the loop's own count of passes is smaller, so
// runs where a poll budget might run out first keep this off. Attach turns it off.
constexpr unsigned kSkipAfterPolls = 4;
void SetPollSkip(bool on);
// Host code changed the board outside the monitor's accesses (a frame received, a key typed)
// and calls into the monitor again: the reads before were no loop's, whatever they looked like.
void BoardTouched();
// Reads skipped so far this way (SetPollSkip starts the count again).
uint64_t SkippedPolls();

}  // namespace bal_host
