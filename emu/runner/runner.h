// Runs a scenario's steps in order against a board, each at a guest time, and keeps what every
// step found. The first step that fails ends the run; the steps after it are not run.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "runner/board_port.h"
#include "runner/scenario.h"
#include "runner/serial_watch.h"

namespace emu::runner {

struct StepResult {
    size_t index = 0;  // in Scenario::steps
    bool passed = false;
    std::string failure;  // what the step waited for or wanted, and what came instead
    std::string excerpt;  // the last bytes of the console, escaped, for a failed step
    uint64_t start_ps = 0;
    uint64_t end_ps = 0;
};

struct RunResult {
    std::vector<StepResult> steps;  // those that ran: all but the ones after a failure
    bool passed = false;
    uint64_t start_ps = 0;
    uint64_t end_ps = 0;
};

class Runner {
   public:
    explicit Runner(BoardPort& board) : board_(board) {}

    RunResult run(const Scenario& scenario);

    // For the step handlers:
    BoardPort& board() { return board_; }
    SerialWatch& watch(int uart) { return watches_.at(static_cast<size_t>(uart)); }
    // Runs the board until done() or for `limit_ms` of guest time; true when done() was.
    bool wait(uint64_t limit_ms, const std::function<bool()>& done);
    void take_output();

   private:
    BoardPort& board_;
    std::array<SerialWatch, 2> watches_;
};

RunResult RunScenario(const Scenario& scenario, BoardPort& board);

// "FILE:LINE:COL: step N (KIND) failed: ..." with the console excerpt on a second line.
std::string Describe(const Scenario& scenario, const StepResult& result);

constexpr uint64_t kPsPerMs = 1000000000ull;

}  // namespace emu::runner
