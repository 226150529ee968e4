// What the machine's own files share: the address map as the CPU sees it and the limits of the
// machine's bookkeeping. Not for use outside machine/.
#pragma once
#include <cstdint>

#include "sim/board.h"

namespace emu::machine_detail {

// Address map as the CPU sees it: flash, everything up to SDRAM through the board (registers at
// 0x01c00000, device banks 1 to 5), SDRAM, and the rest through the board again (the cache's
// own memory at 0x10000000; anything else is unmodelled and reads 0).
constexpr uint32_t kFlashSize = sim::NorFlash::kSize;
constexpr uint32_t kSdramBase = sim::Board::kSdramBase;
constexpr uint32_t kSdramSize = sim::Board::kSdramSize;
constexpr uint32_t kSdramEnd = kSdramBase + kSdramSize;

// Consecutive exception entries without an instruction executed in between before the machine
// gives up (a vector that faults on itself).
constexpr int kMaxExceptionLoop = 64;

// The bank as device space: stores since it was last memory that switch it there (the product
// ID query at boot stays below), the most that ever do, stores that make a stay there worth its
// two remaps, and how many instructions without a store bring it back to memory (about 30 ms of
// guest time at 64 MHz: longer than the erase of a sector and the console line between two).
constexpr uint64_t kBankEntryStores = 16;
constexpr uint64_t kBankMaxEntryStores = 1u << 16;
constexpr uint64_t kBankWorthwhileStores = 1024;
constexpr uint64_t kBankQuietInstructions = 1u << 20;

inline uint32_t Masked(uint32_t value, unsigned size) {
    return size >= 4 ? value : value & ((1u << (8 * size)) - 1);
}

}  // namespace emu::machine_detail
