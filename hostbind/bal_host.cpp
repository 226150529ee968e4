// The host binding of the board access layer: every access goes to the attached simulated
// board and costs guest time, so delays, pacing and poll budgets behave as on the board.
#include "bal_host.h"

#include <algorithm>

#include "bal.h"
#include "sim/board.h"

namespace bal_host {
namespace {

// UART 0's status and transmit registers, on the board's bus: the muted console answers these.
constexpr uint32_t kUart0Status = 0x01d00010;
constexpr uint32_t kUart0Transmit = 0x01d00020;

// The attached board, and what every access needs of it at hand: an access costs a clock step
// and two compares here, not a walk through the board's accessors.
sim::Board* g_board = nullptr;
sim::Clock* g_clock = nullptr;
const sim::Uart* g_console = nullptr;
CallHook g_call_hook;
StoreHook g_store_hook;
bool g_console_muted = false;
// The limits, with "off" as a value no run reaches.
constexpr uint64_t kNever = ~0ull;
uint64_t g_deadline_ps = kNever;
uint64_t g_idle_polls = kNever;

// The reads of the current poll loop (see SetPollSkip).
// Reads of one register in a row. A loop reads the same values with the same cycles between
// them each pass; a pass of two reads whose values alternate is a loop too (the flash's toggle
// bit), so each read is compared with the one two before it.
struct Streak {
    uint32_t addr = 0;
    unsigned width = 0;
    uint32_t values[2] = {};  // of the last two reads, by read count modulo 2
    uint64_t cycles[2] = {};  // clock cycle after each of them
    uint64_t period = 0;      // cycles from a read to the one two after it
    unsigned reads = 0;       // 0: none
    unsigned repeats = 0;     // reads like the one two before, a period after it
};
bool g_skip_polls = false;
Streak g_streak;
uint64_t g_skipped = 0;

// A hook that is a plain function (the fuzzers' checks) is called as one: it runs on every
// store, and the std::function call around it would cost as much as the check.
void (*g_store_function)(uint32_t, uint32_t) = nullptr;

void Stored(uint32_t addr, uint32_t len) {
    g_streak.reads = 0;
    if (g_store_function)
        g_store_function(addr, len);
    else if (g_store_hook)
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

// Whole loop passes of `period` cycles from now whose reads all fall before `bound_ps`.
uint64_t PassesBefore(uint64_t bound_ps, uint64_t period) {
    const uint64_t now = g_clock->now_ps();
    if (bound_ps <= now || period == 0)
        return 0;
    const unsigned __int128 cycles =
        static_cast<unsigned __int128>(bound_ps - now - 1) * g_clock->hz() / sim::kPsPerSecond;
    uint64_t passes = static_cast<uint64_t>(cycles / period);
    // The estimate ignores the clock's carried remainder: step back until it holds exactly.
    for (;;) {
        sim::Clock probe = *g_clock;
        probe.advance(passes * period);
        if (passes == 0 || probe.now_ps() < bound_ps)
            return passes;
        --passes;
    }
}

// Called after each read: a read like the ones before it continues the loop's streak, and a
// long enough streak skips ahead.
void NoteRead(uint32_t addr, unsigned width, uint32_t value) {
    Streak& s = g_streak;
    const uint64_t cycle = g_clock->cycles();
    if (!s.reads || s.addr != addr || s.width != width) {
        s = {addr, width, {value, 0}, {cycle, 0}, 0, 1, 0};
        return;
    }
    const unsigned slot = s.reads % 2;  // the read two before this one
    if (s.reads >= 2) {
        const uint64_t period = cycle - s.cycles[slot];
        const bool repeats = s.values[slot] == value && (!s.repeats || period == s.period);
        s.repeats = repeats ? s.repeats + 1 : 0;
        s.period = period;
    }
    s.values[slot] = value;
    s.cycles[slot] = cycle;
    ++s.reads;
    if (s.repeats < kSkipAfterPolls)
        return;
    // Another try only after as many repeats again: a skip that stopped short of another
    // unit's change goes on from there, one that could not skip costs little.
    s.repeats = 0;
    // A loop waits for a status register of a unit that has a change coming (a data port that
    // reads the same twice is no loop); the skip stops short of any unit's change and of the
    // deadline. A console counting idle polls, and anyone watching the register's accesses,
    // must see each read.
    sim::Board& board = *g_board;
    const uint64_t awaited = board.next_event_ps(addr);
    if (awaited == sim::kNoEvent || !board.steady_reads(addr, width) ||
        board.accesses_observed(addr) || g_console->idle_polls())
        return;
    // Units nobody read for a while (the console behind a read override) may still owe
    // changes whose time has passed: brought up to now, they say what comes next.
    uint64_t next = board.next_event_ps();
    if (next <= g_clock->now_ps()) {
        board.sync();
        next = board.next_event_ps();
    }
    const uint64_t bound = std::min({awaited, next, g_deadline_ps});
    const uint64_t passes = PassesBefore(bound, s.period);
    if (!passes)
        return;
    board.repeat_reads(addr, width, 2 * passes);
    g_clock->advance(passes * s.period);
    g_skipped += 2 * passes;
    s.cycles[0] += passes * s.period;
    s.cycles[1] += passes * s.period;
}

inline void Write(uint32_t addr, unsigned width, uint32_t value) {
    Stored(addr, width);
    if (!(g_console_muted && addr == kUart0Transmit))
        AttachedBoard().write(addr, width, value);
    Charge(kAccessCycles);
}

// UART 0's status while muted: transmitter ready and empty, nothing received.
constexpr uint32_t kMutedConsoleStatus = 0x6;

inline uint32_t Read(uint32_t addr, unsigned width) {
    const uint32_t v = g_console_muted && addr == kUart0Status ? kMutedConsoleStatus
                                                               : AttachedBoard().read(addr, width);
    Charge(kAccessCycles);
    if (g_skip_polls)
        NoteRead(addr, width, v);
    return v;
}

}  // namespace

void Attach(sim::Board* board) {
    g_board = board;
    g_clock = board ? &board->clock() : nullptr;
    g_console = board ? &board->uart(0) : nullptr;
    g_call_hook = nullptr;
    SetStoreHook(nullptr);
    g_console_muted = false;
    SetLimits({});
    SetPollSkip(false);
}

sim::Board& CurrentBoard() {
    return AttachedBoard();
}

void SetCallHook(CallHook hook) {
    g_call_hook = std::move(hook);
}
void SetStoreHook(StoreHook hook) {
    using Function = void (*)(uint32_t, uint32_t);
    const Function* plain = hook.target<Function>();
    g_store_function = plain ? *plain : nullptr;
    g_store_hook = std::move(hook);
}
void SetConsoleMuted(bool on) {
    g_console_muted = on;
}
void SetPollSkip(bool on) {
    g_skip_polls = on;
    g_streak.reads = 0;
    g_skipped = 0;
}
void BoardTouched() {
    g_streak.reads = 0;
}
uint64_t SkippedPolls() {
    return g_skipped;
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
    return static_cast<U8>(bal_host::Read(addr, 1));
}
U16 BalRead16(U32 addr) {
    return static_cast<U16>(bal_host::Read(addr, 2));
}
U32 BalRead32(U32 addr) {
    return bal_host::Read(addr, 4);
}
void BalWrite8(U32 addr, U8 value) {
    bal_host::Write(addr, 1, value);
}
void BalWrite16(U32 addr, U16 value) {
    bal_host::Write(addr, 2, value);
}
void BalWrite32(U32 addr, U32 value) {
    bal_host::Write(addr, 4, value);
}

// A run of port accesses goes to the board at once when nobody watches the port's accesses
// and it ends before the run's limits; otherwise access by access, each at its own guest time,
// so that a trace shows each and a limit stops the run at the access that reaches it.
static bool RunAtOnce(sim::Board& board, U32 addr, unsigned count) {
    sim::Clock after = *bal_host::g_clock;
    after.advance(static_cast<uint64_t>(count) * bal_host::kAccessCycles);
    return !board.accesses_observed(addr) && after.now_ps() < bal_host::g_deadline_ps &&
           bal_host::g_console->idle_polls() < bal_host::g_idle_polls;
}

void BalReadPort16(U32 addr, U8* dst, unsigned count) {
    sim::Board& board = AttachedBoard();
    if (!RunAtOnce(board, addr, count)) {
        for (unsigned i = 0; i < count; ++i, dst += 2) {
            const U16 v = BalRead16(addr);
            dst[0] = static_cast<U8>(v);
            dst[1] = static_cast<U8>(v >> 8);
        }
        return;
    }
    board.read_run(addr, 2, dst, count);
    Charge(static_cast<uint64_t>(count) * bal_host::kAccessCycles);
    bal_host::g_streak.reads = 0;
}

void BalWritePort16(U32 addr, const U8* src, unsigned count) {
    sim::Board& board = AttachedBoard();
    if (!RunAtOnce(board, addr, count)) {
        for (unsigned i = 0; i < count; ++i, src += 2)
            BalWrite16(addr, static_cast<U16>(src[0] | src[1] << 8));
        return;
    }
    for (unsigned i = 0; i < count; ++i) Stored(addr, 2);  // the hook sees every write
    board.write_run(addr, 2, src, count);
    Charge(static_cast<uint64_t>(count) * bal_host::kAccessCycles);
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
    bal_host::g_streak.reads = 0;
    Charge(bal_host::kAccessCycles);
    if (bal_host::g_call_hook)
        bal_host::g_call_hook(addr);
}

void BalLoopTick() {
    Charge(bal_host::kLoopCycles);
}
