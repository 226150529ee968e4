// The results of scenario runs as a JUnit XML report, for CI systems to show. One testsuite per
// scenario; a testcase per step, or one per scenario when `per_scenario` is set. Steps after a
// failure are reported skipped. Times are guest seconds, so a report repeats run after run but
// for its timestamp.
#pragma once
#include <string>
#include <vector>

#include "runner/runner.h"
#include "runner/scenario.h"

namespace emu::runner {

struct ScenarioRun {
    const Scenario* scenario;
    RunResult result;
};

// `timestamp` as ISO 8601 without a zone ("2027-01-01T13:39:36").
std::string JunitReport(const std::vector<ScenarioRun>& runs, bool per_scenario,
                        const std::string& timestamp);

// Text for an XML attribute or element: markup escaped, bytes XML 1.0 cannot carry as \xNN.
std::string XmlText(const std::string& text);

}  // namespace emu::runner
