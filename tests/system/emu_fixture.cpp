/*
 * Loads the board images and the symbol table once per process, and drives an emulated machine
 * from prompt to prompt through its first serial port. A test checks for missing images, boots,
 * then sends keys; each run ends when the captured serial output shows the prompt or the guest
 * time limit passes. The captured output is shared state: clearing it before typing is what lets
 * the next prompt be recognised. Coverage, when enabled by the environment, gathers in one object
 * for the whole process.
 */
#include "emu_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include "elf_symbols.h"
#include "host_board.h"
#include "insight/coverage.h"
#include "insight/program_map.h"

namespace korax_system {

// Read on the first call and kept until exit, so an empty result from a failed read is kept as
// well.
const std::vector<uint8_t>& BiosImage() {
    static const std::vector<uint8_t> image = ReadBinary(KORAX_BIOS_BIN);
    return image;
}

const std::vector<uint8_t>& AppImage() {
    static const std::vector<uint8_t> image = ReadBinary(KORAX_APP_BIN);
    return image;
}

const std::map<std::string, uint32_t>& BiosSymbols() {
    static const std::map<std::string, uint32_t> symbols = ReadElfSymbols(KORAX_BIOS_ELF);
    return symbols;
}

// An unknown name gives 0, which a caller cannot tell from a symbol at address 0.
uint32_t Symbol(const std::string& name) {
    const auto it = BiosSymbols().find(name);
    return it == BiosSymbols().end() ? 0 : it->second;
}

std::string MissingImages() {
    if (BiosImage().empty())
        return std::string("no board image at ") + KORAX_BIOS_BIN;
    if (BiosSymbols().empty())
        return std::string("no symbols in ") + KORAX_BIOS_ELF;
    return "";
}

std::string MissingAppImages() {
    const std::string missing = MissingImages();
    if (!missing.empty())
        return missing;
    return AppImage().empty() ? std::string("no test application at ") + KORAX_APP_BIN : "";
}

// The size check keeps `size() - 2` from wrapping on empty output. The prompt text alone is not
// enough: more than 200 idle polls must have been counted too.
bool AtPrompt(emu::Machine& m) {
    sim::Uart& uart = m.board().uart(0);
    const std::string& out = uart.output();
    return out.size() >= 2 && out.compare(out.size() - 2, 2, "\\>") == 0 && uart.idle_polls() > 200;
}

namespace {

// With KORAX_TEST_COVERAGE=DIR in the environment, every machine that runs the monitor here
// reports what it ran (unless the test observes it itself), and at exit the monitor's line
// coverage of the whole test program goes to DIR/PROGRAM-PID.info, for lcov -a to merge.
struct TestCoverage {
    std::string dir;
    insight::Coverage coverage;
    // Runs at process exit, when the static pointer holding this object is destroyed. If the ELF
    // cannot be loaded, no file is written and the error is dropped.
    ~TestCoverage() {
        std::string error;
        auto map = insight::ProgramMap::Load(KORAX_BIOS_ELF, error);
        if (!map)
            return;
        insight::Programs programs;
        programs.add(std::move(*map), {0x000000, 0x1f0000});
        std::ifstream comm("/proc/self/comm");
        std::string name = "test";
        std::getline(comm, name);
        std::ofstream out(dir + "/" + name + "-" + std::to_string(getpid()) + ".info");
        insight::WriteLcov(out, programs, coverage.instruction_counts(), name);
    }
};

void ObserveForTestCoverage(emu::Machine& m) {
    static const char* dir = std::getenv("KORAX_TEST_COVERAGE");
    static std::unique_ptr<TestCoverage> tc;
    if (!dir || !*dir || m.observer())
        return;
    if (!tc) {
        tc = std::make_unique<TestCoverage>();
        tc->dir = dir;
    }
    m.set_observer(&tc->coverage);
}

}  // namespace

bool RunToPrompt(emu::Machine& m, uint64_t max_ps) {
    ObserveForTestCoverage(m);
    return m.run_until([&m] { return AtPrompt(m); }, max_ps);
}

bool BootToPrompt(emu::Machine& m) {
    if (!m.load(0, BiosImage()))
        return false;
    // Attached before power-on so that the boot itself is counted.
    ObserveForTestCoverage(m);
    m.power_on();
    return RunToPrompt(m);
}

std::string Output(emu::Machine& m) {
    m.board().sync();
    return m.board().uart(0).output();
}

std::string TakeOutput(emu::Machine& m) {
    std::string out = Output(m);
    m.board().uart(0).clear_output();
    return out;
}

std::string Keys(emu::Machine& m, const std::string& keys, uint64_t max_ps) {
    // Drops the old prompt; otherwise AtPrompt could match it before the keys are handled.
    TakeOutput(m);
    m.board().uart(0).type(keys);
    EXPECT_TRUE(RunToPrompt(m, max_ps))
        << korax_test::Escape(keys) << ": " << korax_test::Escape(m.board().uart(0).output());
    return TakeOutput(m);
}

uint32_t Word(emu::Machine& m, uint32_t addr) {
    uint32_t value = 0;
    // SDRAM is tried first, then flash; memcpy allows an unaligned address.
    if (const uint8_t* p = m.board().sdram(addr, 4))
        std::memcpy(&value, p, 4);
    else if (addr + 4 <= sim::NorFlash::kSize)
        std::memcpy(&value, m.board().flash().data() + addr, 4);
    return value;
}

void SetWord(emu::Machine& m, uint32_t addr, uint32_t value) {
    std::vector<uint8_t> bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    m.load(addr, bytes);
}

}  // namespace korax_system
