// The processor behind the emulated board: a small interface so that the engine (Unicorn today)
// can be replaced. The engine counts executed instructions, stops before a block when the board
// asks for attention, and reports what it cannot finish by itself (an undefined instruction, a
// store into the flash bank, a fetch from where no memory is).
#pragma once
#include <cstdint>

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
    // A store into the read-only range: the CPU stops; the store has not happened.
    virtual void store_to_rom(uint32_t addr, unsigned size, uint32_t value) = 0;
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
    RomStore,           // store into the read-only range from the block at pc (see block())
    FetchFault,         // no executable memory at pc
    Error,              // the engine failed (message in error())
};

struct Block {
    uint32_t addr = 0;
    uint32_t size = 0;
};

enum Reg { R0 = 0, SP = 13, LR = 14, PC = 15 };

class Cpu {
   public:
    virtual ~Cpu() = default;

    // Host memory the CPU uses directly. `writable` false: stores stop the CPU (RomStore).
    virtual bool map_ram(uint32_t base, uint32_t size, uint8_t* host, bool writable) = 0;
    // Register and device space, answered by the bus.
    virtual bool map_mmio(uint32_t base, uint32_t size) = 0;
    // Loads from [base, base + size) call CpuBus::watched_read first (slows every load).
    virtual void watch_reads(uint32_t base, uint32_t size, bool on) = 0;
    // Forget translated code for a range (its bytes changed behind the CPU's back).
    virtual void forget_code(uint32_t base, uint32_t size) = 0;
    // Stores to RAM call CpuBus::observed_store first (slows every store).
    virtual void watch_stores(bool on) = 0;

    // Runs until the instruction count reaches `deadline` or something stops it.
    virtual StopReason run(uint64_t deadline) = 0;
    virtual uint64_t instructions() const = 0;
    // Takes back instructions counted for a block that did not run to its end.
    virtual void uncount(uint64_t n) = 0;
    // Counts instructions the machine accounted for without running them (skipped passes of
    // a waiting loop).
    virtual void add_instructions(uint64_t n) = 0;
    // The last block started (valid after RomStore: the store lies in it).
    virtual Block block() const = 0;

    virtual uint32_t reg(int n) const = 0;
    virtual void set_reg(int n, uint32_t value) = 0;
    virtual uint32_t cpsr() const = 0;
    // Switching the mode banks the registers of the new mode in.
    virtual void set_cpsr(uint32_t value) = 0;
    virtual uint32_t spsr() const = 0;
    virtual void set_spsr(uint32_t value) = 0;
    virtual const char* error() const = 0;
};

}  // namespace emu
