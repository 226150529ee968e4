// korax-emu as a test runner: the one-line checks on UART 0 (--expect-text, --fail-text and
// their regex forms), a guest-time limit of the whole run (--timeout), and scenario files
// (--scenario), with a JUnit report (--junit). The board runs unpaced, as fast as the host
// goes: a check or a step happens at a guest time, so a run repeats exactly.
#pragma once
#include <string>
#include <vector>

#include "options/options.h"
#include "frontend/scenario_board.h"
#include "runner/output_checks.h"
#include "runner/scenario.h"
#include "setup/insight_setup.h"

namespace emu {

// Exit codes of a checked run.
constexpr int kExitPassed = 0;
constexpr int kExitFailed = 1;       // a failing text, a failed step, or the board halted
constexpr int kExitBadScenario = 4;  // a mistake in a scenario or a check, found before the run
constexpr int kExitTimeout = 42;     // the default of --timeout-exit-code

// Whether the options ask for a checked run.
bool WantsCheckedRun(const Options& o);

// What the checks and scenarios are, read before the board starts; false with `error`
// ("FILE:LINE:COL: what") on the first mistake.
struct CheckedRun {
    runner::OutputChecks checks;
    std::vector<runner::Scenario> scenarios;
};
bool PrepareCheckedRun(const Options& o, CheckedRun& run, std::string& error);

// Whether a step of the scenarios writes the coverage or the profile so far: then the run
// gathers it from its start, with or without --coverage and --profile.
StepWrites WrittenBySteps(const CheckedRun& run);

// Runs the board until the checks decide, the scenarios end or the timeout comes; writes the
// JUnit report; returns the exit code. Reports go to stderr.
int RunChecked(CheckedRun& run, const Options& o, ScenarioBoard& board);

}  // namespace emu
