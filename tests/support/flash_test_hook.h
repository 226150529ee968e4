// The flash driver's query-mode changes and its mode byte, one at a time: the driver keeps them
// file-local on the board, and the host build links them for these.
#pragma once
#include <cstdint>

namespace korax_flash_test {
void SWPIDEntry();
void SWPIDExit();
void CFIQueryEntry();
void CFIQueryExit();
// The driver's mode byte: 0x01 a query mode is active, 0x02 with it: software product ID.
uint8_t State();
}  // namespace korax_flash_test
