// Host side of the board access layer: every access goes to the attached simulated board and
// costs guest time, so delays, pacing and poll budgets behave as on the board.
#include "bal_host.h"

#include "bal.h"
#include "sim/board.h"

namespace bal_host {
namespace {

// The attached board, and what every access needs of it at hand: an access costs a clock step
// and two compares here, not a walk through the board's accessors.
sim::Board* g_board = nullptr;
sim::Clock* g_clock = nullptr;
const sim::Uart* g_console = nullptr;
CallHook g_call_hook;
StoreHook g_store_hook;
// The limits, with "off" as a value no run reaches.
constexpr uint64_t kNever = ~0ull;
uint64_t g_deadline_ps = kNever;
uint64_t g_idle_polls = kNever;

void Stored(uint32_t addr, uint32_t len) {
    if (g_store_hook)
        g_store_hook(addr, len);
}

[[noreturn]] __attribute__((noinline)) void Stop() {
    if (g_clock->now_ps() >= g_deadline_ps)
        throw Halt{"guest time limit"};
    throw Halt{"console input exhausted"};
}

[[noreturn]] __attribute__((noinline)) void NoBoard() {
    throw Halt{"no board attached"};
}

inline sim::Board& AttachedBoard() {
    if (!g_board)
        NoBoard();
    return *g_board;
}

inline void Charge(uint64_t cycles) {
    if (!g_board)
        NoBoard();
    g_clock->advance(cycles);
    if (g_clock->now_ps() >= g_deadline_ps || g_console->idle_polls() >= g_idle_polls)
        Stop();
}

}  // namespace

void Attach(sim::Board* board) {
    g_board = board;
    g_clock = board ? &board->clock() : nullptr;
    g_console = board ? &board->uart(0) : nullptr;
    g_call_hook = nullptr;
    g_store_hook = nullptr;
    SetLimits({});
}

sim::Board& CurrentBoard() {
    return AttachedBoard();
}

void SetCallHook(CallHook hook) {
    g_call_hook = std::move(hook);
}
void SetStoreHook(StoreHook hook) {
    g_store_hook = std::move(hook);
}
void SetLimits(Limits limits) {
    g_deadline_ps = limits.deadline_ps ? limits.deadline_ps : kNever;
    g_idle_polls = limits.idle_polls ? limits.idle_polls : kNever;
}

}  // namespace bal_host

using bal_host::AttachedBoard;
using bal_host::Charge;
using bal_host::Stored;

U8 BalRead8(U32 addr) {
    const U8 v = static_cast<U8>(AttachedBoard().read(addr, 1));
    Charge(bal_host::kAccessCycles);
    return v;
}
U16 BalRead16(U32 addr) {
    const U16 v = static_cast<U16>(AttachedBoard().read(addr, 2));
    Charge(bal_host::kAccessCycles);
    return v;
}
U32 BalRead32(U32 addr) {
    const U32 v = AttachedBoard().read(addr, 4);
    Charge(bal_host::kAccessCycles);
    return v;
}
void BalWrite8(U32 addr, U8 value) {
    Stored(addr, 1);
    AttachedBoard().write(addr, 1, value);
    Charge(bal_host::kAccessCycles);
}
void BalWrite16(U32 addr, U16 value) {
    Stored(addr, 2);
    AttachedBoard().write(addr, 2, value);
    Charge(bal_host::kAccessCycles);
}
void BalWrite32(U32 addr, U32 value) {
    Stored(addr, 4);
    AttachedBoard().write(addr, 4, value);
    Charge(bal_host::kAccessCycles);
}

U8* BalMem(U32 addr, U32 len) {
    U8* p = AttachedBoard().sdram(addr, len);
    if (p)
        Stored(addr, len);
    return p;
}

U32 BalAddrOf(const void* p) {
    sim::Board& board = AttachedBoard();
    const uint8_t* base = board.sdram_base();
    const uint8_t* q = static_cast<const uint8_t*>(p);
    if (q < base || q > base + sim::Board::kSdramSize)
        return 0;
    return sim::Board::kSdramBase + static_cast<U32>(q - base);
}

void BalCall(U32 addr) {
    Charge(bal_host::kAccessCycles);
    if (bal_host::g_call_hook)
        bal_host::g_call_hook(addr);
}

void BalLoopTick() {
    Charge(bal_host::kLoopCycles);
}
