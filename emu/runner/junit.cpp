/*
 * Turns finished scenario runs into one XML string. JunitReport flattens a run into Case records,
 * either one per step through StepCases or a single one through ScenarioCase, and Suite prints
 * those records the same way in both modes. Names, paths and failure texts go through XmlText
 * before they enter the markup. No state is kept between calls; the string being built is handed
 * along by reference.
 */
#include "runner/junit.h"

#include <cstdio>

#include "runner/steps.h"

namespace emu::runner {
namespace {

// 1500000000 ps gives "0.001500"; a time under half a microsecond prints as zero. The largest
// uint64_t needs 15 characters, so the buffer holds every value.
std::string Seconds(uint64_t ps) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", static_cast<double>(ps) / 1e12);
    return text;
}

struct Case {
    std::string name;
    uint64_t ps = 0;
    enum { passed, failed, skipped } outcome = passed;
    std::string message;
    std::string detail;
};

std::string StepName(const Scenario& scenario, size_t i) {
    const Step& step = scenario.steps[i];
    return std::to_string(i + 1) + " " + step.kind->name + " (line " + std::to_string(step.line) +
           ")";
}

std::vector<Case> StepCases(const ScenarioRun& run) {
    std::vector<Case> cases;
    for (const StepResult& r : run.result.steps) {
        Case c;
        c.name = StepName(*run.scenario, r.index);
        c.ps = r.end_ps - r.start_ps;
        if (!r.passed) {
            c.outcome = Case::failed;
            c.message = r.failure;
            c.detail = Describe(*run.scenario, r);
        }
        cases.push_back(c);
    }
    // Runner stores one result per step it ran, in order, so the number of results is also the
    // index of the first step that did not run. With 5 steps and a failure in the third there are
    // 3 results, and indexes 3 and 4 are added as skipped.
    for (size_t i = run.result.steps.size(); i < run.scenario->steps.size(); ++i) {
        cases.push_back(
            {StepName(*run.scenario, i), 0, Case::skipped, "not run: a step before it failed", {}});
    }
    return cases;
}

Case ScenarioCase(const ScenarioRun& run) {
    Case c;
    c.name = run.scenario->name;
    c.ps = run.result.end_ps - run.result.start_ps;
    // A run stops at its first failure, so the failed step is the last result. The empty check
    // keeps back() off an empty vector.
    if (!run.result.passed && !run.result.steps.empty()) {
        const StepResult& failed = run.result.steps.back();
        c.outcome = Case::failed;
        c.message = "step " + std::to_string(failed.index + 1) + ": " + failed.failure;
        c.detail = Describe(*run.scenario, failed);
    }
    return c;
}

void Suite(std::string& out, const ScenarioRun& run, const std::vector<Case>& cases,
           const std::string& timestamp, size_t id) {
    // Counted before anything is written because the totals are attributes of the opening tag.
    // Each comparison adds 0 or 1.
    size_t failures = 0, skipped = 0;
    for (const Case& c : cases) {
        failures += c.outcome == Case::failed;
        skipped += c.outcome == Case::skipped;
    }
    const std::string suite = XmlText(run.scenario->name);
    out += "  <testsuite name=\"" + suite + "\" tests=\"" + std::to_string(cases.size()) +
           "\" failures=\"" + std::to_string(failures) + "\" errors=\"0\" skipped=\"" +
           std::to_string(skipped) + "\" time=\"" +
           Seconds(run.result.end_ps - run.result.start_ps) + "\" timestamp=\"" + timestamp +
           "\" hostname=\"korax-emu\" id=\"" + std::to_string(id) + "\" package=\"" +
           XmlText(run.scenario->path) + "\">\n";
    out += "    <properties/>\n";
    for (const Case& c : cases) {
        out += "    <testcase name=\"" + XmlText(c.name) + "\" classname=\"" + suite +
               "\" time=\"" + Seconds(c.ps) + "\"";
        if (c.outcome == Case::passed) {
            out += "/>\n";
            continue;
        }
        out += ">\n";
        if (c.outcome == Case::skipped) {
            out += "      <skipped message=\"" + XmlText(c.message) + "\"/>\n";
        } else {
            out += "      <failure message=\"" + XmlText(c.message) + "\" type=\"step\">" +
                   XmlText(c.detail) + "</failure>\n";
        }
        out += "    </testcase>\n";
    }
    out += "    <system-out/>\n    <system-err/>\n  </testsuite>\n";
}

}  // namespace

std::string XmlText(const std::string& text) {
    std::string out;
    // unsigned char matters: as a signed char, a byte such as 0xc3 would be negative and print as
    // more than two hex digits.
    for (unsigned char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            // An XML parser turns a literal newline inside an attribute into a space; the
            // character reference keeps the line break.
            case '\n':
                out += "&#10;";
                break;
            default:
                // Works on single bytes, so the two-byte UTF-8 sequence c3 a9 comes out as
                // \xc3\xa9 and the result is plain ASCII.
                if (c < 0x20 || c >= 0x7f) {
                    char hex[5];
                    std::snprintf(hex, sizeof hex, "\\x%02x", c);
                    out += hex;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

// The scenarios that runs points to must still be alive, since names, paths and steps are read
// through those pointers here. A suite's id is its position in runs, from 0.
std::string JunitReport(const std::vector<ScenarioRun>& runs, bool per_scenario,
                        const std::string& timestamp) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n";
    for (size_t i = 0; i < runs.size(); ++i) {
        std::vector<Case> cases =
            per_scenario ? std::vector<Case>{ScenarioCase(runs[i])} : StepCases(runs[i]);
        Suite(out, runs[i], cases, timestamp, i);
    }
    return out + "</testsuites>\n";
}

}  // namespace emu::runner
