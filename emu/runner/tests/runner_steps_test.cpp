/*
 * Runs scenarios written as YAML step lists against a FakeBoard and checks the verdicts, the guest
 * times and the wording of failures. Parse wraps the steps into a full scenario, Banner scripts
 * the board, and RunScenario brings the two together. One table covers the step kinds with their
 * passes and failures; the other tests look at the board's log, the stop at the first failure and
 * repeated runs.
 */
#include <gtest/gtest.h>

#include "fake_board.h"
#include "runner/runner.h"

namespace emu::runner {
namespace {

using testing::FakeBoard;
using testing::kMs;

// A board that prints its banner and prompt, answers "ver" and lights LED 1 at 30 ms; memory
// at 0x0c000000 holds "123456789".
void Banner(FakeBoard& board) {
    // In order of time, as FakeBoard needs them. The prompt has no line end, so a text wait can
    // find it but a line regex can't.
    board.outputs = {{2 * kMs, 0, "\r\nKORAX monitor\r\n"},
                     {3 * kMs, 0, "KORAX>"},
                     {4 * kMs, 1, "aux ready\r\n"}};
    // The key leaves out the carriage return, which FakeBoard does not store in the line.
    board.replies = {{"ver", "\r\nversion 1.2\r\nKORAX>"}};
    board.led_changes = {{30 * kMs, 0x01}};
    board.memory = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
}

struct StepCase {
    const char* steps;           // YAML list items
    void (*adjust)(FakeBoard&);  // nullptr: Banner alone
    const char* failure;         // nullptr: passes; else a part of the failure message
};

// Waits without a timeout get the 100 ms that Parse sets. Times follow from Banner: a limit of 2
// ms misses the prompt at 3 ms, and a delay of 31 ms passes the LED change at 30 ms. A put-file
// limit of 4 ms is shorter than the fake upload's 5 ms. The memory row asking for 2 bytes at
// 0x0c000008 fails because just one of the 9 bytes is left there.
const StepCase kCases[] = {
    {"- wait-serial: \"KORAX>\"", nullptr, nullptr},
    {"- wait-serial: {text: \"KORAX>\", timeout: 2}", nullptr,
     "no \"KORAX>\" on UART 0 within 2 ms"},
    {"- wait-serial: \"login:\"", nullptr, "no \"login:\" on UART 0 within 100 ms"},
    {"- wait-serial: {text: ready, uart: 1}", nullptr, nullptr},
    {"- wait-serial: {text: KORAX, uart: 1}", nullptr, "on UART 1"},
    {"- wait-serial: {regex: \"^KORAX mon\"}", nullptr, nullptr},
    {"- wait-serial: {regex: \"monitor$\"}", nullptr, nullptr},  // CR LF is not part of the line
    {"- wait-serial: {regex: \"^KORAX>\"}", nullptr, "no line matching /^KORAX>/"},  // no line end
    {"- wait-serial: KORAX>\n- write-serial: \"ver\\r\"\n- wait-serial: {regex: \"^version "
     "1\\\\.2$\"}",
     nullptr, nullptr},
    {"- wait-serial: KORAX>\n- wait-serial: {text: KORAX>, timeout: 50}", nullptr,
     "no \"KORAX>\""},  // a match is used once
    {"- write-serial: \"ver\\r\"", [](FakeBoard& b) { b.reads_input = false; },
     "the board read 0 of 4 bytes on UART 0 within 100 ms"},
    {"- serial-file: data.bin", nullptr, nullptr},
    {"- serial-file: {file: data.bin, uart: 1, timeout: 0}", nullptr,
     "read 0 of 5 bytes on UART 1"},
    {"- press: 2\n- delay: 7\n- release: 2\n- hold: {key: 4, ms: 3}", nullptr, nullptr},
    {"- delay: 31\n- expect-leds: [on, off, off, off]", nullptr, nullptr},
    {"- delay: 31\n- expect-leds: [any, any, any, any]", nullptr, nullptr},
    {"- expect-leds: [on, off, off, off]", nullptr,
     "the LEDs are off off off off, wanted on off off off"},
    {"- delay: 31\n- expect-leds: [off, any, any, any]", nullptr, "the LEDs are on off off off"},
    {"- expect-memory: {address: 0x0c000002, bytes: \"33 34 35\"}", nullptr, nullptr},
    {"- expect-memory: {address: 0x0c000002, bytes: \"33 34 36\"}", nullptr,
     "at 0x0c000004: 35, wanted 36"},
    {"- expect-memory: {address: 0x0c000000, crc32: 0xcbf43926, length: 9}", nullptr, nullptr},
    {"- expect-memory: {address: 0x0c000000, crc32: 0xcbf43927, length: 9}", nullptr,
     "is 0xcbf43926, wanted 0xcbf43927"},
    {"- expect-memory: {address: 0x0c000008, bytes: \"39 00\"}", nullptr,
     "nothing plain to read at 0x0c000008 (2 bytes)"},
    {"- put-file: data.bin", nullptr, nullptr},
    {"- put-file: {file: data.bin, timeout: 4}", nullptr, "did not finish within 4 ms"},
    {"- put-file: data.bin", [](FakeBoard& b) { b.upload_outcome = UploadState::failed; },
     "failed: the board sent no acknowledgement"},
    {"- write-coverage: run.info\n- write-profile: {file: run.prof}", nullptr, nullptr},
    {"- write-coverage: run.info", [](FakeBoard& b) { b.gathers = false; },
     "no coverage is gathered"},
    {"- write-profile: run.prof", [](FakeBoard& b) { b.gathers = false; },
     "no profile is gathered"},
    {"- power-cycle:\n- reset:", nullptr, nullptr},
};

Scenario Parse(const std::string& steps) {
    std::string yaml = "name: case\ntimeout: 100\nsteps:\n";
    size_t from = 0;
    for (size_t nl; (nl = steps.find('\n', from)) != std::string::npos; from = nl + 1) {
        // Each line is indented by two spaces, its line end included, so that the list and any
        // lines nested in it sit under "steps:".
        yaml += "  " + steps.substr(from, nl + 1 - from);
    }
    // The last line has no line end of its own, so the loop leaves it for here.
    yaml += "  " + steps.substr(from) + "\n";
    return ParseScenario(yaml, DATA_DIR "/case.yaml");
}

TEST(RunnerSteps, EachKindPassesAndFailsAsTheBoardBehaves) {
    for (const StepCase& c : kCases) {
        SCOPED_TRACE(c.steps);
        Scenario scenario = Parse(c.steps);
        FakeBoard board;
        Banner(board);
        // Runs after Banner, so that a case can override what Banner or the defaults set.
        if (c.adjust) {
            c.adjust(board);
        }
        RunResult run = RunScenario(scenario, board);
        ASSERT_FALSE(run.steps.empty());
        EXPECT_EQ(run.passed, c.failure == nullptr);
        if (c.failure == nullptr) {
            // A pass must also mean that no step was left out.
            EXPECT_EQ(run.steps.size(), scenario.steps.size());
            continue;
        }
        // The run stops at the first failure, so the failed step is the last one with a result.
        const StepResult& last = run.steps.back();
        EXPECT_FALSE(last.passed);
        EXPECT_NE(last.failure.find(c.failure), std::string::npos) << last.failure;
    }
}

// The log drops fractions of a millisecond. The prompt comes at 3 ms and the typing ends at 3.4,
// so key 2 goes down at 3.4 and up at 10.4, and key 4 is held from 10.4 to 13.4. The five bytes of
// data.bin end at 13.9, which is still logged as 13 ms.
TEST(RunnerSteps, KeysAndFeedsReachTheBoardAtTheirGuestTimes) {
    Scenario scenario = Parse(
        "- wait-serial: KORAX>\n- write-serial: \"ver\\r\"\n- press: 2\n- delay: 7\n"
        "- release: 2\n- hold: {key: 4, ms: 3}\n- serial-file: {file: data.bin, uart: 1}\n"
        "- power-cycle:\n- reset:");
    FakeBoard board;
    Banner(board);
    ASSERT_TRUE(RunScenario(scenario, board).passed);
    // The prompt comes at 3 ms; four typed bytes take a tick each.
    EXPECT_EQ(board.log,
              (std::vector<std::string>{
                  "type 0 4 @ 3 ms", "key_down 2 @ 3 ms", "key_up 2 @ 10 ms", "key_down 4 @ 10 ms",
                  "key_up 4 @ 13 ms", "type 1 5 @ 13 ms", "power_cycle @ 13 ms", "reset @ 13 ms"}));
    EXPECT_EQ(board.received(0), "ver\r");
    // The contents of data.bin, as the board's second UART read them.
    EXPECT_EQ(board.received(1), "hello");
}

TEST(RunnerSteps, AFailureStopsTheRunAndLeavesTheRestUnrun) {
    Scenario scenario = Parse("- wait-serial: {text: nope, timeout: 5}\n- power-cycle:");
    FakeBoard board;
    Banner(board);
    RunResult run = RunScenario(scenario, board);
    EXPECT_FALSE(run.passed);
    ASSERT_EQ(run.steps.size(), 1u);
    // A power cycle would have left a log entry, so an empty log shows that the second step never
    // ran.
    EXPECT_TRUE(board.log.empty());
    EXPECT_EQ(run.end_ps, 5 * kMs);  // waited its limit exactly, not longer
}

TEST(RunnerSteps, AFailingScenarioSaysTheSameStepAndExcerptEveryRun) {
    Scenario scenario = Parse(
        "- wait-serial: KORAX>\n- write-serial: \"ver\\r\"\n- wait-serial: {regex: \"^version "
        "2\"}");
    std::string first;
    for (int run = 0; run < 3; ++run) {
        // A new board for each run, so nothing but the scenario and the script can shape the
        // result.
        FakeBoard board;
        Banner(board);
        RunResult result = RunScenario(scenario, board);
        ASSERT_FALSE(result.passed);
        const StepResult& failed = result.steps.back();
        // The index counts from 0, while the description below says step 3.
        EXPECT_EQ(failed.index, 2u);
        // The board echoes "ver" and its carriage return before it sends the reply. The excerpt is
        // already escaped, hence the doubled backslashes.
        EXPECT_EQ(failed.excerpt,
                  "\\r\\nKORAX monitor\\r\\nKORAX>ver\\r\\r\\nversion 1.2\\r\\nKORAX>");
        std::string described = Describe(scenario, failed);
        if (run == 0) {
            first = described;
        }
        EXPECT_EQ(described, first);
    }
    // Position 6:5 is in the text that Parse builds: three header lines and two steps come before,
    // and two spaces, the dash and a space put the step's name in column 5.
    EXPECT_EQ(first, std::string(DATA_DIR) +
                         "/case.yaml:6:5: step 3 (wait-serial) failed: no line matching "
                         "/^version 2/ on UART 0 within 100 ms\n  console: \"\\r\\nKORAX "
                         "monitor\\r\\nKORAX>ver\\r\\r\\nversion 1.2\\r\\nKORAX>\"");
}

}  // namespace
}  // namespace emu::runner
