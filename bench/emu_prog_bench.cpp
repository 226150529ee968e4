// The monitor's prog of 60 KB on the in-process emulated board, with the flash bank switched to
// device space while it is programmed and with a stop per store: the command's guest
// instructions and time, host time, the real-time factor, engine runs and flash stores. What the
// guest did must be the same in both: every console byte at the same guest time, every write
// cycle to the chip at the same instruction count, the same flash contents.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "emu_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kDataAddr = 0x0c008000;
constexpr uint32_t kSize = 60 * 1024;

struct Result {
    uint64_t instructions = 0;
    uint64_t guest_ps = 0;
    double host_s = 0;
    emu::MachineStats stats;
    std::string output;
    std::vector<uint64_t> tx;      // guest time of each console byte
    std::vector<uint64_t> cycles;  // instruction count and value of each write cycle
    std::vector<uint8_t> flash;
    bool ok = false;
};

// One prog at the prompt; the figures are the command's.
Result Command(emu::Machine& m) {
    Result r;
    sim::Uart& uart = m.board().uart(0);
    uart.clear_output();
    uart.set_tx_listener([&r](uint8_t byte, uint64_t at) { r.tx.push_back(at << 8 | byte); });
    m.board().flash().set_cycle_listener([&r, &m](uint32_t word, uint16_t value) {
        r.cycles.push_back(m.instructions());
        r.cycles.push_back(static_cast<uint64_t>(word) << 16 | value);
    });
    uart.type("prog 100000 c008000 f000\r");
    if (!m.run_until([&] { return uart.output().find("[y/n]") != std::string::npos; },
                     sim::kPsPerSecond))
        return r;
    const size_t from = uart.output().size();
    const uint64_t instructions = m.instructions();
    const uint64_t ps = m.now_ps();
    const emu::MachineStats before = m.stats();
    const auto start = Clock::now();
    uart.type("y");
    r.ok = m.run_until([&] { return uart.output().size() > from && korax_system::AtPrompt(m); },
                       10 * sim::kPsPerSecond);
    r.host_s = std::chrono::duration<double>(Clock::now() - start).count();
    r.instructions = m.instructions() - instructions;
    r.guest_ps = m.now_ps() - ps;
    r.stats = m.stats();
    r.stats.engine_runs -= before.engine_runs;
    r.stats.flash_stores -= before.flash_stores;
    r.stats.bank_switches -= before.bank_switches;
    r.stats.skipped_instructions -= before.skipped_instructions;
    r.stats.skips -= before.skips;
    r.stats.flash_watched_reads -= before.flash_watched_reads;
    r.output = uart.output().substr(from);
    r.flash.assign(m.board().flash().data(), m.board().flash().data() + sim::NorFlash::kSize);
    uart.set_tx_listener(nullptr);
    m.board().flash().set_cycle_listener(nullptr);
    return r;
}

// A board at its prompt with the data in SDRAM, then `times` prog commands (the last one's
// figures).
Result Prog(bool bank_as_device, int times = 1) {
    emu::MachineConfig config;
    config.flash_bank_as_device = bank_as_device;
    emu::Machine m(config, emu::MakeCpu);
    m.load(0, korax_system::BiosImage());
    m.power_on();
    std::vector<uint8_t> data(kSize);
    for (uint32_t i = 0; i < kSize; ++i) data[i] = static_cast<uint8_t>(i * 13 + 5);
    m.load(kDataAddr, data);
    if (!korax_system::RunToPrompt(m))
        return {};
    Result r;
    for (int i = 0; i < times; ++i) r = Command(m);
    return r;
}

void Print(const char* name, const Result& r) {
    const double guest_s = static_cast<double>(r.guest_ps) / sim::kPsPerSecond;
    std::printf(
        "%-28s %s: %llu instructions, %.1f ms guest, %.1f ms host, %.2fx real time; engine runs "
        "%llu, flash stores %llu, bank switches %llu, flash reads through the chip %llu, "
        "instructions skipped %llu in %llu skips\n",
        name, r.ok ? "done" : "NOT DONE", static_cast<unsigned long long>(r.instructions),
        guest_s * 1e3, r.host_s * 1e3, guest_s / r.host_s,
        static_cast<unsigned long long>(r.stats.engine_runs),
        static_cast<unsigned long long>(r.stats.flash_stores),
        static_cast<unsigned long long>(r.stats.bank_switches),
        static_cast<unsigned long long>(r.stats.flash_watched_reads),
        static_cast<unsigned long long>(r.stats.skipped_instructions),
        static_cast<unsigned long long>(r.stats.skips));
}

}  // namespace

int main(int argc, char** argv) {
    const std::string missing = korax_system::MissingImages();
    if (!missing.empty()) {
        std::printf("%s\n", missing.c_str());
        return 1;
    }
    // "device N": the command N times in device space alone (for a profiler).
    if (argc > 2 && std::string(argv[1]) == "device") {
        Print("bank as device space", Prog(true, std::atoi(argv[2])));
        return 0;
    }
    const Result device = Prog(true);
    const Result stops = Prog(false);
    Print("bank as device space", device);
    Print("a stop per store", stops);
    const bool same = device.tx == stops.tx && device.cycles == stops.cycles &&
                      device.flash == stops.flash && device.output == stops.output;
    std::printf("guest view: %s\n", same ? "the same" : "DIFFERENT");
    return device.ok && stops.ok && same ? 0 : 1;
}
