// Block copy and fill by words where the addresses allow it. On the board they are the C
// library's memcpy and memset (the library's own move one byte at a time).
#pragma once
#include <stddef.h>

void* BlockCopy(void* dst, const void* src, size_t n);
void* BlockFill(void* dst, int value, size_t n);
