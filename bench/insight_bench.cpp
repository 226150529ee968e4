// What coverage and the profile cost: host time of the same runs of the real image with no
// observer, with coverage, with the profile and with both. Two runs: boot to the prompt and
// `help` as the emulator normally runs them (waiting loops skipped), and the same with every
// pass run (the delay loops then run, as blocks, tens of millions of instructions). Medians of
// five turns, taken side by side.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "emu_fixture.h"
#include "engine/engine.h"
#include "insight/coverage.h"
#include "insight/profiler.h"
#include "insight/program_map.h"

namespace {

using Clock = std::chrono::steady_clock;

enum class Watch { None, Coverage, Profile, Both };
const char* const kWatchNames[] = {"nothing", "coverage", "profile", "coverage and profile"};

double Turn(const insight::Programs& programs, Watch watch, bool skip, uint64_t& instructions) {
    emu::MachineConfig config;
    config.skip_waiting_loops = skip;
    emu::Machine m(config, emu::MakeCpu);
    insight::Coverage coverage;
    insight::Profiler profile(programs, [&](uint32_t a) { return korax_system::Word(m, a); });
    insight::ObserverList list;
    if (watch == Watch::Coverage || watch == Watch::Both)
        list.add(&coverage);
    if (watch == Watch::Profile || watch == Watch::Both)
        list.add(&profile);
    if (!list.empty())
        m.set_observer(&list);
    const auto start = Clock::now();
    korax_system::BootToPrompt(m);
    korax_system::Keys(m, "help\r");
    if (watch == Watch::Coverage || watch == Watch::Both)
        coverage.instruction_counts();  // what writing the tracefile starts with
    instructions = m.instructions();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
    const std::string missing = korax_system::MissingImages();
    if (!missing.empty()) {
        std::printf("%s\n", missing.c_str());
        return 1;
    }
    std::string error;
    auto map = insight::ProgramMap::Load(KORAX_BIOS_ELF, error);
    if (!map) {
        std::printf("%s\n", error.c_str());
        return 1;
    }
    insight::Programs programs;
    programs.add(std::move(*map), {0});
    constexpr int kTurns = 5;
    for (bool skip : {true, false}) {
        std::vector<double> times[4];
        uint64_t instructions = 0;
        for (int t = 0; t < kTurns; ++t)
            for (int w = 0; w < 4; ++w)
                times[w].push_back(Turn(programs, static_cast<Watch>(w), skip, instructions));
        std::printf("boot and help, %s: %llu guest instructions\n",
                    skip ? "waiting loops skipped" : "every pass run",
                    static_cast<unsigned long long>(instructions));
        double base = 0;
        for (int w = 0; w < 4; ++w) {
            std::sort(times[w].begin(), times[w].end());
            const double median = times[w][kTurns / 2];
            if (w == 0)
                base = median;
            std::printf("  %-22s %8.1f ms host (%.1f-%.1f), %.2fx\n", kWatchNames[w], median * 1000,
                        times[w].front() * 1000, times[w].back() * 1000, median / base);
        }
    }
    return 0;
}
