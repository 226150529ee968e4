// What koraxctl and its board-side helper say to each other on the console line once the
// monitor has started the helper. Shared by both sides: plain constants and the CRC, nothing
// that needs a library.
//
// Host to board, a command of 18 bytes:
//   'K' op addr len arg crc       op one byte; addr, len, arg, crc 32-bit little-endian;
//                                  crc = Crc32 of op..arg (13 bytes)
// Board to host, frames:
//   'K' type addr n payload crc   type one byte; addr, n 32-bit little-endian; n payload bytes;
//                                  crc = Crc32 of type..payload
// Bytes before a 'K' are skipped by both sides, so a damaged or cut frame costs only itself.
#pragma once
#include <stdint.h>

namespace korax_helper {

constexpr uint8_t kSync = 'K';
constexpr uint32_t kVersion = 1;
constexpr uint32_t kCommandBytes = 18;
constexpr uint32_t kFrameHeaderBytes = 10;  // sync, type, addr, n
constexpr uint32_t kMaxPayload = 4096;

// Commands.
constexpr uint8_t kOpCrc = 'C';   // CRC-32 of each `arg`-byte chunk of [addr, addr + len)
constexpr uint8_t kOpRead = 'R';  // [addr, addr + len) in frames of `arg` bytes, then an end
constexpr uint8_t kOpQuit = 'Q';  // back to the monitor's prompt

// Frames.
constexpr uint8_t kFrameHello = 'H';    // addr = kVersion: the helper runs and listens
constexpr uint8_t kFrameCrcs = 'C';     // addr = start; payload: one CRC per chunk
constexpr uint8_t kFrameBlock = 'B';    // addr = where the payload was read
constexpr uint8_t kFrameEnd = 'E';      // addr = start of the read, n = 0; sent after its blocks
constexpr uint8_t kFrameRefused = 'N';  // addr = the reason below
constexpr uint8_t kFrameBye = 'Q';      // the helper returns to the monitor now

constexpr uint32_t kRefusedCrc = 1;    // the command arrived damaged
constexpr uint32_t kRefusedOp = 2;     // unknown command
constexpr uint32_t kRefusedRange = 3;  // length 0, a chunk too large or the range wraps

// The helper gives up and returns to the monitor after this many polls without a command
// (about 20 s at 64 MHz), so a host that went away leaves the board at its prompt.
constexpr uint32_t kIdlePolls = 64000000u / 8 * 20;

// CRC-32 as in Ethernet, zip and PNG (reflected, polynomial 0xedb88320, inverted).
struct Crc32Table {
    uint32_t v[256];
};
constexpr Crc32Table MakeCrc32Table() {
    Crc32Table t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
        t.v[i] = c;
    }
    return t;
}
inline constexpr Crc32Table kCrc32 = MakeCrc32Table();

// A running CRC: start with kCrcStart, feed bytes, finish with CrcEnd.
constexpr uint32_t kCrcStart = 0xffffffffu;
constexpr uint32_t CrcByte(uint32_t crc, uint8_t b) {
    return kCrc32.v[(crc ^ b) & 0xff] ^ (crc >> 8);
}
constexpr uint32_t CrcEnd(uint32_t crc) {
    return crc ^ 0xffffffffu;
}
constexpr uint32_t Crc32(const uint8_t* p, uint32_t n) {
    uint32_t c = kCrcStart;
    for (uint32_t i = 0; i < n; ++i) c = CrcByte(c, p[i]);
    return CrcEnd(c);
}

}  // namespace korax_helper
