// Coverage and profiles of whole runs on the machine: the monitor at its prompt given commands,
// and the coverage test guest with its waiting loops run or skipped. What a skip counts must be
// what running every pass counts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "elf_symbols.h"
#include "emu_fixture.h"
#include "engine/engine.h"
#include "insight/coverage.h"
#include "insight/profiler.h"
#include "insight/program_map.h"

namespace {

using korax_system::BootToPrompt;
using korax_system::Keys;

const std::string kGuestElf = std::string(KORAX_GUEST_DIR) + "/call_loop.elf";
const std::string kGuestBin = std::string(KORAX_GUEST_DIR) + "/call_loop.bin";
constexpr uint32_t kGuestBase = 0x0c480000;

insight::ProgramMap LoadOrFail(const std::string& path) {
    std::string error;
    auto map = insight::ProgramMap::Load(path, error);
    EXPECT_TRUE(map) << error;
    return map ? std::move(*map) : insight::ProgramMap{};
}

// The monitor where it runs: its link address, and flash address 0 before it copies itself.
insight::Programs Monitor() {
    insight::Programs programs;
    programs.add(LoadOrFail(KORAX_BIOS_ELF), {0});
    return programs;
}

// Lines of one source file in a tracefile, and its functions' entry counts.
struct FileCoverage {
    std::map<uint32_t, uint64_t> lines;
    std::map<std::string, uint64_t> functions;
};

FileCoverage Lcov(const insight::Programs& programs, const insight::Coverage& coverage,
                  const std::string& source) {
    std::ostringstream out;
    insight::WriteLcov(out, programs, coverage.instruction_counts(), "run");
    const std::string path = std::filesystem::canonical(source).string();
    FileCoverage file;
    std::istringstream in(out.str());
    std::string row;
    bool here = false;
    while (std::getline(in, row)) {
        if (row.rfind("SF:", 0) == 0)
            here = row.substr(3) == path;
        unsigned line = 0;
        unsigned long long count = 0;
        if (!here)
            continue;
        if (std::sscanf(row.c_str(), "DA:%u,%llu", &line, &count) == 2)
            file.lines[line] = count;
        if (row.rfind("FNDA:", 0) == 0) {
            const size_t comma = row.find(',');
            file.functions[row.substr(comma + 1)] = std::stoull(row.substr(5, comma - 5));
        }
    }
    return file;
}

// Lines of a function's body that ran, by its place in the ELF.
size_t LinesRun(const insight::ProgramMap& map, const FileCoverage& file, const std::string& name) {
    size_t run = 0;
    for (const insight::Function& f : map.functions()) {
        if (f.name != name)
            continue;
        for (const insight::LineRange& r : map.lines())
            if (r.lo >= f.lo && r.lo < f.hi && file.lines.count(r.line) && file.lines.at(r.line))
                ++run;
    }
    return run;
}

struct CommandCase {
    std::vector<const char*> commands;
    bool help_ran;
    bool lenv_ran;
};

TEST(CoverageRunTest, ACommandsHandlerIsCoveredOnlyWhenTheCommandWasTyped) {
    if (!korax_system::MissingImages().empty())
        GTEST_SKIP() << korax_system::MissingImages();
    const CommandCase cases[] = {
        {{}, false, false},
        {{"help\r"}, true, false},
        {{"help\r", "lenv\r"}, true, true},
    };
    const insight::Programs programs = Monitor();
    const insight::ProgramMap& map = programs.maps()[0];
    const std::string src = KORAX_SOURCE_DIR "/firmware/Src/";
    for (const CommandCase& c : cases) {
        emu::Machine m({}, emu::MakeCpu);
        insight::Coverage coverage;
        m.set_observer(&coverage);
        ASSERT_TRUE(BootToPrompt(m));
        for (const char* keys : c.commands) Keys(m, keys);
        const FileCoverage shell = Lcov(programs, coverage, src + "Shell.cpp");
        const FileCoverage env = Lcov(programs, coverage, src + "ShellEnv.cpp");
        const std::string name = std::to_string(c.commands.size()) + " commands";
        EXPECT_EQ(shell.functions.at("Help(int, char**)"), c.help_ran ? 1u : 0u) << name;
        EXPECT_EQ(env.functions.at("LoadEnv(int, char**)"), c.lenv_ran ? 1u : 0u) << name;
        EXPECT_EQ(LinesRun(map, shell, "Help(int, char**)") > 0, c.help_ran) << name;
        EXPECT_EQ(LinesRun(map, env, "LoadEnv(int, char**)") > 0, c.lenv_ran) << name;
        // The shell's own loop ran in every case.
        EXPECT_GT(LinesRun(map, shell, "ShellIn()"), 3u) << name;
    }
}

TEST(CoverageRunTest, TheProfileAndTheCoverageOfABootCountEveryInstructionOfIt) {
    if (!korax_system::MissingImages().empty())
        GTEST_SKIP() << korax_system::MissingImages();
    const insight::Programs programs = Monitor();
    emu::Machine m({}, emu::MakeCpu);
    insight::Coverage coverage;
    insight::Profiler profile(programs, [&](uint32_t a) { return korax_system::Word(m, a); });
    insight::ObserverList both;
    both.add(&coverage);
    both.add(&profile);
    m.set_observer(&both);
    ASSERT_TRUE(BootToPrompt(m));
    Keys(m, "help\r");
    ASSERT_GT(m.stats().skipped_instructions, 0u);  // the boot's delays were skipped
    EXPECT_EQ(profile.total(), m.instructions());
    uint64_t executions = 0;
    for (const auto& [addr, n] : coverage.instruction_counts()) executions += n;
    EXPECT_EQ(executions, m.instructions());
    std::ostringstream folded;
    profile.write_folded(folded);
    // Help is called through the command parser from the shell's loop, under Main.
    EXPECT_NE(folded.str().find(";Main;ShellIn();ParseCmdIn(CMD_STRUC const*, char*);Help(int, "
                                "char**) "),
              std::string::npos)
        << folded.str();
}

// Remembers, per block address, the most passes one report stood for.
class PassSpy final : public insight::RunObserver {
   public:
    void on_block(uint32_t addr, uint32_t, uint32_t, uint64_t times) override {
        most[addr] = std::max(most[addr], times);
    }
    void on_block_cut(uint32_t, uint32_t, uint32_t) override {}
    void on_entry(insight::Entry, uint32_t) override {}
    std::map<uint32_t, uint64_t> most;
};

struct GuestResult {
    std::map<uint32_t, uint64_t> lines;
    uint64_t instructions = 0;
    uint64_t profile_total = 0;
    std::string folded;
    uint64_t delay_loop_most_passes = 0;  // in one report
};

GuestResult RunGuest(bool skip) {
    const auto symbols = korax_system::ReadElfSymbols(kGuestElf);
    insight::Programs programs;
    programs.add(LoadOrFail(kGuestElf));
    emu::MachineConfig config;
    config.skip_waiting_loops = skip;
    emu::Machine m(config, emu::MakeCpu);
    std::ifstream in(kGuestBin, std::ios::binary);
    const std::vector<uint8_t> bin((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
    m.power_on();
    EXPECT_TRUE(m.load(kGuestBase, bin));
    insight::Coverage coverage;
    insight::Profiler profile(programs, [&](uint32_t a) { return korax_system::Word(m, a); });
    PassSpy spy;
    insight::ObserverList all;
    all.add(&coverage);
    all.add(&profile);
    all.add(&spy);
    m.set_observer(&all);
    m.cpu().set_reg(emu::PC, symbols.at("_start"));
    m.run_for(20 * sim::kPsPerSecond / 1000);  // 20 ms: main is long done, _start waits
    GuestResult r;
    std::ostringstream lcov;
    insight::WriteLcov(lcov, programs, coverage.instruction_counts(), "guest");
    std::istringstream rows(lcov.str());
    std::string row;
    while (std::getline(rows, row)) {
        unsigned line = 0;
        unsigned long long count = 0;
        if (std::sscanf(row.c_str(), "DA:%u,%llu", &line, &count) == 2)
            r.lines[line] = count;
    }
    r.instructions = m.instructions();
    r.profile_total = profile.total();
    std::ostringstream folded;
    profile.write_folded(folded);
    r.folded = folded.str();
    // delay's loop block starts at the instruction after the counter is cleared.
    for (const auto& [addr, most] : spy.most)
        if (addr > symbols.at("delay") && addr < symbols.at("main"))
            r.delay_loop_most_passes = std::max(r.delay_loop_most_passes, most);
    return r;
}

TEST(CoverageRunTest, LoopCountsAreThePassesWhetherThePassesRanOrWereSkipped) {
    if (!korax_system::MissingImages().empty())
        GTEST_SKIP() << korax_system::MissingImages();
    const GuestResult run = RunGuest(false), skipped = RunGuest(true);
    EXPECT_EQ(run.delay_loop_most_passes, 1u);
    EXPECT_GT(skipped.delay_loop_most_passes, 100u);  // the delay was counted, not run
    EXPECT_EQ(run.instructions, skipped.instructions);
    EXPECT_EQ(run.lines, skipped.lines);
    EXPECT_EQ(run.folded, skipped.folded);
    for (const GuestResult* r : {&run, &skipped}) {
        EXPECT_EQ(r->profile_total, r->instructions);
        std::ifstream source(KORAX_CALL_LOOP_SOURCE);
        std::string text;
        uint32_t for_line = 0, n = 0;
        while (std::getline(source, text) && !for_line)
            if (++n && text.find("for (unsigned i = 0; i < n; i++)") != std::string::npos)
                for_line = n;
        ASSERT_TRUE(r->lines.count(for_line));
        EXPECT_EQ(r->lines.at(for_line), 4000u);
    }
}

}  // namespace
