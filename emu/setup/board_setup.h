// Board set-up of a run, from the options: what the flash, the clock and the monitor image start
// from, and what becomes of the flash when a signal ends the run.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "options/options.h"
#include "machine/machine.h"
#include "storage/flash_file.h"
#include "storage/rtc_file.h"

namespace emu {

bool ReadFile(const std::string& path, std::vector<uint8_t>& bytes);
// The monitor image a run boots; empty, with the places looked at, when there is none.
std::string MonitorImage(const Options& o, std::string& looked);
void PrintVersion(const Options& o);
// The flash from the -pflash file, or erased with the monitor at 0 (and then the file).
bool PrepareFlash(Machine& m, const Options& o, FlashFile& file, std::string& error);
// Every change of the chip goes to the file from here on; the first failure in `failure`.
void WriteThrough(Machine& m, FlashFile& file, std::string& failure, uint64_t& last_change_ps);
// The clock from its base, moved by the offset its battery kept.
bool StartClock(Machine& m, const Options& o, RtcBattery& battery, std::string& error);
// After a signal: the chip's operation in progress finished; false when a command was cut.
bool FinishFlashOperation(Machine& m, uint64_t last_change_ps);

}  // namespace emu
