/*
 * Runs scenario text through the loader and checks both outcomes: the step values read from good
 * input, and the position and message of the error thrown for bad input. A fixture gives its tests
 * a scratch folder, whose path goes to the loader so that relative file names resolve against it.
 * Mistakes are rows of a table that one test walks. Most tests pass the YAML as a string, so the
 * scenario file need not exist. The last test checks the table of step kinds alone.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "runner/scenario.h"
#include "runner/steps.h"

namespace emu::runner {
namespace {

// A scratch folder with a scenario beside a data file, as users keep them.
class ScenarioDir : public ::testing::Test {
   protected:
    void SetUp() override {
        // The process id and the test's name keep folders apart when tests run in parallel
        // processes.
        dir_ = std::filesystem::temp_directory_path() /
               ("korax-runner-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // This makes dir_ as well as data. The data folder also serves the row that gives a
        // directory where a file is wanted, which must fail as unreadable.
        std::filesystem::create_directories(dir_ / "data");
        // The temporary stream closes at the end of the statement, so the three bytes are on disk
        // before the test body starts.
        std::ofstream(dir_ / "data" / "app.bin", std::ios::binary)
            << std::string("\x01\x02\x03", 3);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // SetUp does not create s.yaml. A test that calls LoadScenario on it must write it first;
    // ParseScenario uses the path for messages and for finding files.
    std::string path() const { return (dir_ / "s.yaml").string(); }

    std::filesystem::path dir_;
};

// One rejected scenario: its text, the 1-based position the error must carry, and a fragment that
// its message must contain.
struct BadCase {
    const char* yaml;
    int line;
    int column;
    const char* says;
};

const BadCase kBad[] = {
    {"name: x\nsteps:\n  - wait-serail: \"KORAX>\"\n", 3, 5, "unknown step 'wait-serail'"},
    {"name: x\nsteps:\n  - write-serial: {uart: 1}\n", 3, 5, "write-serial needs 'text'"},
    {"name: x\nsteps:\n  - hold: {key: 2}\n", 3, 5, "hold needs 'ms'"},
    {"name: x\nsteps:\n  - put-file: data/missing.bin\n", 3, 15, "cannot read the file"},
    {"name: x\nsteps:\n  - serial-file: data\n", 3, 18, "cannot read the file"},
    {"name: x\nsteps:\n  - wait-serial: {regex: \"([a-z\"}\n", 3, 26, "bad regex '([a-z'"},
    {"name: x\nsteps:\n  - wait-serial: {text: a, regex: b}\n", 3, 5, "either 'text' or 'regex'"},
    {"name: x\nsteps:\n  - wait-serial: {text: a, colour: red}\n", 3, 28,
     "wait-serial has no field 'colour'"},
    {"name: x\nsteps:\n  - delay: {ms: 10, timeout: 5}\n", 3, 21, "delay has no field 'timeout'"},
    {"name: x\nsteps:\n  - press: 5\n", 3, 12, "the board's keys are 1 to 4"},
    {"name: x\nsteps:\n  - press: 0\n", 3, 12, "the board's keys are 1 to 4"},
    {"name: x\nsteps:\n  - delay: -1\n", 3, 12, "'ms' wants a number"},
    {"name: x\nsteps:\n  - delay: 10ms\n", 3, 12, "'ms' wants a number"},
    {"name: x\nsteps:\n  - wait-serial: {text: a, uart: 2}\n", 3, 34,
     "'uart' wants a number up to 1"},
    {"name: x\nsteps:\n  - reset: now\n", 3, 12, "reset takes no value"},
    {"name: x\nsteps:\n  - expect-leds: [on, off, on]\n", 3, 18, "four LEDs"},
    {"name: x\nsteps:\n  - expect-leds: [on, off, dim, on]\n", 3, 28, "not 'dim'"},
    {"name: x\nsteps:\n  - expect-memory: {address: 0x0c008000}\n", 3, 5,
     "either 'bytes' or 'crc32'"},
    {"name: x\nsteps:\n  - expect-memory: {address: 0, crc32: 0x1234}\n", 3, 5, "needs a 'length'"},
    {"name: x\nsteps:\n  - expect-memory: {address: 0, bytes: \"abc\"}\n", 3, 40, "whole bytes"},
    {"name: x\nsteps:\n  - expect-memory: {address: 0, bytes: \"zz\"}\n", 3, 40, "hex digits"},
    {"name: x\nsteps:\n  - {delay: 1, reset: }\n", 3, 5, "a step is one kind"},
    {"name: x\nsteps:\n  - delay: 1\n    reset:\n", 3, 5, "a step is one kind"},
    {"name: x\nsteps:\n  - write-coverage:\n", 3, 5, "write-coverage needs 'file'"},
    {"name: x\nsteps:\n  - write-profile: \"\"\n", 3, 20, "'file' wants a file name"},
    {"name: x\nsteps:\n  - write-profile: [a, b]\n", 3, 20, "'file' takes a single value"},
    {"name: x\nsteps:\n  - write-coverage: {file: a, timeout: 5}\n", 3, 31,
     "write-coverage has no field 'timeout'"},
    {"steps:\n  - reset:\n", 1, 1, "needs a 'name'"},
    {"name: x\n", 1, 1, "needs 'steps'"},
    {"name: x\nsteps: []\n", 2, 8, "needs 'steps'"},
    {"name: x\nspeed: 3\nsteps:\n  - reset:\n", 2, 1, "has no 'speed'"},
    {"name: x\nsteps:\n  - wait-serial: [a\n", 4, 1, "end of sequence flow not found"},
    {"name: x\n  steps: [\n", 2, 8, "illegal map value"},
};

TEST_F(ScenarioDir, EveryMistakeIsReportedAtItsLineAndColumn) {
    for (const BadCase& c : kBad) {
        // Adds the YAML text to a failure's output, since the rows share the same assertions.
        SCOPED_TRACE(c.yaml);
        try {
            ParseScenario(c.yaml, path());
            // Records the failure without leaving the loop, so one accepted row does not hide the
            // rows after it.
            ADD_FAILURE() << "accepted";
        } catch (const ScenarioError& e) {
            EXPECT_EQ(e.file(), path());
            EXPECT_EQ(e.line(), c.line);
            EXPECT_EQ(e.column(), c.column);
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
            std::string where =
                path() + ":" + std::to_string(c.line) + ":" + std::to_string(c.column);
            // Searching backwards from position 0 can match only at the start, so this checks that
            // the message begins with file:line:column.
            EXPECT_EQ(std::string(e.what()).rfind(where, 0), 0u) << e.what();
        }
    }
}

// Covers short forms, where a plain value follows the step's name, and long forms with named
// fields. The indices below follow the order of the steps in the text, so a step added in the
// middle shifts the later ones.
TEST_F(ScenarioDir, StepsReadWithTheirFieldsAndTheScenarioDefaultLimit) {
    const char* yaml =
        "name: flash the application\n"
        "timeout: 2500\n"
        "steps:\n"
        "  - wait-serial: \"KORAX>\"\n"
        "  - wait-serial: {regex: \"^TFTP .* ([0-9a-f]+) bytes\", uart: 1, timeout: 900}\n"
        "  - write-serial: \"appprog\\r\"\n"
        "  - put-file: {file: data/app.bin, name: app.bin}\n"
        "  - serial-file: data/app.bin\n"
        "  - hold: {key: 3, ms: 40}\n"
        "  - expect-leds: [on, off, any, off]\n"
        "  - expect-memory: {address: 0x0c008000, bytes: \"01 02 03\"}\n"
        "  - expect-memory: {address: 0x0c008000, crc32: 0x55bc801d, length: 3}\n"
        "  - power-cycle:\n"
        "  - write-coverage: out/run.info\n"
        "  - write-profile: {file: run.prof}\n";
    Scenario s = ParseScenario(yaml, path());
    EXPECT_EQ(s.name, "flash the application");
    // Asserted rather than expected, because the lines below index the steps without a bounds
    // check.
    ASSERT_EQ(s.steps.size(), 12u);
    const Step& wait = s.steps[0];
    EXPECT_STREQ(wait.kind->name, "wait-serial");
    EXPECT_EQ(wait.text, "KORAX>");
    // The step sets no timeout, so it takes the scenario's 2500. The next step's own 900 overrides
    // that.
    EXPECT_EQ(wait.limit_ms, 2500u);
    EXPECT_EQ(wait.line, 4);
    EXPECT_EQ(wait.column, 5);
    const Step& regex = s.steps[1];
    // Stops the test before the next check dereferences a null pointer.
    ASSERT_NE(regex.regex, nullptr);
    EXPECT_TRUE(std::regex_search("TFTP transfer finished, and receive 2a0 bytes.", *regex.regex));
    EXPECT_EQ(regex.uart, 1);
    EXPECT_EQ(regex.limit_ms, 900u);
    // The C++ literal holds a backslash and an r; YAML's double quotes turn them into one carriage
    // return.
    EXPECT_EQ(s.steps[2].text, "appprog\r");
    // The file's contents are already in the step after parsing, so a missing file shows up before
    // anything runs.
    EXPECT_EQ(s.steps[3].data, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(s.steps[3].remote_name, "app.bin");
    EXPECT_EQ(s.steps[4].data, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(s.steps[5].key, 3);
    EXPECT_EQ(s.steps[5].ms, 40u);
    EXPECT_EQ(s.steps[6].leds,
              (std::array<LedWant, 4>{LedWant::on, LedWant::off, LedWant::any, LedWant::off}));
    EXPECT_EQ(s.steps[7].address, 0x0c008000u);
    // Spaces between the hex pairs are accepted, while a half byte such as "abc" is refused in the
    // table above.
    EXPECT_EQ(s.steps[7].bytes, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(s.steps[8].crc32, 0x55bc801du);
    EXPECT_EQ(s.steps[8].length, 3u);
    EXPECT_STREQ(s.steps[9].kind->name, "power-cycle");
    // Files written go beside the scenario; the file itself need not exist yet.
    EXPECT_STREQ(s.steps[10].kind->name, "write-coverage");
    // file keeps the name as written and output holds it resolved against the scenario's folder.
    EXPECT_EQ(s.steps[10].file, "out/run.info");
    EXPECT_EQ(s.steps[10].output, (dir_ / "out" / "run.info").string());
    EXPECT_STREQ(s.steps[11].kind->name, "write-profile");
    EXPECT_EQ(s.steps[11].output, (dir_ / "run.prof").string());
}

TEST_F(ScenarioDir, AMissingScenarioFileIsAnErrorOfItsOwn) {
    try {
        LoadScenario((dir_ / "none.yaml").string());
        ADD_FAILURE() << "accepted";
    } catch (const ScenarioError& e) {
        EXPECT_EQ(e.line(), 0);
        EXPECT_NE(std::string(e.what()).find("cannot read the scenario"), std::string::npos);
    }
}

TEST_F(ScenarioDir, FilesAreFoundBesideTheScenarioNotTheWorkingDirectory) {
    std::ofstream(path()) << "name: x\nsteps:\n  - put-file: data/app.bin\n";
    std::filesystem::path cwd = std::filesystem::current_path();
    // Moves away from the starting directory, so that data/app.bin has to be found through the
    // scenario's own path.
    std::filesystem::current_path(std::filesystem::temp_directory_path());
    Scenario s = LoadScenario(path());
    // The working directory belongs to the whole process, so it is put back for the tests that
    // follow.
    std::filesystem::current_path(cwd);
    EXPECT_EQ(s.steps.at(0).data.size(), 3u);
}

TEST(StepKinds, EveryKindWithAMainFieldListsIt) {
    for (const StepKind& kind : StepKinds()) {
        // A null main_field means that the kind has none, so there is nothing to look up.
        if (kind.main_field == nullptr) {
            continue;
        }
        bool listed = false;
        for (const Field& f : kind.fields) {
            // Converting to std::string compares the characters; two const char pointers would
            // compare addresses.
            listed |= std::string(f.name) == kind.main_field;
        }
        EXPECT_TRUE(listed) << kind.name;
    }
}

}  // namespace
}  // namespace emu::runner
