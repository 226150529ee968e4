// The monitor's boot path on the emulated board: guest instructions per stage (reset path up to
// Main, Main up to the prompt), guest time to the prompt, host time and guest MIPS; the idle
// prompt loop's speed; the stored image size and its margin below the environment record.
#include <chrono>
#include <cstdio>

#include "engine/engine.h"
#include "emu_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

}  // namespace

int main() {
    const std::string missing = korax_system::MissingImages();
    if (!missing.empty()) {
        std::printf("%s\n", missing.c_str());
        return 1;
    }
    const size_t size = korax_system::BiosImage().size();
    std::printf("image: %zu bytes (0x%zx), %ld bytes below 0xdf00\n", size, size,
                0xdf00L - static_cast<long>(size));

    emu::Machine m({}, emu::MakeCpu);
    m.load(0, korax_system::BiosImage());
    m.power_on();
    const auto start = Clock::now();
    m.run_to(korax_system::Symbol("Main"), korax_system::kBootLimitPs);
    const uint64_t reset_path = m.instructions();
    const double reset_us = static_cast<double>(m.now_ps()) / sim::kPsPerUs;
    korax_system::RunToPrompt(m);
    const double host_s = Seconds(start);
    const uint64_t boot = m.instructions();
    std::printf("reset path: %llu instructions, %.1f us guest\n",
                static_cast<unsigned long long>(reset_path), reset_us);
    std::printf("Main to prompt: %llu instructions\n",
                static_cast<unsigned long long>(boot - reset_path));
    std::printf("boot to prompt: %llu instructions, %.1f ms guest, %.1f ms host, %.0f MIPS\n",
                static_cast<unsigned long long>(boot),
                static_cast<double>(m.now_ps()) / sim::kPsPerMs, host_s * 1000,
                static_cast<double>(boot) / host_s / 1e6);
    std::printf("register accesses on the way: %llu reads, %llu writes\n",
                static_cast<unsigned long long>(m.stats().mmio_reads),
                static_cast<unsigned long long>(m.stats().mmio_writes));

    // One guest second of the prompt waiting for a key: a console poll per pass.
    const uint64_t before = m.instructions();
    const auto idle = Clock::now();
    m.run_for(sim::kPsPerSecond);
    const double idle_s = Seconds(idle);
    std::printf("idle prompt: %llu instructions per guest second, %.0f MIPS, %.2f x real time\n",
                static_cast<unsigned long long>(m.instructions() - before),
                static_cast<double>(m.instructions() - before) / idle_s / 1e6, 1.0 / idle_s);
    return 0;
}
