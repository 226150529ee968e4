// Symbol addresses from the board image's ELF file, so that tests find the monitor's routines
// and data where the linker put them.
#pragma once
#include <cstdint>
#include <map>
#include <string>

namespace korax_system {

// Every named symbol of a 32-bit ELF file; empty when the file cannot be read.
std::map<std::string, uint32_t> ReadElfSymbols(const std::string& path);

}  // namespace korax_system
