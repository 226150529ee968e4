// korax-emu as a CI runner: the one-line checks and their exit codes, scenario mistakes found
// before the board starts, the example scenarios of examples/scenarios, and a failing scenario
// that says the same in every run.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli_support.h"
#include "emu_program.h"

namespace {

using korax_system::Spawn;
using korax_system::Wait;

struct Outcome {
    int status;
    std::string out;  // the console
    std::string err;  // korax-emu's own notes
};

// Runs the real korax-emu executable as a child process and judges it from outside, by exit code,
// console and notes. The base class supplies dir_, where each run leaves its files.
class CheckedRun : public korax_system::EmuProgramTest {
   protected:
    // Binary mode keeps carriage returns as they are. A file that cannot be opened yields an empty
    // string, not an error.
    std::string Slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Takes args by value because the common options are put in front of them. The files "out" and
    // "err" are truncated at each call, so a later call in the same test replaces them; earlier
    // output survives only in its returned Outcome.
    Outcome Run(std::vector<std::string> args) {
        args.insert(args.begin(), {KORAX_EMU_EXE, "-bios", KORAX_BIOS_BIN, "-serial",
                                   "stdio,charset=raw", "--no-board-log"});
        // The child finds end of file on its standard input, so nothing typed at the terminal can
        // influence a run.
        const int null = open("/dev/null", O_RDONLY);
        const int out = open(dir_.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(dir_.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const pid_t pid = Spawn(args, null, out, err);
        close(null);
        close(out);
        close(err);
        // The files are read only after the child has exited, since before that they could be
        // incomplete. The descriptors closed above were the parent's own copies.
        const int status = Wait(pid);
        return {status, Slurp(dir_.file("out")), Slurp(dir_.file("err"))};
    }

    std::string Scenario(const std::string& name, const std::string& yaml) {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is handed on.
        std::ofstream(dir_.file(name)) << yaml;
        return dir_.file(name);
    }
};

struct CheckCase {
    std::vector<std::string> args;
    int status;
    const char* says;
};

TEST_F(CheckedRun, OneLineChecksEndTheRunWithTheirExitCodes) {
    // The exit codes are 0 when every expected text came, 1 when a forbidden one came first, 42
    // for a timeout unless --timeout-exit-code names another, 4 for an unusable pattern and 2 for
    // a malformed option value.
    const CheckCase cases[] = {
        {{"--expect-text", "\\>"}, 0, "passed: found every expected text"},
        {{"--expect-text", "\\>", "--expect-text", "SDRAM: 8M"}, 0, "passed"},
        {{"--expect-regex", "^IP  address : 192\\.168\\.16\\.8$"}, 0, "passed"},
        {{"--fail-text", "S3C44B0X", "--timeout", "3000"}, 1, "failed: found \"S3C44B0X\""},
        {{"--fail-regex", "^\\s*FLASH: 2M", "--expect-text", "\\>"},
         1,
         "failed: found a line matching /^\\\\s*FLASH: 2M/"},
        // The prompt comes after the banner: the expected text came first.
        {{"--expect-text", "S3C44B0X", "--fail-text", "\\>"}, 0, "passed"},
        {{"--expect-text", "login:", "--timeout", "500"}, 42, "timeout: 500 ms of guest time"},
        {{"--expect-text", "login:", "--timeout", "500", "--timeout-exit-code", "7"}, 7, "timeout"},
        {{"--timeout", "300"}, 42, "timeout"},
        {{"--expect-regex", "([a-z"}, 4, "--expect-regex: bad regex '([a-z'"},
        {{"--expect-text", ""}, 4, "the text is empty"},
        {{"--timeout", "0"}, 2, "--timeout needs a number of milliseconds"},
        {{"--timeout-exit-code", "300"}, 2, "an exit code 0 to 255"},
    };
    for (const CheckCase& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        Outcome o = Run(c.args);
        EXPECT_EQ(o.status, c.status) << o.err;
        EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    }
}

TEST_F(CheckedRun, TheSerialLogHoldsTheBytesAsTheBoardSentThem) {
    Outcome o = Run({"--expect-text", "\\>", "--serial-log", dir_.file("uart0.log")});
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string log = Slurp(dir_.file("uart0.log"));
    EXPECT_EQ(log, o.out);  // the raw console shows the same bytes
    EXPECT_EQ(log.substr(0, 4), "\r\n\r\n");
    EXPECT_EQ(log.substr(log.size() - 2), "\\>");
}

struct MistakeCase {
    const char* yaml;
    const char* says;
};

TEST_F(CheckedRun, AMistakeInAScenarioExitsWithFourBeforeTheBoardStarts) {
    // Each message gives file, line and column, counted from 1. The column points at the step name
    // or at the faulty value: in the second case "  - put-file: " takes 14 characters, so the
    // value starts at 15.
    const MistakeCase cases[] = {
        {"name: x\nsteps:\n  - wait-serail: x\n", "s.yaml:3:5: unknown step 'wait-serail'"},
        {"name: x\nsteps:\n  - put-file: nowhere.bin\n", "s.yaml:3:15: cannot read the file"},
        {"name: x\nsteps:\n  - wait-serial: {regex: \"(\"}\n", "s.yaml:3:26: bad regex"},
        {"name: x\nsteps:\n  - hold: {key: 1}\n", "s.yaml:3:5: hold needs 'ms'"},
    };
    for (const MistakeCase& c : cases) {
        SCOPED_TRACE(c.yaml);
        Outcome o = Run({"--scenario", Scenario("s.yaml", c.yaml)});
        EXPECT_EQ(o.status, 4);
        EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
        // The empty console is the evidence that the mistake was found before the board printed
        // anything.
        EXPECT_EQ(o.out, "") << "the board ran";
    }
    Outcome o = Run({"--scenario", dir_.file("missing.yaml")});
    EXPECT_EQ(o.status, 4);
    EXPECT_NE(o.err.find("missing.yaml:0:0: cannot read the scenario"), std::string::npos);
}

TEST_F(CheckedRun, TheExampleScenariosPass) {
    if (!std::filesystem::exists(KORAX_EXAMPLE_BIN))
        GTEST_SKIP() << "no example application at " << KORAX_EXAMPLE_BIN;
    // The scenarios are copied together with the files beside them, since paths in a scenario are
    // taken relative to its own directory.
    for (const auto& entry : std::filesystem::directory_iterator(KORAX_SCENARIOS_DIR)) {
        std::filesystem::copy(entry.path(), dir_.path());
    }
    std::filesystem::copy(KORAX_EXAMPLE_BIN, dir_.file("korax_example.bin"));
    for (const char* name : {"boot.yaml", "appprog.yaml", "comload.yaml"}) {
        SCOPED_TRACE(name);
        Outcome o = Run({"--scenario", dir_.file(name), "--junit", dir_.file("junit.xml")});
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_NE(o.err.find("' passed, "), std::string::npos) << o.err;
        const std::string junit = Slurp(dir_.file("junit.xml"));
        EXPECT_NE(junit.find("failures=\"0\""), std::string::npos) << junit;
        EXPECT_EQ(junit.find("<failure"), std::string::npos) << junit;
    }
}

// Several scenarios: each runs from a board switched on afresh and gets its testcase, the one
// that fails among them too.
TEST_F(CheckedRun, SeveralScenariosRunEachWithATestcaseOfItsOwn) {
    for (const char* name : {"boot.yaml", "comload.yaml", "pattern.bin"})
        std::filesystem::copy(std::string(KORAX_SCENARIOS_DIR) + "/" + name, dir_.file(name));
    // The failing scenario runs between two good ones, which shows that a failure does not stop
    // those after it, although it does make the common exit code 1.
    const std::string fails =
        Scenario("fails.yaml",
                 "name: no login\nsteps:\n  - wait-serial: {text: \"login:\", "
                 "timeout: 500}\n");
    Outcome o = Run({"--scenario", dir_.file("boot.yaml"), "--scenario", fails, "--scenario",
                     dir_.file("comload.yaml"), "--junit", dir_.file("junit.xml")});
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_NE(o.err.find("scenario 'boot to the prompt' passed"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("fails.yaml:3:5: step 1 (wait-serial) failed"), std::string::npos);
    EXPECT_NE(o.err.find("scenario 'comload a file and check it in memory' passed"),
              std::string::npos)
        << o.err;
    // The banner twice more: the board was switched on for each scenario after the first.
    size_t banners = 0;
    // Moving one past each match lets find go on to the next; without the increment the loop would
    // find the same banner for ever.
    for (size_t at = 0; (at = o.out.find("SDRAM: 8M bytes", at)) != std::string::npos; ++at)
        ++banners;
    EXPECT_EQ(banners, 3u);
    const std::string junit = Slurp(dir_.file("junit.xml"));
    size_t cases = 0;
    for (size_t at = 0; (at = junit.find("<testcase ", at)) != std::string::npos; ++at) ++cases;
    EXPECT_EQ(cases, 3u) << junit;
    EXPECT_NE(junit.find("<testcase name=\"no login\""), std::string::npos) << junit;
    EXPECT_NE(junit.find("message=\"step 1: no &quot;login:&quot; on UART 0 within 500 ms\""),
              std::string::npos)
        << junit;
}

// Another program on the default TFTP port: the forward moves to a free port, the run goes on,
// and put-file uploads through the port in use.
TEST_F(CheckedRun, ATakenTftpPortMovesTheForwardAndTheRunGoesOn) {
    if (!std::filesystem::exists(KORAX_EXAMPLE_BIN))
        GTEST_SKIP() << "no example application at " << KORAX_EXAMPLE_BIN;
    // A UDP socket, as TFTP runs over UDP. It stays open until the run is over, because closing it
    // earlier would free the port.
    const int taker = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at = korax_system::LoopbackAddress(6969);
    bind(taker, reinterpret_cast<sockaddr*>(&at), sizeof at);  // may be taken already: as good
    std::filesystem::copy(KORAX_EXAMPLE_BIN, dir_.file("korax_example.bin"));
    // Two layers of escapes apply: the C++ literal "\\\\>" writes "\\>" into the file, and YAML
    // reads that as \>, the prompt.
    const std::string s = Scenario("put.yaml",
                                   "name: put\nsteps:\n  - wait-serial: \"\\\\>\"\n"
                                   "  - write-serial: \"load\\r\"\n"
                                   "  - wait-serial: \"Press ESC key to exit\"\n"
                                   "  - put-file: korax_example.bin\n"
                                   "  - wait-serial: \"TFTP transfer finished\"\n");
    Outcome o = Run({"--scenario", s});
    close(taker);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("scenario 'put' passed"), std::string::npos) << o.err;
}

TEST_F(CheckedRun, AFailingScenarioSaysTheSameEveryRun) {
    const std::string s = Scenario("fails.yaml",
                                   "name: wrong answer\nsteps:\n  - wait-serial: \"\\\\>\"\n"
                                   "  - write-serial: \"help\\r\"\n"
                                   "  - wait-serial: {text: \"no such help\", timeout: 800}\n"
                                   "  - reset:\n");
    std::string first;
    for (int run = 0; run < 3; ++run) {
        Outcome o = Run({"--scenario", s, "--junit", dir_.file("junit.xml")});
        EXPECT_EQ(o.status, 1);
        const size_t at = o.err.find(
            "fails.yaml:5:5: step 3 (wait-serial) failed: no \"no such "
            "help\" on UART 0 within 800 ms\n  console: \"");
        ASSERT_NE(at, std::string::npos) << o.err;
        // Only the text from the failure onwards is compared between runs, console excerpt
        // included; the notes before it are left out.
        const std::string said = o.err.substr(at);
        const std::string junit = Slurp(dir_.file("junit.xml"));
        EXPECT_NE(junit.find("<failure message=\"no &quot;no such help&quot; on UART 0 within "
                             "800 ms\" type=\"step\">"),
                  std::string::npos)
            << junit;
        // The reset step comes after the failed one, so it is reported as skipped.
        EXPECT_NE(junit.find("<skipped"), std::string::npos) << "the reset after it";
        if (run == 0)
            first = said;
        EXPECT_EQ(said, first);
    }
}

// Entries of each function in an LCOV tracefile (its FNDA rows).
std::map<std::string, uint64_t> FunctionEntries(const std::string& tracefile) {
    std::map<std::string, uint64_t> entries;
    std::istringstream in(tracefile);
    for (std::string row; std::getline(in, row);) {
        // The first comma ends the count, as function names may contain commas themselves:
        // "FNDA:1,Help(int, char**)" splits into 1 and "Help(int, char**)". Counts for a name that
        // occurs more than once are added up.
        const size_t comma = row.find(',');
        if (row.rfind("FNDA:", 0) == 0 && comma != std::string::npos)
            entries[row.substr(comma + 1)] += std::stoull(row.substr(5, comma - 5));
    }
    return entries;
}

// The number after `label` in `text`; 0 when it is not there.
uint64_t NumberAfter(const std::string& text, const std::string& label) {
    // A missing label and a real 0 give the same result, so a caller that needs the label has to
    // test for more than 0. Leading blanks are skipped and reading stops at the first non-digit.
    const size_t at = text.find(label);
    return at == std::string::npos ? 0 : std::stoull(text.substr(at + label.size()));
}

// Neither --coverage nor --profile: the steps alone have the run gather from its start, and each
// writes what ran up to it, into files beside the scenario.
TEST_F(CheckedRun, StepsWriteTheCoverageAndProfileOfTheRunSoFar) {
    // The raw string leaves the YAML escapes untouched, so "\\>" needs no further doubling. The
    // file help.info is written before lenv is typed, both.info after it.
    const std::string s = Scenario("insight.yaml", R"(name: coverage as it goes
steps:
  - wait-serial: "\\>"
  - write-serial: "help\r"
  - wait-serial: "\\>"
  - write-coverage: help.info
  - write-serial: "lenv\r"
  - wait-serial: "\\>"
  - write-coverage: {file: both.info}
  - write-profile: both.prof
)");
    Outcome o = Run({"--scenario", s, "--stats"});
    ASSERT_EQ(o.status, 0) << o.err;
    struct Written {
        const char* file;
        uint64_t help;
        uint64_t lenv;
    };
    // The counts are cumulative: writing help.info does not reset them, so both.info still shows
    // the one call of Help beside that of LoadEnv.
    for (const Written& w : {Written{"help.info", 1, 0}, Written{"both.info", 1, 1}}) {
        SCOPED_TRACE(w.file);
        const auto entries = FunctionEntries(Slurp(dir_.file(w.file)));
        // Presence is settled first because at() throws for a missing key. It also demands a row
        // with count 0 for LoadEnv in help.info, where it has not run yet.
        ASSERT_TRUE(entries.count("Help(int, char**)") && entries.count("LoadEnv(int, char**)"));
        EXPECT_EQ(entries.at("Help(int, char**)"), w.help);
        EXPECT_EQ(entries.at("LoadEnv(int, char**)"), w.lenv);
    }
    // The last step is the run's end: the profile counts every instruction the run ran.
    const uint64_t total =
        NumberAfter(Slurp(dir_.file("both.prof")), "# guest instructions per function, ");
    // Without this check, two missing labels would compare as 0 and 0 and pass.
    EXPECT_GT(total, 0u);
    EXPECT_EQ(total, NumberAfter(o.err, "guest instructions ")) << o.err;
    EXPECT_NE(Slurp(dir_.file("both.prof.folded")).find(";Help(int, char**) "), std::string::npos);
}

TEST_F(CheckedRun, AStepThatCannotWriteItsFileFailsSayingSo) {
    // Nothing creates the directory none, so opening a file in it fails; the message shows the
    // full path, resolved beside the scenario.
    const std::string s = Scenario("nowhere.yaml",
                                   "name: nowhere\nsteps:\n  - write-profile: none/p.prof\n"
                                   "  - write-coverage: none/c.info\n");
    Outcome o = Run({"--scenario", s});
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_NE(o.err.find("nowhere.yaml:3:5: step 1 (write-profile) failed: cannot write " +
                         dir_.file("none/p.prof")),
              std::string::npos)
        << o.err;
    // Here npos is the wanted result: the failed step ends the scenario, so the second one leaves
    // no note.
    EXPECT_EQ(o.err.find("write-coverage"), std::string::npos) << "the step after it ran";
}

}  // namespace
