/*
 * Drives a board through a scenario and records a result per step. run() calls each step's
 * handler, which gets the Runner back and can use wait(), watch() and board(). Board output
 * reaches the searches only through take_output(), which files it by UART.
 */
#include "runner/runner.h"

#include "runner/steps.h"

namespace emu::runner {

void Runner::take_output() {
    for (int uart = 0; uart < 2; ++uart) {
        std::string bytes;
        board_.take_output(uart, bytes);
        watch(uart).append(bytes);
    }
}

bool Runner::wait(uint64_t limit_ms, const std::function<bool()>& done) {
    // done() may consume what it found (a match is used once): ask it until it says yes, never
    // again after.
    bool met = false;
    auto check = [&] {
        take_output();
        met = met || done();
        return met;
    };
    // Asked before the board runs, so a condition that already holds costs no guest time.
    if (check()) {
        return true;
    }
    // The limit counts from now: 500 ms adds 500000000000 ps.
    board_.run(board_.now_ps() + limit_ms * kPsPerMs, check);
    // Collects output left over when the board stopped, and gives done() a last chance if it has
    // not yet said yes.
    return check();
}

RunResult Runner::run(const Scenario& scenario) {
    RunResult run;
    run.start_ps = board_.now_ps();
    run.passed = true;
    for (size_t i = 0; i < scenario.steps.size() && run.passed; ++i) {
        const Step& step = scenario.steps[i];
        StepResult result;
        result.index = i;
        result.start_ps = board_.now_ps();
        StepVerdict verdict = step.kind->run(*this, step);
        // Output the handler left behind has to be in the watches before the excerpt is cut from
        // them below.
        take_output();
        result.end_ps = board_.now_ps();
        result.passed = verdict.failure.empty();
        if (!result.passed) {
            result.failure = verdict.failure;
            result.excerpt = Excerpt(watch(verdict.excerpt_uart).sent());
            run.passed = false;
        }
        run.steps.push_back(std::move(result));
    }
    run.end_ps = board_.now_ps();
    return run;
}

// A new Runner means empty watches, so no match carries over between scenarios, while the board is
// the caller's and keeps its state.
RunResult RunScenario(const Scenario& scenario, BoardPort& board) {
    Runner runner(board);
    return runner.run(scenario);
}

// result must come from a run of this same scenario, since its index is looked up there; at()
// throws if it is out of range.
std::string Describe(const Scenario& scenario, const StepResult& result) {
    const Step& step = scenario.steps.at(result.index);
    std::string out = scenario.path + ":" + std::to_string(step.line) + ":" +
                      std::to_string(step.column) + ": step " + std::to_string(result.index + 1) +
                      " (" + step.kind->name + ")";
    if (result.passed) {
        return out + " passed";
    }
    return out + " failed: " + result.failure + "\n  console: \"" + result.excerpt + "\"";
}

}  // namespace emu::runner
