/*
 * Turns the check and scenario options into a CheckedRun, drives the board through it and maps the
 * outcome to an exit code. PrepareCheckedRun() has to succeed first, since RunChecked() relies on
 * the checks and scenarios it fills in. During the run a console watch feeds the checks while
 * scenarios execute, and a failed verdict is the board's interrupt condition. The end states are
 * then tested in a fixed order.
 */
#include "frontend/ci_run.h"

#include <cstdio>
#include <ctime>
#include <fstream>

#include "chardev/notes.h"
#include "runner/junit.h"
#include "runner/runner.h"
#include "runner/steps.h"

namespace emu {
namespace {

// Rounds down to whole milliseconds: 2.9 ms reads "2 ms".
std::string Ms(uint64_t ps) {
    return std::to_string(ps / sim::kPsPerMs) + " ms";
}

// Host time in UTC, written without a zone suffix.
std::string WallTimestamp() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    return text;
}

bool WriteJunit(const std::string& path, const std::vector<runner::ScenarioRun>& runs) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << runner::JunitReport(runs, runs.size() > 1, WallTimestamp());
    // Flushed before the test, as an error in buffered data would otherwise surface only in the
    // destructor, after the result is returned. A failed open shows here too, because the stream
    // stays in its failed state.
    return static_cast<bool>(out.flush());
}

}  // namespace

bool WantsCheckedRun(const Options& o) {
    return !o.expect_texts.empty() || !o.fail_texts.empty() || !o.expect_regexes.empty() ||
           !o.fail_regexes.empty() || o.timeout_ms != 0 || !o.scenarios.empty();
}

bool PrepareCheckedRun(const Options& o, CheckedRun& run, std::string& error) {
    for (const std::string& t : o.expect_texts) {
        if (!run.checks.expect_text(t)) {
            error = "--expect-text: the text is empty";
            return false;
        }
    }
    for (const std::string& t : o.fail_texts) {
        if (!run.checks.fail_text(t)) {
            error = "--fail-text: the text is empty";
            return false;
        }
    }
    for (const std::string& r : o.expect_regexes) {
        if (!run.checks.expect_regex(r, error)) {
            // The call leaves its reason in `error`; the option's name goes in front of it.
            error = "--expect-regex: " + error;
            return false;
        }
    }
    for (const std::string& r : o.fail_regexes) {
        if (!run.checks.fail_regex(r, error)) {
            error = "--fail-regex: " + error;
            return false;
        }
    }
    try {
        for (const std::string& path : o.scenarios) {
            run.scenarios.push_back(runner::LoadScenario(path));
        }
    } catch (const runner::ScenarioError& e) {
        error = e.what();
        return false;
    }
    return true;
}

StepWrites WrittenBySteps(const CheckedRun& run) {
    StepWrites writes;
    for (const runner::Scenario& s : run.scenarios) {
        for (const runner::Step& step : s.steps) {
            const std::string kind = step.kind->name;
            writes.coverage = writes.coverage || kind == "write-coverage";
            writes.profile = writes.profile || kind == "write-profile";
        }
    }
    return writes;
}

int RunChecked(CheckedRun& run, const Options& o, ScenarioBoard& board) {
    if (o.timeout_ms) {
        // The deadline is an absolute guest time set once, so all scenarios share it: with the
        // board at 5 ms, a timeout of 100 ms ends the run at 105 ms.
        board.set_deadline(board.now_ps() + o.timeout_ms * sim::kPsPerMs);
    }
    // UART 0's bytes pass the checks whatever a scenario step takes of them.
    board.set_console_watch([&](std::string_view bytes) { run.checks.feed(bytes); });
    board.set_interrupt(
        [&] { return run.checks.verdict() == runner::OutputChecks::Verdict::failed; });
    std::vector<runner::ScenarioRun> results;
    // Every scenario runs, each from a board just switched on, and each has its verdict; only
    // the timeout, a failing text, a board that stopped or a signal ends them all.
    bool scenarios_passed = true;
    for (size_t i = 0; i < run.scenarios.size(); ++i) {
        // Scenarios not started get no entry in `results`, so the report leaves them out.
        if (board.deadline_reached() || board.interrupted() || board.halted()) {
            break;
        }
        if (i > 0) {
            board.power_cycle();
        }
        const runner::Scenario& s = run.scenarios[i];
        runner::RunResult result = runner::RunScenario(s, board);
        scenarios_passed = scenarios_passed && result.passed;
        if (result.passed) {
            Note("scenario '" + s.name + "' passed, " + Ms(result.end_ps - result.start_ps) +
                 " of guest time");
        } else if (!board.deadline_reached() && !board.interrupted()) {
            Note(runner::Describe(s, result.steps.back()));
        }
        // Keeps a pointer into run.scenarios, which must not change until the report is written;
        // `result` is moved from, so its last use is above.
        results.push_back({&s, std::move(result)});
    }
    // No scenario, or they passed: the checks still open run on until they decide.
    if (scenarios_passed && run.checks.verdict() == runner::OutputChecks::Verdict::open &&
        (run.checks.expects() || run.scenarios.empty())) {
        // With scenarios, only expectations prolong the run: a lone --fail-text ends with the last
        // scenario. With neither scenarios nor expectations, the board runs on under the failing
        // checks or the timeout.
        board.run(UINT64_MAX,
                  [&] { return run.checks.verdict() != runner::OutputChecks::Verdict::open; });
    }
    if (!o.junit.empty() && !WriteJunit(o.junit, results)) {
        Note("cannot write the JUnit report to " + o.junit);
    }
    using Verdict = runner::OutputChecks::Verdict;
    // Order matters from here: a check that fails as the board halts is reported with its own
    // reason, not as a halt.
    if (board.signalled()) {
        Note("stopped by a signal at " + Ms(board.now_ps()));
        return kExitFailed;
    }
    if (run.checks.verdict() == Verdict::failed) {
        Note("failed: " + run.checks.reason() + " at " + Ms(board.now_ps()));
        return kExitFailed;
    }
    if (board.halted()) {
        Note("the board stopped: " + board.halt_message());
        return kExitFailed;
    }
    // The loop has already noted the failed step, so no second message is needed.
    if (!scenarios_passed && !board.deadline_reached()) {
        return kExitFailed;
    }
    if (board.deadline_reached() && run.checks.verdict() != Verdict::passed) {
        Note("timeout: " + std::to_string(o.timeout_ms) + " ms of guest time");
        return o.timeout_exit_code;
    }
    if (run.checks.verdict() == Verdict::passed) {
        Note("passed: " + run.checks.reason() + " at " + Ms(board.now_ps()));
    }
    // An open verdict ends here too, when the scenarios passed and only failing texts were watched
    // for.
    return kExitPassed;
}

}  // namespace emu
