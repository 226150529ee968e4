// The KORAX board with a CPU: the real monitor image runs on sim::Board. SDRAM and the flash in
// read mode are plain memory for the CPU; registers and the device banks are answered by the
// board. Guest time comes from executed instructions at the MCLK the simulated PLL sets.
//
// The CPU maps the board's SDRAM buffer and NorFlash::data() directly: change them in place
// (load(), or through the pointers), never by replacing the buffers.
//
// Flash bank. In read mode the flash is mapped read-only onto NorFlash::data(), so loads and
// instruction fetches run at memory speed. Every store into it stops the CPU at the storing
// instruction before anything of it happened; that one instruction is decoded, its stores handed
// to the chip model and it is stepped over, so a store never changes the contents by itself. While
// the chip is out of read mode (query modes, busy with an erase or a program) every load from the
// bank first asks the chip: the value the chip answers is placed under the load for that one access
// and the contents are put back before the chip is touched again. Translated code from the bank is
// dropped once the contents may have changed.
//
// Programming. A stop per store costs far more than the store: once stores into the bank keep
// coming, the bank is switched to device space between two runs, where the chip model answers
// every load and store without stopping the CPU (what the guest sees stays the same: each access
// happens at the same instruction count and guest time). It returns to memory when no store came
// for a while and the chip is in read mode, or at once when code is fetched from the bank (an
// exception vector, code in flash): the CPU then runs on from memory as before. A return for a
// fetch after only a few stores raises the number of stores that switch again, so that a guest
// which keeps running code from the flash between its stores does not pay a remap each time.
//
// Exceptions. IRQ and FIQ are taken between blocks when the interrupt controller drives its
// lines and the processor has them enabled (vectored IRQs go to the source's entry at 0x20 and
// up). Undefined instructions and SWI enter their vectors; a fetch from where no memory is
// takes the prefetch abort. The S3C44B0X has no memory protection, so data accesses abort only
// where the board cannot carry them out (a swap into the flash bank) and unmodelled addresses
// read 0 (the board logs them).
//
// Debugging. The machine stops for breakpoints and watchpoints set on cpu(), steps one
// instruction at a time, and with a debugger attached a guest fault (undefined instruction,
// prefetch or data abort, a jump into erased flash) stops the machine at the faulting
// instruction; the exception is entered when it runs on. Guest time stands still while stopped.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/cpu.h"
#include "fastforward/fast_forward.h"
#include "sim/board.h"

namespace emu {

enum class Exception {
    Reset,
    Undefined,
    SoftwareInterrupt,
    PrefetchAbort,
    DataAbort,
    Reserved,
    Irq,
    Fiq
};

struct MachineConfig {
    sim::BoardConfig board;
    // The cycle model: every instruction costs this many MCLK cycles (ARM7TDMI code running
    // from the cache averages between one and two; memory and register accesses add nothing).
    uint32_t cycles_per_instruction = 2;
    // Instructions per slice between host-side checks (console, LEDs, watchdog, run limits).
    uint32_t slice_instructions = 16384;
    // Waiting loops (see fastforward/wait_loop.h) are counted up to the next scheduled event of the
    // board instead of run: instruction counts, guest time and everything the guest sees stay
    // those of running every pass.
    bool skip_waiting_loops = true;
    // While the flash is programmed (stores into the bank keep coming) the chip model answers
    // every access to the bank, without a stop per store; see "Programming" above.
    bool flash_bank_as_device = true;
};

// Why the machine stopped for the debugger; `signal` as the debugger numbers them (5 trap, 4
// illegal instruction, 11 segmentation fault).
struct DebugEvent {
    enum class Kind { None, Breakpoint, Watchpoint, Step, Fault } kind = Kind::None;
    int signal = 0;
    WatchHit watch;
};

struct MachineStats {
    uint64_t mmio_reads = 0;
    uint64_t mmio_writes = 0;
    uint64_t flash_stores = 0;
    uint64_t flash_watched_reads = 0;  // loads from the bank that the chip answered
    uint64_t irqs = 0;
    uint64_t fiqs = 0;
    uint64_t exceptions = 0;  // undefined instruction, SWI, aborts
    uint64_t resets = 0;
    uint64_t skipped_instructions = 0;  // counted for skipped passes of waiting loops
    uint64_t skips = 0;
    uint64_t engine_runs = 0;         // returns from the CPU engine (each stop, each deadline)
    uint64_t bank_switches = 0;       // of the flash bank to device space
    uint64_t bank_fetch_returns = 0;  // ... back to memory because code ran from the bank
    // Skips of a poll whose budget runs out before anything it reads can change by itself (the
    // serial receive loop before its first byte): how it ends depends on the host's input
    // coming in time, so a front end running ahead of the wall clock holds back there.
    uint64_t host_waits = 0;
};

class Machine final : private CpuBus {
   public:
    // `engine` builds the processor around the machine's bus (engine/engine.h has this build's).
    Machine(MachineConfig config, const CpuFactory& engine);
    ~Machine() override;
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    sim::Board& board() { return board_; }
    Cpu& cpu() { return *cpu_; }
    const MachineConfig& config() const { return config_; }

    // Programmer's path: bytes into the flash (offset from 0) or SDRAM, by board address.
    // False when the range is not entirely inside one of them.
    bool load(uint32_t addr, const std::vector<uint8_t>& bytes);
    // Code at [addr, addr + size) was changed from outside the CPU.
    void invalidate_code(uint32_t addr, uint32_t size);

    // Power-on: every unit reset, SDRAM cleared, the CPU at the reset vector, and nothing of
    // earlier runs left (a halt, a fault held for a debugger, registers): the machine runs as a
    // fresh one with the same flash would. Warm reset keeps SDRAM and the flash contents (the
    // flash chip's command state is reset with the board).
    void power_on();
    void warm_reset();
    // Architectural entry of an exception before the instruction at pc (for tests and tools).
    void take_exception(Exception e);

    // Run for `ps` picoseconds of guest time. False when the machine halted (engine error).
    bool run_for(uint64_t ps);
    // Run until `done()` holds (checked between slices) or `max_ps` passed. True when done.
    bool run_until(const std::function<bool()>& done, uint64_t max_ps);
    // Run until the processor is about to execute the block at `pc`. True when reached.
    bool run_to(uint32_t pc, uint64_t max_ps);

    // Exactly one instruction; an interrupt due afterwards is taken as the ARM takes it, so the
    // machine then stands at its vector. Sets debug_event().
    bool step();
    // Faults stop the machine (see DebugEvent) while a debugger is attached.
    void set_debugger_attached(bool attached) { debugger_ = attached; }
    // Set when a run stopped for the debugger: run_for() and run_until() return early.
    const DebugEvent& debug_event() const { return debug_event_; }
    void clear_debug_event() { debug_event_ = {}; }

    uint64_t instructions() const { return cpu_->instructions(); }
    uint64_t now_ps() { return board_.clock().now_ps(); }
    const MachineStats& stats() const { return stats_; }
    bool halted() const { return !halt_message_.empty(); }
    const std::string& halt_message() const { return halt_message_; }

    // Console bytes of UART 0 as they start on the wire; they are not kept in its output().
    void set_console_output(std::function<void(uint8_t)> out);
    // LED (bit i = LED of status bit i lit) and beeper changes, checked between slices.
    void set_board_listener(std::function<void(unsigned leds, bool beeper)> listener) {
        board_listener_ = std::move(listener);
    }
    // Called between slices (host I/O of the front end).
    void set_slice_hook(std::function<void()> hook) { slice_hook_ = std::move(hook); }
    // Everything the processor runs (skipped passes of waiting loops included, as the passes
    // they stand for), resets and exception entries go to `observer` too (nullptr: none).
    void set_observer(insight::RunObserver* observer);
    insight::RunObserver* observer() const { return observer_; }

   private:
    // CpuBus
    uint32_t mmio_read(uint32_t addr, unsigned size) override;
    void mmio_write(uint32_t addr, unsigned size, uint32_t value) override;
    void watched_read(uint32_t addr, unsigned size) override;
    bool wants_stop(uint32_t block_addr) override;
    void observed_store(uint32_t addr, unsigned size, uint32_t value) override;

    void map_memory();
    void sync_time();
    bool slice(uint64_t max_instructions);
    void handle_stop(StopReason reason);
    void handle_requested_stop();
    void handle_data_abort();
    void fault(StopReason reason);
    void take_fault(StopReason reason);
    bool erased_flash_at(uint32_t pc);
    void enter(uint32_t vector, uint32_t mode, uint32_t lr, bool mask_fiq);
    void reset_cpu();
    void clear_registers();
    void after_slice();
    void restore_flash_patch();
    void update_flash_watch();
    void count_bank_store();
    void bank_to_device();
    void bank_to_memory(bool for_fetch);
    void check_bank_quiet();
    uint32_t fetch_insn(uint32_t addr, bool thumb);
    uint64_t instructions_for_ps(uint64_t ps);

    MachineConfig config_;
    sim::Board board_;
    std::unique_ptr<Cpu> cpu_;
    uint64_t synced_instructions_ = 0;
    MachineStats stats_;
    FastForward skipper_;  // waiting loops counted instead of run
    insight::RunObserver* observer_ = nullptr;
    std::string halt_message_;
    bool engine_broken_ = false;  // the engine never started: no power-on helps

    // The chip's answer placed under one watched load, and the bytes it covers.
    struct FlashPatch {
        bool active = false;
        uint32_t addr = 0;
        unsigned size = 0;
        uint8_t saved[4] = {};
    } patch_;
    bool flash_watched_ = false;
    bool flash_mode_changed_ = false;
    bool flash_code_stale_ = false;
    // The bank as device space: stores since the last switch, how many switch it there, and the
    // instruction count of the last store into it.
    struct BankMode {
        bool device = false;
        uint64_t stores = 0;
        uint64_t threshold = 0;
        uint64_t last_store = 0;
    } bank_;
    uint32_t retried_abort_pc_ = 0;  // the last abort run again after the engine moved aside
    uint64_t retried_abort_at_ = ~0ull;
    uint64_t last_exception_at_ = ~0ull;
    int exception_loop_ = 0;
    bool debugger_ = false;
    bool stepping_ = false;
    DebugEvent debug_event_;
    StopReason pending_fault_ = StopReason::Deadline;  // Deadline: none
    int64_t breakpoint_ = -1;
    bool at_breakpoint_ = false;

    unsigned last_leds_ = 0;
    bool last_beeper_ = false;
    std::function<void(unsigned, bool)> board_listener_;
    std::function<void()> slice_hook_;
};

}  // namespace emu
