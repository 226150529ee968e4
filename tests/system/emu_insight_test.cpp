// korax-emu's --coverage, --profile and --symbols as a user runs them: paced and --fast runs of
// the same inputs write the same files, an application's code is covered only when it ran,
// genhtml takes the tracefile without a word, and ELF files that cannot serve are refused with
// a message that says why.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_support.h"
#include "elf_symbols.h"
#include "emu_fixture.h"

namespace {

std::string ReadText(const std::string& path) {
    const std::vector<uint8_t> bytes = korax_system::ReadBinary(path);
    return std::string(bytes.begin(), bytes.end());
}

struct EmuRun {
    int status = -1;
    std::string console;
    std::string log;
    unsigned long long instructions = 0;
};

EmuRun Emu(const std::vector<std::string>& extra, const std::string& bios = KORAX_BIOS_BIN) {
    EmuRun r;
    std::vector<std::string> args = {KORAX_EMU_EXE,    "-bios",   bios,      "-nic", "none",
                                     "--no-board-log", "--stats", "-serial", "stdio"};
    args.insert(args.end(), extra.begin(), extra.end());
    const korax_system::Finished run = korax_system::RunToEnd(args);
    r.status = run.status;
    r.console = run.out;
    r.log = run.err;
    const size_t at = r.log.find("guest instructions ");
    if (at != std::string::npos)
        std::sscanf(r.log.c_str() + at, "guest instructions %llu", &r.instructions);
    return r;
}

// Paced, --fast, and --fast with every pass run: the boot to the prompt writes the same
// tracefile and the same profile, whose total is the run's instruction count.
TEST(EmuInsight, PacedAndFastRunsWriteTheSameCoverageAndProfile) {
    if (!korax_system::MissingImages().empty())
        GTEST_SKIP() << korax_system::MissingImages();
    korax_system::TempDir dir;
    const std::vector<std::string> modes[] = {{"--fast"}, {}, {"--fast", "--no-idle-skip"}};
    std::vector<std::string> infos, folded;
    for (size_t i = 0; i < std::size(modes); ++i) {
        const std::string n = std::to_string(i);
        std::vector<std::string> args = {"--time-limit",        "1200",      "--coverage",
                                         dir.file(n + ".info"), "--profile", dir.file(n + ".prof")};
        args.insert(args.end(), modes[i].begin(), modes[i].end());
        const EmuRun r = Emu(args);
        ASSERT_EQ(r.status, 0) << r.log;
        EXPECT_NE(r.console.find("\\>"), std::string::npos) << "no prompt: " << r.console;
        const std::string flat = ReadText(dir.file(n + ".prof"));
        EXPECT_EQ(flat.rfind("# guest instructions per function, " +
                                 std::to_string(r.instructions) + " in all\n",
                             0),
                  0u)
            << flat.substr(0, 200) << "\n"
            << r.log;
        EXPECT_NE(r.log.find("coverage: "), std::string::npos) << r.log;
        infos.push_back(ReadText(dir.file(n + ".info")));
        folded.push_back(ReadText(dir.file(n + ".prof.folded")));
    }
    ASSERT_FALSE(infos[0].empty());
    for (size_t i = 1; i < infos.size(); ++i) {
        EXPECT_EQ(infos[i], infos[0]) << "mode " << i;
        EXPECT_EQ(folded[i], folded[0]) << "mode " << i;
    }
    // genhtml renders it without a warning.
    const std::string command = "genhtml --quiet -o " + dir.file("html") + " " +
                                dir.file("0.info") + " 2>&1; echo status $?";
    std::string log;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t got;
        while ((got = fread(buf, 1, sizeof buf, p)) > 0) log.append(buf, got);
        pclose(p);
    }
    EXPECT_EQ(log, "status 0\n");
}

struct AppCase {
    const char* name;
    bool started;
    const char* main_entries;  // FNDA lines expected
    const char* step_entries;
};

// The guest put into SDRAM beside the monitor: covered only in the run that started it.
TEST(EmuInsight, AnApplicationsFunctionsAreCoveredOnlyWhenItRan) {
    if (!korax_system::MissingImages().empty())
        GTEST_SKIP() << korax_system::MissingImages();
    const std::string elf = std::string(KORAX_GUEST_DIR) + "/call_loop.elf";
    const std::string bin = std::string(KORAX_GUEST_DIR) + "/call_loop.bin";
    char start[16];
    std::snprintf(start, sizeof start, "0x%08x", korax_system::ReadElfSymbols(elf).at("_start"));
    const AppCase cases[] = {
        {"loaded only", false, "FNDA:0,main\n", "FNDA:0,step\n"},
        {"started", true, "FNDA:1,main\n", "FNDA:7,step\n"},
    };
    for (const AppCase& c : cases) {
        korax_system::TempDir dir;
        std::vector<std::string> args = {"--fast",  "--time-limit",      "300",
                                         "--image", bin + "@0x0c480000", "--symbols",
                                         elf,       "--coverage",        dir.file("run.info")};
        if (c.started)
            args.insert(args.end(), {"--start", start});
        const EmuRun r = Emu(args);
        ASSERT_EQ(r.status, 0) << c.name << ": " << r.log;
        const std::string info = ReadText(dir.file("run.info"));
        EXPECT_NE(info.find(c.main_entries), std::string::npos) << c.name << "\n" << info;
        EXPECT_NE(info.find(c.step_entries), std::string::npos) << c.name;
        // The monitor's records are there too; they ran only when the guest was not started.
        const bool monitor_ran = info.find("FNDA:1,Main\n") != std::string::npos;
        EXPECT_EQ(monitor_ran, !c.started) << c.name;
    }
}

struct Refusal {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string message;  // a line of stderr
};

TEST(EmuInsight, ElfFilesThatCannotServeAreRefusedClearly) {
    if (!korax_system::MissingImages().empty())
        GTEST_SKIP() << korax_system::MissingImages();
    const std::string guest = KORAX_GUEST_DIR;
    korax_system::TempDir dir;
    // The monitor's image without its ELF beside it.
    const std::string lone_bios = dir.file("korax_bios.bin");
    std::filesystem::copy_file(KORAX_BIOS_BIN, lone_bios);
    const Refusal cases[] = {
        {"stripped",
         {"--profile", dir.file("p"), "--symbols", guest + "/call_loop_stripped.elf"},
         1,
         "korax-emu: " + guest +
             "/call_loop_stripped.elf: no symbols and no line information (a stripped file?)\n"},
        {"no lines for coverage",
         {"--coverage", dir.file("c"), "--symbols", guest + "/call_loop_nodebug.elf"},
         1,
         "korax-emu: --coverage: no line information in " + guest +
             "/call_loop_nodebug.elf (a stripped file, or one built without -g)\n"},
        {"bad address",
         {"--symbols", "app.elf@zz"},
         2,
         "korax-emu: --symbols needs ELF or ELF@ADDR, got 'app.elf@zz'\n"},
        {"no file",
         {"--coverage", dir.file("c"), "--symbols", dir.file("none.elf")},
         1,
         "korax-emu: " + dir.file("none.elf") + ": cannot open\n"},
    };
    for (const Refusal& c : cases) {
        std::vector<std::string> args = {"--fast", "--time-limit", "10"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const EmuRun r = Emu(args, lone_bios);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.log;
        EXPECT_NE(r.log.find(c.message), std::string::npos) << c.name << ": " << r.log;
        EXPECT_EQ(r.console, "") << c.name;  // refused before the board ran
    }
    // Profile only with the monitor's ELF missing: the run goes on, and says so.
    const EmuRun r = Emu({"--fast", "--time-limit", "10", "--profile", dir.file("p")}, lone_bios);
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_NE(
        r.log.find("korax-emu: no monitor symbols: " + dir.file("korax_bios.elf") + " not found"),
        std::string::npos)
        << r.log;
}

}  // namespace
