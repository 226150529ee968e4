// Host side of the board access layer: every access goes to the attached simulated board and
// costs guest time, so delays, pacing and poll budgets behave as on the board.
#include "bal_host.h"

#include "bal.h"
#include "sim/board.h"

namespace bal_host {
namespace {

sim::Board* g_board = nullptr;
CallHook g_call_hook;
StoreHook g_store_hook;
Limits g_limits;

void Stored(uint32_t addr, uint32_t len) {
    if (g_store_hook)
        g_store_hook(addr, len);
}

void Charge(uint64_t cycles) {
    sim::Board& board = CurrentBoard();
    board.advance(cycles);
    if (g_limits.deadline_ps && board.clock().now_ps() >= g_limits.deadline_ps)
        throw Halt{"guest time limit"};
    if (g_limits.idle_polls && board.uart(0).idle_polls() >= g_limits.idle_polls)
        throw Halt{"console input exhausted"};
}

}  // namespace

void Attach(sim::Board* board) {
    g_board = board;
    g_call_hook = nullptr;
    g_store_hook = nullptr;
    g_limits = {};
}

sim::Board& CurrentBoard() {
    if (!g_board)
        throw Halt{"no board attached"};
    return *g_board;
}

void SetCallHook(CallHook hook) {
    g_call_hook = std::move(hook);
}
void SetStoreHook(StoreHook hook) {
    g_store_hook = std::move(hook);
}
void SetLimits(Limits limits) {
    g_limits = limits;
}

}  // namespace bal_host

using bal_host::Charge;
using bal_host::CurrentBoard;
using bal_host::Stored;

U8 BalRead8(U32 addr) {
    const U8 v = static_cast<U8>(CurrentBoard().read(addr, 1));
    Charge(bal_host::kAccessCycles);
    return v;
}
U16 BalRead16(U32 addr) {
    const U16 v = static_cast<U16>(CurrentBoard().read(addr, 2));
    Charge(bal_host::kAccessCycles);
    return v;
}
U32 BalRead32(U32 addr) {
    const U32 v = CurrentBoard().read(addr, 4);
    Charge(bal_host::kAccessCycles);
    return v;
}
void BalWrite8(U32 addr, U8 value) {
    Stored(addr, 1);
    CurrentBoard().write(addr, 1, value);
    Charge(bal_host::kAccessCycles);
}
void BalWrite16(U32 addr, U16 value) {
    Stored(addr, 2);
    CurrentBoard().write(addr, 2, value);
    Charge(bal_host::kAccessCycles);
}
void BalWrite32(U32 addr, U32 value) {
    Stored(addr, 4);
    CurrentBoard().write(addr, 4, value);
    Charge(bal_host::kAccessCycles);
}

U8* BalMem(U32 addr, U32 len) {
    U8* p = CurrentBoard().sdram(addr, len);
    if (p)
        Stored(addr, len);
    return p;
}

U32 BalAddrOf(const void* p) {
    sim::Board& board = CurrentBoard();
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
