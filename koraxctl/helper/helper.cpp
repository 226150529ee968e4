// The board side of koraxctl's fast read-back. The monitor starts it with "run" (a call without
// arguments) and gets control back when the host says so: in between it answers the commands
// of wire.h on the console UART, sending at the line's full rate, which the monitor's own
// output (half a millisecond per byte) never reaches.
//
// While it runs it turns the UART's FIFOs on (16 bytes each way: output goes out in bursts
// behind one wait, and a command may arrive at the line's rate) and puts the monitor's
// setting back before it returns. The baud rate stays as it is. It writes no memory but its
// stack, and reads memory with the cache off as "md" does, so that flash reads show the chip
// and not stale lines.
#include "wire.h"

namespace {

using namespace korax_helper;

constexpr uint32_t rSYSCFG = 0x01c00000;
constexpr uint32_t SYSCFG_0KB = 0x8;  // cache off, write buffer on
constexpr uint32_t rUFCON0 = 0x01d00008;
constexpr uint32_t rUTRSTAT0 = 0x01d00010;
constexpr uint32_t rUFSTAT0 = 0x01d00018;
constexpr uint32_t rUTXH0 = 0x01d00020;
constexpr uint32_t rURXH0 = 0x01d00024;
constexpr uint32_t kTxEmpty = 0x4;  // UTRSTAT: nothing left to send, shift register included
constexpr uint32_t kFifoOnAndReset = 0x7;
constexpr uint32_t kFifoReset = 0x6;
constexpr uint32_t kRxCount = 0x00f, kRxFull = 0x100;  // UFSTAT
constexpr uint32_t kTxCount = 0x0f0, kTxFull = 0x200;

inline volatile uint32_t& Reg(uint32_t addr) {
    return *reinterpret_cast<volatile uint32_t*>(addr);
}

inline uint8_t Peek(uint32_t addr) {
    return *reinterpret_cast<volatile const uint8_t*>(addr);
}

// A full FIFO is refilled once it has emptied: one wait per 16 bytes, and the byte in the
// shift register keeps the line busy while the next ones go in.
void Send(uint8_t b) {
    if (Reg(rUFSTAT0) & kTxFull) {
        while (Reg(rUFSTAT0) & (kTxFull | kTxCount)) {
        }
    }
    *reinterpret_cast<volatile uint8_t*>(rUTXH0) = b;
}

// A frame being sent, its CRC taken on the way.
struct Frame {
    uint32_t crc;
};

void Put(Frame& f, uint8_t b) {
    f.crc = CrcByte(f.crc, b);
    Send(b);
}

void PutWord(Frame& f, uint32_t w) {
    for (int i = 0; i < 4; ++i) Put(f, static_cast<uint8_t>(w >> (8 * i)));
}

Frame Begin(uint8_t type, uint32_t addr, uint32_t n) {
    Send(kSync);
    Frame f{kCrcStart};
    Put(f, type);
    PutWord(f, addr);
    PutWord(f, n);
    return f;
}

void End(Frame& f) {
    const uint32_t crc = CrcEnd(f.crc);
    for (int i = 0; i < 4; ++i) Send(static_cast<uint8_t>(crc >> (8 * i)));
}

void Short(uint8_t type, uint32_t addr) {
    Frame f = Begin(type, addr, 0);
    End(f);
}

// The next byte, or -1 once `budget` polls passed without one.
int Receive(uint32_t& budget) {
    while (!(Reg(rUFSTAT0) & (kRxCount | kRxFull))) {
        if (budget == 0)
            return -1;
        --budget;
    }
    return static_cast<int>(*reinterpret_cast<volatile uint8_t*>(rURXH0) & 0xff);
}

struct Command {
    uint8_t op;
    uint32_t addr, len, arg;
    bool intact;
};

// Waits for a command; false when none came in time (the host has gone).
bool NextCommand(Command& c) {
    uint32_t budget = kIdlePolls;
    int b;
    do {
        b = Receive(budget);
        if (b < 0)
            return false;
    } while (b != kSync);
    uint8_t bytes[kCommandBytes - 1];
    for (uint32_t i = 0; i < sizeof bytes; ++i) {
        b = Receive(budget);
        if (b < 0)
            return false;
        bytes[i] = static_cast<uint8_t>(b);
    }
    auto word = [&](int at) {
        return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
               static_cast<uint32_t>(bytes[at + 2]) << 16 |
               static_cast<uint32_t>(bytes[at + 3]) << 24;
    };
    c.op = bytes[0];
    c.addr = word(1);
    c.len = word(5);
    c.arg = word(9);
    c.intact = Crc32(bytes, 13) == word(13);
    return true;
}

bool RangeOk(const Command& c) {
    return c.len != 0 && c.arg != 0 && c.addr + (c.len - 1) >= c.addr;
}

void SendCrcs(const Command& c) {
    const uint32_t chunks = (c.len - 1) / c.arg + 1;
    Frame f = Begin(kFrameCrcs, c.addr, 4 * chunks);
    uint32_t at = c.addr, left = c.len;
    for (uint32_t i = 0; i < chunks; ++i) {
        const uint32_t n = left < c.arg ? left : c.arg;
        uint32_t crc = kCrcStart;
        for (uint32_t k = 0; k < n; ++k) crc = CrcByte(crc, Peek(at + k));
        PutWord(f, CrcEnd(crc));
        at += n;
        left -= n;
    }
    End(f);
}

bool HostSpoke() {
    return Reg(rUFSTAT0) & (kRxCount | kRxFull);
}

// The host sends nothing while a read runs: a byte from it means it has something else to say
// (a new koraxctl after one that was stopped), so the read ends early.
void SendBlocks(const Command& c) {
    uint32_t at = c.addr, left = c.len;
    while (left && !HostSpoke()) {
        const uint32_t n = left < c.arg ? left : c.arg;
        Frame f = Begin(kFrameBlock, at, n);
        for (uint32_t k = 0; k < n; ++k) Put(f, Peek(at + k));
        End(f);
        at += n;
        left -= n;
    }
    Short(kFrameEnd, c.addr);
}

void Serve() {
    Short(kFrameHello, kVersion);
    Command c;
    while (NextCommand(c)) {
        if (!c.intact) {
            Short(kFrameRefused, kRefusedCrc);
        } else if (c.op == kOpQuit) {
            Short(kFrameBye, 0);
            return;
        } else if (c.op != kOpCrc && c.op != kOpRead) {
            Short(kFrameRefused, kRefusedOp);
        } else if (!RangeOk(c) || (c.op == kOpRead && c.arg > kMaxPayload) ||
                   (c.op == kOpCrc && ((c.len - 1) / c.arg + 1) * 4 > kMaxPayload)) {
            Short(kFrameRefused, kRefusedRange);
        } else if (c.op == kOpCrc) {
            SendCrcs(c);
        } else {
            SendBlocks(c);
        }
    }
}

}  // namespace

// The entry, placed first in the image: the monitor calls the load address.
extern "C" __attribute__((section(".text.entry"), used)) void HelperEntry() {
    const uint32_t syscfg = Reg(rSYSCFG);
    const uint32_t fifo = Reg(rUFCON0);
    Reg(rSYSCFG) = SYSCFG_0KB;
    Reg(rUFCON0) = kFifoOnAndReset;
    Serve();
    while (!(Reg(rUTRSTAT0) & kTxEmpty)) {
    }
    Reg(rUFCON0) = (fifo & ~kFifoReset) | kFifoReset;
    Reg(rSYSCFG) = syscfg;
}
