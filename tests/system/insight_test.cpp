// Coverage and profiles from the blocks a run reports: the programs' line tables and functions
// checked against the toolchain's own addr2line and nm, and a small guest run on the CPU engine
// (from _start to its final undefined instruction) checked against its source and its loop
// counts; the tracefile must satisfy genhtml.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <vector>

#include "elf_symbols.h"
#include "engine/engine.h"
#include "insight/coverage.h"
#include "insight/profiler.h"
#include "insight/program_map.h"

namespace {

// The same guest in two forms: the ELF supplies symbols and line tables, the raw image supplies
// the bytes copied into RAM. Both have to come from one build, or the addresses executed would not
// match the tables.
const std::string kGuestElf = std::string(KORAX_GUEST_DIR) + "/call_loop.elf";
const std::string kGuestBin = std::string(KORAX_GUEST_DIR) + "/call_loop.bin";
// Where the image is loaded and linked, 0x480000 bytes into the RAM that starts at 0x0c000000.
// step() is the function at this very address.
constexpr uint32_t kGuestBase = 0x0c480000;
constexpr int kPasses = 7;    // main's calls of step()
constexpr int kDelay = 4000;  // delay()'s passes

// Captures standard output only and drops the exit status; a caller that needs errors or the
// status has to put them into the output through the shell. A failed popen gives an empty string.
std::string Output(const std::string& command) {
    std::string out;
    // pclose runs when the pointer goes out of scope, and unique_ptr skips it for a null pipe.
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(command.c_str(), "r"), pclose);
    char buf[4096];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p.get())) > 0) out.append(buf, n);
    return out;
}

// Always eight digits, zero-padded and in lower case, such as 0x0c480000. The same form is
// compared with the text of DescribeLeftOut, so the padding matters.
std::string HexWord(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", v);
    return text;
}

// A non-fatal expectation, because gtest's fatal ones need a function returning void. After a
// failed load the test goes on with an empty map.
insight::ProgramMap LoadOrFail(const std::string& path) {
    std::string error;
    auto map = insight::ProgramMap::Load(path, error);
    EXPECT_TRUE(map) << error;
    return map ? std::move(*map) : insight::ProgramMap{};
}

// 1-based number of the first source line that contains `text`.
uint32_t SourceLine(const std::string& text) {
    // The search is for a substring and the first hit wins, so the text passed in must not occur
    // on an earlier line of the source.
    std::ifstream in(KORAX_CALL_LOOP_SOURCE);
    std::string line;
    for (uint32_t n = 1; std::getline(in, line); ++n)
        if (line.find(text) != std::string::npos)
            return n;
    // Lines count from 1, so the 0 returned next cannot be mistaken for a real one.
    ADD_FAILURE() << "no line with " << text;
    return 0;
}

TEST(ProgramMapTest, EveryMonitorFunctionStartsAtTheLineAddr2lineNames) {
    const insight::ProgramMap map = LoadOrFail(KORAX_BIOS_ELF);
    ASSERT_TRUE(map.has_lines());
    EXPECT_EQ(map.load_base(), 0x0c7c0000u);
    // readelf: every function symbol, demangled; addr2line: file and line of each start.
    std::istringstream symtab(Output("arm-none-eabi-readelf -sW -C " KORAX_BIOS_ELF));
    std::vector<std::pair<uint32_t, std::string>> functions;
    std::string row;
    while (std::getline(symtab, row)) {
        // "NUM: VALUE SIZE FUNC BIND VIS NDX NAME"
        unsigned at = 0, size = 0;
        char type[16] = {};
        int name_at = 0;
        // Suppressed fields and %n do not add to sscanf's result, so a full row yields 3. name_at
        // stays 0 when the row ends before the name, which is why it is tested too. Bit 0 of an
        // ARM function symbol marks Thumb code and is cleared to get the address.
        if (std::sscanf(row.c_str(), "%*u: %x %u %15s %*s %*s %*s %n", &at, &size, type,
                        &name_at) == 3 &&
            name_at > 0 && std::string(type) == "FUNC" && size > 0)
            functions.emplace_back(at & ~1u, row.substr(name_at));
    }
    // A toolchain command that fails gives no rows, and the loop below would then pass without
    // checking anything.
    ASSERT_GT(functions.size(), 100u);
    std::map<uint32_t, std::set<std::string>> names_at;  // aliases share an address
    // Parameters are cut off, so "Help(int, char**)" is kept as "Help"; a name without a
    // parenthesis is kept whole.
    for (const auto& [at, name] : functions) names_at[at].insert(name.substr(0, name.find('(')));
    std::string command = "arm-none-eabi-addr2line -e " KORAX_BIOS_ELF;
    // One address per entry, repeated for aliases: addr2line answers with one row per address in
    // the same order, and the loop below pairs rows with functions by position alone.
    for (const auto& f : functions) command += " " + HexWord(f.first);
    std::istringstream where(Output(command));
    size_t with_lines = 0;
    for (const auto& [at, name] : functions) {
        std::string expected;
        std::getline(where, expected);
        const insight::Function* f = map.function_at(at);
        ASSERT_NE(f, nullptr) << name;
        EXPECT_EQ(f->lo, at) << name;
        // The debug information names a C++ function with its parameters, as nm -C does.
        const std::string base = f->name.substr(0, f->name.find('('));
        // function_at gives one function while several symbols may share the address, so any of
        // their names is accepted.
        EXPECT_TRUE(names_at[at].count(base)) << name << " found as " << f->name;
        const insight::LineRange* line = map.line_at(at);
        if (expected.rfind("??", 0) == 0) {
            EXPECT_EQ(line, nullptr) << name;
            continue;
        }
        ASSERT_NE(line, nullptr) << name << " " << expected;
        const std::string got = map.files()[line->file] + ":" + std::to_string(line->line);
        // addr2line may append a note such as " (discriminator 3)" after the line number; cutting
        // at the first space removes it.
        const std::string file_line = expected.substr(0, expected.find(' '));
        const size_t colon = file_line.rfind(':');
        // The path is normalized as text, without touching the disk, so "a/../b.c:12" becomes
        // "b.c:12". The map has to hold its file names in that form already.
        EXPECT_EQ(got,
                  std::filesystem::path(file_line.substr(0, colon)).lexically_normal().string() +
                      file_line.substr(colon))
            << name;
        ++with_lines;
    }
    EXPECT_GT(with_lines, functions.size() / 2);
}

struct BadFile {
    const char* name;
    const char* path;
    const char* message;  // part of the error
};

TEST(ProgramMapTest, FilesWithoutWhatIsNeededAreRefusedClearly) {
    // The table below keeps a pointer into this string, so it has to outlive the table.
    const std::string stripped = std::string(KORAX_GUEST_DIR) + "/call_loop_stripped.elf";
    const BadFile cases[] = {
        {"stripped", stripped.c_str(), "no symbols and no line information (a stripped file?)"},
        {"missing", "/nonexistent/app.elf", "cannot open"},
        {"not ELF", KORAX_CALL_LOOP_SOURCE, "not an ELF file"},
        {"host program", "/bin/sh", "not a 32-bit ARM ELF file"},
    };
    for (const BadFile& c : cases) {
        std::string error;
        EXPECT_FALSE(insight::ProgramMap::Load(c.path, error)) << c.name;
        // The whole text is compared, path first: "/nonexistent/app.elf: cannot open".
        EXPECT_EQ(error, std::string(c.path) + ": " + c.message) << c.name;
    }
    // Symbols without lines: a profile can name functions, coverage has nothing to map.
    const insight::ProgramMap nodebug =
        LoadOrFail(std::string(KORAX_GUEST_DIR) + "/call_loop_nodebug.elf");
    EXPECT_FALSE(nodebug.has_lines());
    ASSERT_NE(nodebug.function_at(kGuestBase), nullptr);
    EXPECT_EQ(nodebug.function_at(kGuestBase)->name, "step");
}

TEST(ProgramsTest, LinkAddressesComeBeforeAliasesOfAnotherProgram) {
    insight::Programs programs;
    // The order of the add calls gives the program numbers expected below: 0 for the monitor, 1
    // for the guest.
    programs.add(LoadOrFail(KORAX_BIOS_ELF), {0x0});  // started from flash at 0
    programs.add(LoadOrFail(kGuestElf), {0x0c000000});
    const auto symbols = korax_system::ReadElfSymbols(KORAX_BIOS_ELF);
    const uint32_t reset = symbols.at("ResetHandler");
    // `elf_addr` is the address as linked, whatever address the code was seen at. It and `program`
    // are not looked at when `mapped` is false.
    struct Case {
        uint32_t addr;
        bool mapped;
        size_t program;
        uint32_t elf_addr;
    };
    const Case cases[] = {
        {reset, true, 0, reset},
        {reset - 0x0c7c0000, true, 0, reset},  // the same code in flash
        {kGuestBase + 4, true, 1, kGuestBase + 4},
        {0x0c000004, true, 1, kGuestBase + 4},  // the guest's alias
        {0x00100000, false, 0, 0},              // beyond the monitor's alias
    };
    for (const Case& c : cases) {
        const insight::Programs::Window* w = programs.window_at(c.addr);
        ASSERT_EQ(w != nullptr, c.mapped) << std::hex << c.addr;
        if (!w)
            continue;
        EXPECT_EQ(w->program, c.program) << std::hex << c.addr;
        // to_elf is the distance from the address seen to the linked one. For 0x0c000004 it has to
        // be 0x480000, giving 0x0c480004; for a linked address it has to be 0.
        EXPECT_EQ(static_cast<uint32_t>(c.addr + w->to_elf), c.elf_addr) << std::hex << c.addr;
    }
}

// The guest on the engine alone, the engine telling the observers, up to a breakpoint where the
// guest waits after main returned.
class GuestRun : public emu::CpuBus {
   public:
    // 8 MiB covers 0x0c000000 to 0x0c7fffff. The observers are borrowed and must live as long as
    // the run does.
    explicit GuestRun(std::vector<insight::RunObserver*> observers) : ram_(8u << 20) {
        for (insight::RunObserver* o : observers) observers_.add(o);
        cpu_ = emu::MakeCpu(*this);
        // The CPU gets a pointer into ram_, so the vector must not be resized after this.
        cpu_->map_ram(0x0c000000, static_cast<uint32_t>(ram_.size()), ram_.data(), true);
        cpu_->set_observer(&observers_);
        std::ifstream in(kGuestBin, std::ios::binary);
        // Reads at most 64 KiB; a shorter image ends the read early and the RAM behind it stays
        // zero.
        in.read(reinterpret_cast<char*>(ram_.data() + (kGuestBase - 0x0c000000)), 0x10000);
    }
    emu::StopReason run() {
        const auto symbols = korax_system::ReadElfSymbols(kGuestElf);
        // Interrupts are masked, so the execution counts depend on the guest's own code alone.
        cpu_->set_cpsr(emu::kModeSvc | emu::kIrqDisable | emu::kFiqDisable);
        cpu_->set_reg(emu::PC, symbols.at("_start"));
        cpu_->add_breakpoint(symbols.at("call_loop_done"));
        return cpu_->run(1u << 24);
    }
    // Reads RAM directly, without going through the CPU. There is no range check: the word must
    // lie wholly inside the mapped RAM. memcpy allows any alignment and takes the bytes in host
    // order.
    uint32_t fetch(uint32_t addr) const {
        uint32_t w = 0;
        std::memcpy(&w, ram_.data() + (addr - 0x0c000000), 4);
        return w;
    }
    uint64_t instructions() const { return cpu_->instructions(); }

    // The guest needs no devices: reads give zero, writes vanish, and the bus never asks for a
    // stop.
    uint32_t mmio_read(uint32_t, unsigned) override { return 0; }
    void mmio_write(uint32_t, unsigned, uint32_t) override {}
    void watched_read(uint32_t, unsigned) override {}
    void observed_store(uint32_t, unsigned, uint32_t) override {}
    bool wants_stop(uint32_t) override { return false; }

   private:
    // Members are destroyed in reverse order, so cpu_ goes first, while the observer list and the
    // RAM it points to still exist.
    insight::ObserverList observers_;
    std::vector<uint8_t> ram_;
    std::unique_ptr<emu::Cpu> cpu_;
};

// An "SF:" row opens a file's section, and the "DA:line,count" rows after it belong to that file:
// "DA:12,7" gives lines[12] = 7. `source` must equal the recorded path exactly, hence the
// canonical paths in the callers.
std::map<uint32_t, uint64_t> LcovLines(const std::string& lcov, const std::string& source) {
    std::map<uint32_t, uint64_t> lines;
    std::istringstream in(lcov);
    std::string row;
    bool in_file = false;
    while (std::getline(in, row)) {
        if (row.rfind("SF:", 0) == 0)
            in_file = row.substr(3) == source;
        unsigned line = 0;
        unsigned long long count = 0;
        if (in_file && std::sscanf(row.c_str(), "DA:%u,%llu", &line, &count) == 2)
            lines[line] = count;
    }
    return lines;
}

TEST(CoverageTest, GuestLinesCountTheirExecutionsAndCodeThatNeverRanCountsNone) {
    insight::Programs programs;
    programs.add(LoadOrFail(kGuestElf));
    insight::Coverage coverage;
    GuestRun run({&coverage});
    const auto symbols = korax_system::ReadElfSymbols(kGuestElf);
    ASSERT_EQ(run.run(), emu::StopReason::Breakpoint);

    std::ostringstream lcov;
    const insight::LcovResult result =
        insight::WriteLcov(lcov, programs, coverage.instruction_counts(), "guest");
    const std::string source = std::filesystem::canonical(KORAX_CALL_LOOP_SOURCE).string();
    const auto lines = LcovLines(lcov.str(), source);
    struct Case {
        const char* text;
        uint64_t count;
    };
    // A line's count is how often it ran, not the sum over its instructions: delay() executes
    // three instructions per pass, yet its `for` line is expected at 4000.
    const Case cases[] = {
        {"return x * 3u + 1u;", kPasses},
        {"for (unsigned i = 0; i < n; i++)", kDelay},
        {"sink = 0xdead;", 0},
        {"never_called();", 0},
        {"delay(DELAY);", 1},
        {"int main(void)", 1},
    };
    for (const Case& c : cases) {
        const uint32_t line = SourceLine(c.text);
        // Code that never ran still needs a record with count 0. The check also stops the test
        // before at() would throw on a missing line.
        ASSERT_TRUE(lines.count(line)) << c.text << " has no line record";
        EXPECT_EQ(lines.at(line), c.count) << c.text;
    }
    const std::string text = lcov.str();
    // The newline in the search text keeps a longer name beginning with "step" from matching.
    EXPECT_NE(text.find("FNDA:" + std::to_string(kPasses) + ",step\n"), std::string::npos) << text;
    EXPECT_NE(text.find("FNDA:0,never_called\n"), std::string::npos) << text;
    EXPECT_NE(text.find("FNDA:1,main\n"), std::string::npos) << text;
    // _start is assembler text without line information; the breakpoint's block did not run.
    ASSERT_EQ(result.unmapped.size(), 1u);
    EXPECT_EQ(result.unmapped[0].first, symbols.at("_start"));
    // _start contributes two 4-byte instructions, each run once, so the range ends at the address
    // of the second one, not behind it.
    EXPECT_EQ(insight::DescribeLeftOut(result),
              "2 instruction executions have no line information, at " +
                  HexWord(symbols.at("_start")) + "-" + HexWord(symbols.at("_start") + 4) + "\n");
}

TEST(CoverageTest, MonitorFunctionsAreCoveredOnlyWhereTheirCodeRanAndAbsentSourcesAreNamed) {
    insight::Programs programs;
    programs.add(LoadOrFail(KORAX_BIOS_ELF));
    const insight::ProgramMap& map = programs.maps()[0];
    const auto symbols = korax_system::ReadElfSymbols(KORAX_BIOS_ELF);
    // The symbol table is keyed by mangled names, while the map and the tracefile use the
    // demangled ones, such as "Help(int, char**)".
    const uint32_t help = symbols.at("_Z4HelpiPPc"), lenv = symbols.at("_Z7LoadEnviPPc");
    const insight::Function* f = map.function_at(help);
    ASSERT_NE(f, nullptr);
    insight::Coverage coverage;
    // The arguments are address, bytes, instructions and passes. `hi` lies just past the function,
    // and each ARM instruction takes four bytes.
    coverage.on_block(f->lo, f->hi - f->lo, (f->hi - f->lo) / 4, 2);  // all of Help, twice
    // Two instructions run five times: the 10 executions expected as absent below.
    coverage.on_block(symbols.at("memmove"), 8, 2, 5);                // library code
    std::ostringstream lcov;
    const insight::LcovResult result =
        insight::WriteLcov(lcov, programs, coverage.instruction_counts(), "monitor");
    const std::string shell =
        std::filesystem::canonical(KORAX_SOURCE_DIR "/firmware/Src/Shell.cpp");
    const std::string env =
        std::filesystem::canonical(KORAX_SOURCE_DIR "/firmware/Src/ShellEnv.cpp");
    const auto shell_lines = LcovLines(lcov.str(), shell);
    const auto env_lines = LcovLines(lcov.str(), env);
    const uint32_t help_line = map.line_at(help)->line, lenv_line = map.line_at(lenv)->line;
    EXPECT_EQ(shell_lines.at(help_line), 2u);
    EXPECT_EQ(env_lines.at(lenv_line), 0u);
    // ShellEnv.cpp was never entered, so each of its lines must be listed, and listed with 0.
    for (const auto& [line, count] : env_lines) EXPECT_EQ(count, 0u) << "ShellEnv.cpp:" << line;
    EXPECT_NE(lcov.str().find("FNDA:2,Help(int, char**)\n"), std::string::npos);
    EXPECT_NE(lcov.str().find("FNDA:0,LoadEnv(int, char**)\n"), std::string::npos);
    // newlib's sources are not on this machine: left out, and said so.
    EXPECT_EQ(lcov.str().find("memmove.c"), std::string::npos);
    EXPECT_EQ(result.absent_executions, 10u);
    ASSERT_EQ(result.absent_files.size(), 1u);
    // Only the file name is compared, as the directory is the one recorded when the library was
    // built.
    EXPECT_EQ(std::filesystem::path(result.absent_files[0]).filename(), "memmove.c");
    EXPECT_EQ(insight::DescribeLeftOut(result),
              "10 instruction executions are in 1 source file not on this machine (memmove.c)\n");
}

TEST(CoverageTest, PassesCountedAtOnceEqualPassesRunOneByOne) {
    // A block as a skipped pass reports it, and the same passes one at a time; a block cut
    // short counts only what ran.
    insight::Coverage at_once, one_by_one;
    // Covers the instructions at 0x100, 0x104 and 0x108, each counted 1000 times.
    at_once.on_block(0x100, 12, 3, 1000);
    for (int i = 0; i < 1000; ++i) one_by_one.on_block(0x100, 12, 3, 1);
    // Enough other blocks in between to push the loop's entry out of any cache.
    for (uint32_t a = 0x10000; a < 0x30000; a += 8) {
        at_once.on_block(a, 8, 2, 1);
        one_by_one.on_block(a, 8, 2, 1);
    }
    at_once.on_block(0x100, 12, 3, 1);
    one_by_one.on_block(0x100, 12, 3, 1);
    // The block was already counted whole; the cut takes back the two instructions from 0x104 on.
    // Each address stood at 1001 after the last pass, so 0x100 keeps 1001 while 0x104 and 0x108
    // drop to 1000.
    one_by_one.on_block_cut(0x104, 8, 2);
    at_once.on_block_cut(0x104, 8, 2);
    EXPECT_EQ(at_once.instruction_counts(), one_by_one.instruction_counts());
    const auto counts = at_once.instruction_counts();
    EXPECT_EQ(counts.at(0x100), 1001u);
    EXPECT_EQ(counts.at(0x104), 1000u);
    EXPECT_EQ(counts.at(0x108), 1000u);
}

TEST(CoverageTest, GenhtmlAcceptsTheTracefileWithoutWarnings) {
    insight::Programs programs;
    programs.add(LoadOrFail(kGuestElf));
    insight::Coverage coverage;
    GuestRun run({&coverage});
    run.run();
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("korax-insight-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    {
        // The inner scope closes the file, so everything is written out before genhtml reads it.
        std::ofstream out(dir / "run.info");
        insight::WriteLcov(out, programs, coverage.instruction_counts(), "guest");
    }
    // Errors are merged into the output and the shell adds the exit status, so one comparison
    // covers both: any warning would appear ahead of "status 0".
    const std::string log = Output("genhtml --quiet -o " + (dir / "html").string() + " " +
                                   (dir / "run.info").string() + " 2>&1; echo status $?");
    EXPECT_EQ(log, "status 0\n");
    EXPECT_TRUE(std::filesystem::exists(dir / "html" / "index.html"));
    std::filesystem::remove_all(dir);
}

TEST(ProfilerTest, GuestStacksFollowCallsAndTheTotalIsTheRunsInstructionCount) {
    insight::Programs programs;
    programs.add(LoadOrFail(kGuestElf));
    // The profiler reads code through the guest, and the guest reports to the profiler. The
    // pointer is therefore declared first and filled in afterwards; the lambda holds it by
    // reference and must not be called until then.
    std::unique_ptr<GuestRun> run;
    insight::Profiler profile(programs, [&](uint32_t a) { return run->fetch(a); });
    run = std::make_unique<GuestRun>(std::vector<insight::RunObserver*>{&profile});
    ASSERT_EQ(run->run(), emu::StopReason::Breakpoint);
    EXPECT_EQ(profile.total(), run->instructions());

    std::ostringstream folded;
    profile.write_folded(folded);
    std::map<std::string, uint64_t> stacks;
    std::istringstream in(folded.str());
    std::string row;
    while (std::getline(in, row))
        stacks[row.substr(0, row.rfind(' '))] = std::stoull(row.substr(row.rfind(' ') + 1));
    // step: three instructions per call; delay: two to test n and one to clear i, three per
    // pass, one to return.
    EXPECT_EQ(stacks["_start;main;step"], 3u * kPasses) << folded.str();
    // 3 * 4000 + 4 = 12004 instructions, against 3 * 7 = 21 for step.
    EXPECT_EQ(stacks["_start;main;delay"], 3u * kDelay + 4) << folded.str();
    EXPECT_EQ(stacks.count("_start;main;never_called"), 0u) << folded.str();
    uint64_t sum = 0;
    for (const auto& [stack, count] : stacks) sum += count;
    // Every instruction belongs to exactly one stack, so the stacks add up to the engine's own
    // count.
    EXPECT_EQ(sum, run->instructions());
    EXPECT_EQ(profile.depth(), 0u);  // main returned to _start

    std::ostringstream flat;
    profile.write_flat(flat);
    // rfind with position 0 tests whether the text starts with this heading.
    EXPECT_EQ(flat.str().rfind("# guest instructions per function, " +
                                   std::to_string(run->instructions()) + " in all\n",
                               0),
              0u)
        << flat.str();
    // The function with more instructions comes first: delay with 12004, then step with 21.
    EXPECT_LT(flat.str().find("delay\n"), flat.str().find("step\n")) << flat.str();
}

TEST(ProfilerTest, InterruptsAreFramesOfTheirOwnUntilTheHandlerReturns) {
    insight::Programs programs;
    programs.add(LoadOrFail(kGuestElf));
    const auto symbols = korax_system::ReadElfSymbols(kGuestElf);
    const uint32_t step = symbols.at("step"), main = symbols.at("main");
    std::vector<uint8_t> code(0x100);
    std::ifstream(kGuestBin, std::ios::binary).read(reinterpret_cast<char*>(code.data()), 0x100);
    insight::Profiler profile(programs, [&](uint32_t a) {
        uint32_t w = 0;
        // Addresses outside the 256 bytes loaded, such as the vector at 0x18, read as zero instead
        // of running past the buffer.
        if (a >= kGuestBase && a + 4 <= kGuestBase + code.size())
            std::memcpy(&w, code.data() + (a - kGuestBase), 4);
        return w;
    });
    profile.on_block(main, 0x10, 4, 1);  // push, mov, mov, bl step
    profile.on_block(step, 4, 1, 1);     // the first instruction of step
    // The second argument is where the interrupted code resumes. The later block at step + 4 is
    // what ends the [irq] frame.
    profile.on_entry(insight::Entry::Irq, step + 4);
    profile.on_block(0x18, 4, 1, 1);  // the vector: no program's code
    // Also outside the guest, so it joins the vector's block in one [unknown] frame: 1 + 2 = 3
    // instructions.
    profile.on_block(0x100, 8, 2, 1);
    profile.on_block(step + 4, 8, 2, 1);  // back in step
    // The address right after main's 0x10-byte block, whose last instruction called step, so
    // arriving here counts as step's return. main ends with 4 + 2 = 6 and step with 1 + 2 = 3.
    profile.on_block(main + 0x10, 8, 2, 1);
    std::ostringstream folded;
    profile.write_folded(folded);
    EXPECT_EQ(folded.str(),
              "main 6\n"
              "main;step 3\n"
              "main;step;[irq];[unknown] 3\n");
    EXPECT_EQ(profile.total(), 12u);
    // main is still the current function: the outermost frame does not count towards the depth.
    EXPECT_EQ(profile.depth(), 0u);
}

}  // namespace
