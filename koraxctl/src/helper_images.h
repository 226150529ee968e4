// The board helper's images, one per SDRAM slot, built with the cross toolchain and embedded
// here so that koraxctl stays one file.
#pragma once

namespace koraxctl {

constexpr unsigned kHelperLowBase = 0x0c000000;   // the bottom of SDRAM
constexpr unsigned kHelperHighBase = 0x0c7bc000;  // just below the running monitor
constexpr unsigned kHelperSlot = 0x4000;          // what a helper may take from its base

extern const unsigned char kHelperLowImage[];
extern const unsigned kHelperLowSize;
extern const unsigned char kHelperHighImage[];
extern const unsigned kHelperHighSize;

}  // namespace koraxctl
