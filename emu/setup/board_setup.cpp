// Board set-up of a run: the monitor image, the flash from its file and written through to it,
// the clock from its battery, and the flash operation a signal cut finished.
#include "setup/board_setup.h"

#include <unistd.h>

#include <ctime>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "setup/bios_path.h"
#include "chardev/notes.h"

#ifndef KORAX_DEFAULT_BIOS
#define KORAX_DEFAULT_BIOS ""
#endif
#ifndef KORAX_BUILD_EXE
#define KORAX_BUILD_EXE ""
#endif
#ifndef KORAX_VERSION
#define KORAX_VERSION "unknown"
#endif

namespace emu {

bool ReadFile(const std::string& path, std::vector<uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// The monitor image a run boots: -bios, else the installed one beside the program (or this
// build's, run from the build tree). Empty, with the places it looked at, when there is none.
std::string MonitorImage(const emu::Options& o, std::string& looked) {
    if (!o.bios.empty())
        return o.bios;
    return emu::FindBios(
        emu::BiosCandidates(emu::SelfPath(), {KORAX_BUILD_EXE, KORAX_DEFAULT_BIOS}), looked);
}

void PrintVersion(const emu::Options& o) {
    std::printf("korax-emu %s\n", KORAX_VERSION);
    if (!o.pflash.empty() && access(o.pflash.c_str(), F_OK) == 0) {
        std::printf("flash image: %s\n", o.pflash.c_str());
        return;
    }
    std::string looked;
    const std::string bios = MonitorImage(o, looked);
    if (bios.empty())
        std::printf("monitor image: none (looked for %s)\n", looked.c_str());
    else
        std::printf("monitor image: %s\n", bios.c_str());
}

// The flash from the -pflash file, or a fresh board (erased flash with the monitor at 0), which
// becomes the file when one is named. From here on every change of the chip reaches the file.
bool PrepareFlash(emu::Machine& m, const emu::Options& o, emu::FlashFile& file,
                  std::string& error) {
    sim::NorFlash& flash = m.board().flash();
    std::vector<uint8_t> contents;
    using Open = emu::FlashFile::Open;
    Open opened =
        o.pflash.empty() ? Open::Missing : file.open(o.pflash, o.snapshot, contents, error);
    if (opened == Open::Failed)
        return false;
    if (opened == Open::Opened)
        return m.load(0, contents);  // into the chip's own buffer: the CPU maps that memory
    flash.erase_all();
    std::vector<uint8_t> bios;
    std::string looked;
    const std::string path = MonitorImage(o, looked);
    if (path.empty()) {
        error = "no monitor image (looked for " + looked + "); -bios FILE names one";
        return false;
    }
    if (!ReadFile(path, bios) || bios.empty() || bios.size() > sim::NorFlash::kSize) {
        error = "cannot read the monitor image '" + path + "'";
        return false;
    }
    m.load(0, bios);
    if (o.pflash.empty() || o.snapshot || file.create(o.pflash, flash.data(), error))
        return true;
    // Another emulator created it first: that one is used (or refused) as any existing file.
    if (access(o.pflash.c_str(), F_OK) != 0)
        return false;
    error.clear();
    opened = file.open(o.pflash, false, contents, error);
    return opened == Open::Opened && m.load(0, contents);
}

// Writes every change of the chip through to the file; the first failure is reported.
// `last_change_ps`: the guest time of the chip's last change (a word programmed, a sector erased).
void WriteThrough(emu::Machine& m, emu::FlashFile& file, std::string& failure,
                  uint64_t& last_change_ps) {
    sim::NorFlash& flash = m.board().flash();
    flash.set_change_listener(
        [&m, &flash, &file, &failure, &last_change_ps](uint32_t offset, uint32_t bytes) {
            last_change_ps = m.now_ps();
            std::string error;
            if (!file.write(offset, flash.data() + offset, bytes, error) && failure.empty()) {
                failure = error;
                Note(error + " (the board's changes from here on are lost at exit)");
            }
        });
}

// The clock from its base (-rtc base=), moved by the offset its battery kept (-rtc file=, or
// beside the flash file).
bool StartClock(emu::Machine& m, const emu::Options& o, emu::RtcBattery& battery,
                std::string& error) {
    sim::RtcTime base;
    emu::RtcStartTime(o.rtc_base, std::time(nullptr), base);
    const bool fixed = o.rtc_base != "localtime" && o.rtc_base != "utc";
    const uint64_t start_ps = m.now_ps();
    // A fixed base runs with guest time, the host's clock with the wall clock.
    auto base_now = [&m, &o, base, fixed, start_ps] {
        if (fixed)
            return emu::RtcSeconds(base) +
                   static_cast<int64_t>((m.now_ps() - start_ps) / sim::kPsPerSecond);
        sim::RtcTime now;
        emu::RtcStartTime(o.rtc_base, std::time(nullptr), now);
        return emu::RtcSeconds(now);
    };
    const std::string path = !o.rtc_file.empty() ? o.rtc_file
                             : o.pflash.empty()  ? ""
                                                 : o.pflash + ".rtc";
    if (!path.empty() && !battery.open(path, !o.snapshot, base_now, error))
        return false;
    m.board().rtc().set_time(battery.start(base));
    return true;
}

// A signal ends the run between two of the board's steps, which may fall inside a flash command.
// The chip's operation in progress (an erase or a word program: milliseconds of guest time at
// most; not one the chip gave up) is finished first, in short runs, so that the flash and its
// file hold whole operations.
// A command the board was in the middle of is reported, and the exit status says so: the chip
// busy, or changed (a word programmed, a sector erased) within the last second of guest time
// while the board has not yet gone back to waiting for console input (its prompt polls the
// receiver thousands of times a millisecond). False when a command was cut.
bool FinishFlashOperation(emu::Machine& m, uint64_t last_change_ps) {
    constexpr uint64_t kWaitingPolls = 1000;
    sim::NorFlash& flash = m.board().flash();
    flash.sync();
    const bool busy = flash.operation_running();
    const bool written = last_change_ps && m.now_ps() - last_change_ps < sim::kPsPerSecond;
    const bool in_command = busy || (written && m.board().uart(0).idle_polls() < kWaitingPolls);
    const uint64_t give_up = m.now_ps() + 2 * sim::kPsPerSecond;
    while (flash.operation_running() && m.now_ps() < give_up && !m.halted())
        m.run_for(20 * sim::kPsPerUs);
    if (flash.operation_running()) {
        Note(
            "the signal cut the flash chip's operation in progress (it did not end in 2 s of "
            "guest time); the flash holds it half done");
        return false;
    }
    if (in_command)
        Note(
            "the signal cut a flash command of the board: the chip's operation in progress was "
            "finished, the command was not (the flash may hold it in part)");
    return !in_command;
}

}  // namespace emu
