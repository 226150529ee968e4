// The emulated board with the real monitor image, for system tests: images by path from the
// build, symbols from the image's ELF file, and runs until the monitor waits at its prompt.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "cli_support.h"
#include "machine/machine.h"

namespace korax_system {

constexpr uint32_t kLinkAddress = 0x0c7c0000;
constexpr uint32_t kBiosBase = 0x1f0000;
constexpr uint64_t kBootLimitPs = 5 * 1000000000000ull;  // 5 s of guest time

const std::vector<uint8_t>& BiosImage();
// The test application (empty when it was not built).
const std::vector<uint8_t>& AppImage();
const std::map<std::string, uint32_t>& BiosSymbols();
uint32_t Symbol(const std::string& name);
// Empty when the board image was not built (the sanitizer tree builds none).
std::string MissingImages();
// Empty when the test application was built as well.
std::string MissingAppImages();

// The monitor has printed its prompt and polls the console with nothing left to read.
bool AtPrompt(emu::Machine& m);
bool RunToPrompt(emu::Machine& m, uint64_t max_ps = kBootLimitPs);
// The monitor image into flash at 0, power on, and run up to the prompt.
bool BootToPrompt(emu::Machine& m);
std::string Output(emu::Machine& m);
// Output since the last call.
std::string TakeOutput(emu::Machine& m);
// Types keys and runs until the monitor is back at its prompt (a failed expectation when it is
// not within `max_ps`); returns what it printed.
std::string Keys(emu::Machine& m, const std::string& keys,
                 uint64_t max_ps = 20 * sim::kPsPerSecond);

// Little-endian word in SDRAM or flash.
uint32_t Word(emu::Machine& m, uint32_t addr);
void SetWord(emu::Machine& m, uint32_t addr, uint32_t value);

}  // namespace korax_system
