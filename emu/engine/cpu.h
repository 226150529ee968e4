// The processor behind the emulated board: a small interface so that the engine (Unicorn today)
// can be replaced. The engine counts executed instructions, stops before a block when the board
// asks for attention, and reports what it cannot finish by itself (an undefined instruction, a
// store into the flash bank, a fetch from where no memory is).
//
// Debugger support (breakpoints, watchpoints, single steps) costs nothing while unused: the engine
// installs no hook for it until one is asked for.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "insight/run_observer.h"

namespace emu {

// ARM processor modes and status bits.
constexpr uint32_t kModeMask = 0x1f;
constexpr uint32_t kModeUser = 0x10;
constexpr uint32_t kModeFiq = 0x11;
constexpr uint32_t kModeIrq = 0x12;
constexpr uint32_t kModeSvc = 0x13;
constexpr uint32_t kModeAbort = 0x17;
constexpr uint32_t kModeUndef = 0x1b;
constexpr uint32_t kModeSystem = 0x1f;
constexpr uint32_t kThumbBit = 1u << 5;
constexpr uint32_t kFiqDisable = 1u << 6;
constexpr uint32_t kIrqDisable = 1u << 7;

// What the CPU reaches outside plain RAM, and the per-block question "may this block run?".
class CpuBus {
   public:
    virtual ~CpuBus() = default;
    virtual uint32_t mmio_read(uint32_t addr, unsigned size) = 0;
    virtual void mmio_write(uint32_t addr, unsigned size, uint32_t value) = 0;
    // Before a load from the watched range (see Cpu::watch_reads).
    virtual void watched_read(uint32_t addr, unsigned size) = 0;
    // Called before each block; true stops the CPU before the block runs.
    virtual bool wants_stop(uint32_t block_addr) = 0;
    // While stores are watched (see Cpu::watch_stores): a store to RAM, before it lands.
    virtual void observed_store(uint32_t addr, unsigned size, uint32_t value) = 0;
};

enum class StopReason {
    Deadline,           // the instruction budget is spent
    Requested,          // CpuBus::wants_stop said so, before the block at pc
    Undefined,          // undefined instruction at pc
    SoftwareInterrupt,  // SWI executed; pc is the instruction after it
    DataAbort,          // the access of the instruction at pc was refused (a store into
                        // read-only memory, say); it has not run
    FetchFault,         // no executable memory at pc
    Breakpoint,         // about to execute the instruction at pc, which has a breakpoint
    Watchpoint,         // the instruction at pc accesses a watched range (watch_hit()); not run
    Step,               // step() ran its one instruction
    Error,              // the engine failed (message in error())
};

enum class WatchKind { Write, Read, Access };

struct WatchHit {
    uint32_t addr = 0;
    WatchKind kind = WatchKind::Write;
};

struct Block {
    uint32_t addr = 0;
    uint32_t size = 0;
};

enum Reg { R0 = 0, SP = 13, LR = 14, PC = 15 };

class Cpu {
   public:
    virtual ~Cpu() = default;

    // Host memory the CPU uses directly. `writable` false: read-only memory, where stores stop
    // the CPU (DataAbort); base and size then in whole megabytes.
    virtual bool map_ram(uint32_t base, uint32_t size, uint8_t* host, bool writable) = 0;
    // Register and device space, answered by the bus.
    virtual bool map_mmio(uint32_t base, uint32_t size) = 0;
    // A range given to map_ram as a whole, answered by the bus instead (`device` true: every
    // load and store goes to mmio_read / mmio_write, stores to read-only memory too) or back
    // as its host memory. Code does not run from device space: a fetch there stops the CPU
    // with FetchFault before anything of that block ran. A switch is slow (it drops the
    // translated code of the range): switch seldom. False: the engine cannot (nothing changed).
    virtual bool map_as_device(uint32_t base, uint32_t size, bool device) {
        (void)base;
        (void)size;
        (void)device;
        return false;
    }
    // Loads from [base, base + size) call CpuBus::watched_read first (slows every load).
    virtual void watch_reads(uint32_t base, uint32_t size, bool on) = 0;
    // Forget translated code for a range (its bytes changed behind the CPU's back).
    virtual void forget_code(uint32_t base, uint32_t size) = 0;
    // Stores to RAM call CpuBus::observed_store first (slows every store).
    virtual void watch_stores(bool on) = 0;

    // Runs until the instruction count reaches `deadline` or something stops it.
    virtual StopReason run(uint64_t deadline) = 0;
    virtual uint64_t instructions() const = 0;
    // Counts instructions the machine accounted for without running them (skipped passes of
    // a waiting loop).
    virtual void add_instructions(uint64_t n) = 0;
    // The last block started.
    virtual Block block() const = 0;
    // Every block run (and the part of one a stop cut off) goes to `observer` as well, until
    // it is set to nullptr. Costs nothing while there is none. An engine that cannot report
    // blocks reports none.
    virtual void set_observer(insight::RunObserver* observer) { (void)observer; }
    // After a stop inside a block (DataAbort): carry on at `pc` of the same block, the
    // instructions before it counted as run and the rest not.
    virtual void resume_at(uint32_t pc) = 0;
    // After a DataAbort that no store to read-only memory explains: memory of the engine's own
    // inside the guest's address space (an engine's page table) may have been in the way. The
    // engine moves it elsewhere and says whether it did; the instruction then runs again, and
    // one that aborts again straight away was a real abort.
    virtual bool move_own_pages() { return false; }

    // Runs exactly one instruction, or stops before it for the reasons run() has.
    virtual StopReason step() = 0;
    // Breakpoints stop before the instruction at `addr` runs (ARM or Thumb); a run that starts
    // on one executes it first. Watchpoints stop before the instruction that reads or writes
    // a byte of [addr, addr + len) as `kind` says.
    virtual bool add_breakpoint(uint32_t addr) = 0;
    virtual void remove_breakpoint(uint32_t addr) = 0;
    virtual bool add_watchpoint(uint32_t addr, uint32_t len, WatchKind kind) = 0;
    virtual void remove_watchpoint(uint32_t addr, uint32_t len, WatchKind kind) = 0;
    virtual WatchHit watch_hit() const = 0;
    // True while a breakpoint or watchpoint is set.
    virtual bool has_debug_points() const = 0;

    virtual uint32_t reg(int n) const = 0;
    virtual void set_reg(int n, uint32_t value) = 0;
    virtual uint32_t cpsr() const = 0;
    // Switching the mode banks the registers of the new mode in.
    virtual void set_cpsr(uint32_t value) = 0;
    virtual uint32_t spsr() const = 0;
    virtual void set_spsr(uint32_t value) = 0;
    virtual const char* error() const = 0;
};

// How a machine gets its processor: the engine is built around the machine's bus.
using CpuFactory = std::function<std::unique_ptr<Cpu>(CpuBus&)>;

}  // namespace emu
