#include "machine/machine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/store_decoder.h"

namespace emu {
namespace {

// Address map as the CPU sees it: flash, everything up to SDRAM through the board (registers at
// 0x01c00000, device banks 1 to 5), SDRAM, and the rest through the board again (the cache's
// own memory at 0x10000000; anything else is unmodelled and reads 0).
constexpr uint32_t kFlashSize = sim::NorFlash::kSize;
constexpr uint32_t kSdramBase = sim::Board::kSdramBase;
constexpr uint32_t kSdramSize = sim::Board::kSdramSize;
constexpr uint32_t kSdramEnd = kSdramBase + kSdramSize;

// Consecutive exception entries without an instruction executed in between before the machine
// gives up (a vector that faults on itself).
constexpr int kMaxExceptionLoop = 64;

// The bank as device space: stores since it was last memory that switch it there (the product
// ID query at boot stays below), the most that ever do, stores that make a stay there worth its
// two remaps, and how many instructions without a store bring it back to memory (about 30 ms of
// guest time at 64 MHz: longer than the erase of a sector and the console line between two).
constexpr uint64_t kBankEntryStores = 16;
constexpr uint64_t kBankMaxEntryStores = 1u << 16;
constexpr uint64_t kBankWorthwhileStores = 1024;
constexpr uint64_t kBankQuietInstructions = 1u << 20;

uint32_t Masked(uint32_t value, unsigned size) {
    return size >= 4 ? value : value & ((1u << (8 * size)) - 1);
}

MachineConfig Normalised(MachineConfig config) {
    if (config.cycles_per_instruction == 0)
        config.cycles_per_instruction = 1;
    if (config.slice_instructions == 0)
        config.slice_instructions = 1;
    return config;
}

}  // namespace

Machine::Machine(MachineConfig config, const CpuFactory& engine)
    : config_(Normalised(config)),
      board_(config.board),
      cpu_(engine(static_cast<CpuBus&>(*this))),
      skipper_(*cpu_, board_, config_.skip_waiting_loops, config_.cycles_per_instruction,
               {stats_.mmio_reads, stats_.skipped_instructions, stats_.skips, stats_.host_waits},
               {[this] { sync_time(); }, [this](uint32_t a) { return fetch_insn(a, false); },
                [this] { return breakpoint_ >= 0; }}) {
    bank_.threshold = kBankEntryStores;
    if (*cpu_->error()) {
        halt_message_ = std::string("CPU engine: ") + cpu_->error();
        engine_broken_ = true;
        return;
    }
    map_memory();
    engine_broken_ = halted();
    board_.flash().set_mode_listener([this](bool) { flash_mode_changed_ = true; });
    reset_cpu();
}

Machine::~Machine() = default;

void Machine::map_memory() {
    bool ok = cpu_->map_ram(0, kFlashSize, board_.flash().data(), false);
    ok = ok && cpu_->map_mmio(kFlashSize, kSdramBase - kFlashSize);
    ok = ok && cpu_->map_ram(kSdramBase, kSdramSize, board_.sdram_base(), true);
    ok = ok && cpu_->map_mmio(kSdramEnd, static_cast<uint32_t>(0x100000000ull - kSdramEnd));
    if (!ok)
        halt_message_ = "CPU engine: memory map refused";
}

void Machine::set_console_output(std::function<void(uint8_t)> out) {
    if (!out) {
        board_.uart(0).set_tx_listener(nullptr);
        return;
    }
    // Bytes that go out here are not kept in the UART's output too: a long run would hold every
    // byte it ever printed (and its time).
    sim::Uart& uart = board_.uart(0);
    uart.set_tx_listener([out = std::move(out), &uart](uint8_t byte, uint64_t) {
        out(byte);
        uart.clear_output();
    });
}

// ---------------------------------------------------------------- images and resets

bool Machine::load(uint32_t addr, const std::vector<uint8_t>& bytes) {
    const uint64_t end = static_cast<uint64_t>(addr) + bytes.size();
    restore_flash_patch();
    if (end <= kFlashSize) {
        std::copy(bytes.begin(), bytes.end(), board_.flash().data() + addr);
    } else if (uint8_t* p = board_.sdram(addr, static_cast<uint32_t>(bytes.size()))) {
        std::copy(bytes.begin(), bytes.end(), p);
    } else {
        return false;
    }
    invalidate_code(addr, static_cast<uint32_t>(bytes.size()));
    skipper_.forget();
    return true;
}

void Machine::invalidate_code(uint32_t addr, uint32_t size) {
    if (size)
        cpu_->forget_code(addr, size);
}

void Machine::reset_cpu() {
    skipper_.forget();
    cpu_->set_cpsr(kModeSvc | kIrqDisable | kFiqDisable);
    cpu_->set_reg(PC, 0);
    cpu_->forget_code(0, kFlashSize);
    cpu_->forget_code(kSdramBase, kSdramSize);
    bank_to_memory(false);
    update_flash_watch();
    flash_code_stale_ = false;
}

void Machine::warm_reset() {
    restore_flash_patch();
    board_.warm_reset();
    board_.flash().power_cycle();  // the reset line reaches the flash chip too
    ++stats_.resets;
    reset_cpu();
}

// Everything a run leaves behind goes, so that the machine is the one a fresh Machine with the
// same flash would be: a halt (an exception loop, an engine error during the run), a fault held
// for the debugger, the waiting-loop and abort bookkeeping, every register of every mode.
// Only a machine whose engine never started stays halted.
void Machine::power_on() {
    restore_flash_patch();
    board_.power_on_reset();
    ++stats_.resets;
    if (!engine_broken_)
        halt_message_.clear();
    debug_event_ = {};
    pending_fault_ = StopReason::Deadline;
    breakpoint_ = -1;
    at_breakpoint_ = false;
    stepping_ = false;
    last_exception_at_ = ~0ull;
    exception_loop_ = 0;
    retried_abort_pc_ = 0;
    retried_abort_at_ = ~0ull;
    skipper_.reset();
    bank_.threshold = kBankEntryStores;
    clear_registers();
    reset_cpu();
}

// The processor's registers in every mode as a fresh engine has them: zero.
void Machine::clear_registers() {
    for (uint32_t mode : {kModeFiq, kModeIrq, kModeSvc, kModeAbort, kModeUndef, kModeSystem}) {
        cpu_->set_cpsr(mode | kIrqDisable | kFiqDisable);
        for (int i = 0; i < 15; ++i) cpu_->set_reg(i, 0);
        if (mode != kModeSystem)
            cpu_->set_spsr(0);
    }
}

// ---------------------------------------------------------------- exceptions

void Machine::enter(uint32_t vector, uint32_t mode, uint32_t lr, bool mask_fiq) {
    skipper_.disturb();
    const uint32_t old = cpu_->cpsr();
    uint32_t cpsr = (old & ~(kModeMask | kThumbBit)) | mode | kIrqDisable;
    if (mask_fiq)
        cpsr |= kFiqDisable;
    cpu_->set_cpsr(cpsr);
    cpu_->set_spsr(old);
    cpu_->set_reg(LR, lr);
    cpu_->set_reg(PC, vector);
}

void Machine::take_exception(Exception e) {
    const uint32_t pc = cpu_->reg(PC);
    const unsigned step = (cpu_->cpsr() & kThumbBit) ? 2 : 4;
    const auto& ic = board_.interrupts();
    switch (e) {
        case Exception::Reset:
            warm_reset();
            break;
        case Exception::Undefined:
            enter(0x04, kModeUndef, pc + step, false);
            break;
        case Exception::SoftwareInterrupt:
            enter(0x08, kModeSvc, pc + step, false);
            break;
        case Exception::PrefetchAbort:
            enter(0x0c, kModeAbort, pc + 4, false);
            break;
        case Exception::DataAbort:
            enter(0x10, kModeAbort, pc + 8, false);
            break;
        case Exception::Reserved:
            enter(0x14, kModeSvc, pc + 4, false);
            break;
        case Exception::Irq:
            enter(ic.vectored() && ic.irq_requests() ? ic.vector_offset() : 0x18, kModeIrq, pc + 4,
                  false);
            break;
        case Exception::Fiq:
            enter(0x1c, kModeFiq, pc + 4, true);
            break;
    }
}

// ---------------------------------------------------------------- running

uint64_t Machine::instructions_for_ps(uint64_t ps) {
    const unsigned __int128 cycles =
        static_cast<unsigned __int128>(ps) * board_.clock().hz() / sim::kPsPerSecond;
    const uint64_t n = static_cast<uint64_t>(cycles / config_.cycles_per_instruction);
    return n ? n : 1;
}

bool Machine::slice(uint64_t max_instructions) {
    if (halted())
        return false;
    uint64_t budget = std::min<uint64_t>(max_instructions, config_.slice_instructions);
    // Stop where the board next requests an interrupt, so that it is taken on time.
    const uint64_t due = board_.next_interrupt_ps();
    if (due != UINT64_MAX)
        budget = std::min(budget, due > now_ps() ? instructions_for_ps(due - now_ps()) + 1 : 1);
    const uint64_t before = cpu_->instructions();
    if (pending_fault_ != StopReason::Deadline)
        take_fault(pending_fault_);
    check_bank_quiet();
    const uint64_t deadline = before + std::max<uint64_t>(budget, 1);
    ++stats_.engine_runs;
    StopReason reason = cpu_->run(deadline);
    // Stops before a waiting loop's head belong to the slice: it goes on to its deadline.
    while (reason == StopReason::Requested && skipper_.take_stop()) {
        restore_flash_patch();
        sync_time();
        skipper_.at_loop_head(deadline);
        ++stats_.engine_runs;
        reason = cpu_->run(deadline);
    }
    skipper_.end_of_run();
    restore_flash_patch();
    sync_time();
    handle_stop(reason);
    after_slice();
    return !halted();
}

bool Machine::run_for(uint64_t ps) {
    const uint64_t target = now_ps() + ps;
    while (now_ps() < target && debug_event_.kind == DebugEvent::Kind::None)
        if (!slice(instructions_for_ps(target - now_ps())))
            return false;
    return true;
}

bool Machine::step() {
    if (halted())
        return false;
    debug_event_ = {};
    stepping_ = true;
    check_bank_quiet();  // a step runs from memory, as a debugger's watchpoints need
    if (pending_fault_ != StopReason::Deadline) {
        take_fault(pending_fault_);  // the step ends at the vector
    } else {
        // A stop the bus asked for before the instruction (flash mode, interrupt) is handled and
        // the step tried again, unless it moved the processor.
        for (int tries = 0; tries < 4; ++tries) {
            const uint64_t before = cpu_->instructions();
            const uint32_t pc = cpu_->reg(PC);
            ++stats_.engine_runs;
            const StopReason reason = cpu_->step();
            restore_flash_patch();
            sync_time();
            if (reason == StopReason::Step) {
                handle_requested_stop();
                break;
            }
            handle_stop(reason);
            if (reason != StopReason::Requested || cpu_->instructions() != before ||
                cpu_->reg(PC) != pc)
                break;
        }
    }
    stepping_ = false;
    if (debug_event_.kind == DebugEvent::Kind::None)
        debug_event_ = {DebugEvent::Kind::Step, 5, {}};
    after_slice();
    return !halted();
}

bool Machine::run_until(const std::function<bool()>& done, uint64_t max_ps) {
    const uint64_t target = now_ps() + max_ps;
    while (!done()) {
        if (now_ps() >= target || debug_event_.kind != DebugEvent::Kind::None)
            return false;
        if (!slice(instructions_for_ps(target - now_ps())))
            return done();
    }
    return true;
}

bool Machine::run_to(uint32_t pc, uint64_t max_ps) {
    breakpoint_ = pc;
    at_breakpoint_ = false;
    const bool reached = run_until([this] { return at_breakpoint_; }, max_ps);
    breakpoint_ = -1;
    at_breakpoint_ = false;
    return reached;
}

// Time never runs back: after a store stepped over in the flash bank the count is below the one
// synced (the whole block was counted when it started), and the rest of that block has had its
// time already.
void Machine::sync_time() {
    const uint64_t now = cpu_->instructions();
    if (now <= synced_instructions_)
        return;
    board_.advance((now - synced_instructions_) * config_.cycles_per_instruction);
    synced_instructions_ = now;
}

void Machine::handle_stop(StopReason reason) {
    if (reason == StopReason::FetchFault && bank_.device && cpu_->reg(PC) < kFlashSize) {
        bank_to_memory(true);  // nothing of the block ran: it runs from memory now
        return;
    }
    if (reason != StopReason::Deadline)
        skipper_.disturb();
    if (reason == StopReason::Undefined || reason == StopReason::SoftwareInterrupt ||
        reason == StopReason::FetchFault) {
        // A vector that faults again at once would loop here for ever.
        exception_loop_ = cpu_->instructions() == last_exception_at_ ? exception_loop_ + 1 : 0;
        last_exception_at_ = cpu_->instructions();
        if (exception_loop_ >= kMaxExceptionLoop) {
            char text[96];
            std::snprintf(text, sizeof text, "exception loop at pc 0x%08x", cpu_->reg(PC));
            halt_message_ = text;
            return;
        }
    }
    switch (reason) {
        case StopReason::Deadline:
        case StopReason::Step:
            return;
        case StopReason::Requested:
            handle_requested_stop();
            return;
        case StopReason::Breakpoint:
            debug_event_ = {DebugEvent::Kind::Breakpoint, 5, {}};
            return;
        case StopReason::Watchpoint:
            debug_event_ = {DebugEvent::Kind::Watchpoint, 5, cpu_->watch_hit()};
            return;
        case StopReason::SoftwareInterrupt:
            ++stats_.exceptions;
            enter(0x08, kModeSvc, cpu_->reg(PC), false);
            return;
        case StopReason::DataAbort:
            handle_data_abort();
            return;
        case StopReason::Undefined:
        case StopReason::FetchFault:
            fault(reason);
            return;
        case StopReason::Error:
            halt_message_ = std::string("CPU engine: ") + cpu_->error();
            return;
    }
}

// With a debugger attached the machine stops at the faulting instruction and enters the
// exception when it runs on; otherwise at once.
void Machine::fault(StopReason reason) {
    if (!debugger_) {
        take_fault(reason);
        return;
    }
    pending_fault_ = reason;
    const bool ill = reason == StopReason::Undefined && !erased_flash_at(cpu_->reg(PC));
    debug_event_ = {DebugEvent::Kind::Fault, ill ? 4 : 11, {}};
}

void Machine::take_fault(StopReason reason) {
    pending_fault_ = StopReason::Deadline;
    const uint32_t pc = cpu_->reg(PC);
    const unsigned step = (cpu_->cpsr() & kThumbBit) ? 2 : 4;
    ++stats_.exceptions;
    if (reason == StopReason::Undefined)
        enter(0x04, kModeUndef, pc + step, false);
    else if (reason == StopReason::FetchFault)
        enter(0x0c, kModeAbort, pc + 4, false);
    else
        enter(0x10, kModeAbort, pc + 8, false);
}

// Erased cells read as all ones, which the processor does not execute.
bool Machine::erased_flash_at(uint32_t pc) {
    const bool thumb = (cpu_->cpsr() & kThumbBit) != 0;
    if (static_cast<uint64_t>(pc) + 4 > kFlashSize)
        return false;
    return fetch_insn(pc, thumb) == (thumb ? 0xffffu : 0xffffffffu);
}

void Machine::handle_requested_stop() {
    const uint32_t pc = cpu_->reg(PC);
    if (breakpoint_ >= 0 && pc == static_cast<uint32_t>(breakpoint_)) {
        at_breakpoint_ = true;
        breakpoint_ = -1;
    }
    if (flash_mode_changed_)
        update_flash_watch();
    if (flash_code_stale_ && pc < kFlashSize) {
        cpu_->forget_code(0, kFlashSize);
        flash_code_stale_ = false;
    }
    const auto& ic = board_.interrupts();
    const uint32_t cpsr = cpu_->cpsr();
    if (ic.fiq_line() && !(cpsr & kFiqDisable)) {
        ++stats_.fiqs;
        enter(0x1c, kModeFiq, pc + 4, true);
    } else if (ic.irq_line() && !(cpsr & kIrqDisable)) {
        ++stats_.irqs;
        enter(ic.vectored() ? ic.vector_offset() : 0x18, kModeIrq, pc + 4, false);
    }
}

bool Machine::wants_stop(uint32_t block_addr) {
    if (block_addr == breakpoint_)
        return true;
    if (flash_mode_changed_ && !bank_.device)
        return true;
    if (flash_code_stale_ && block_addr < kFlashSize)
        return true;
    const auto& ic = board_.interrupts();
    const bool irq = ic.irq_line();
    const bool fiq = ic.fiq_line();
    if (irq || fiq) {
        const uint32_t cpsr = cpu_->cpsr();
        if (fiq && !(cpsr & kFiqDisable))
            return true;
        if (irq && !(cpsr & kIrqDisable))
            return true;
    }
    if (stepping_)  // a debugger's step looks for no waiting loop
        return false;
    return skipper_.wants_stop(block_addr);
}

void Machine::observed_store(uint32_t addr, unsigned size, uint32_t value) {
    const uint8_t* p = board_.sdram(addr, size);
    if (!p)
        return;
    uint32_t old = 0;
    std::memcpy(&old, p, size);
    if (old != Masked(value, size))
        skipper_.disturb();
}

void Machine::after_slice() {
    board_.sync();
    sim::Watchdog& wdt = board_.watchdog();
    if (wdt.interrupt_pending()) {
        wdt.clear_interrupt();
        board_.interrupts().raise(15);
    }
    if (wdt.reset_requested()) {
        wdt.clear_reset_request();
        warm_reset();
    }
    const unsigned leds = board_.ports().leds();
    const bool beeper = board_.ports().beeper();
    if (leds != last_leds_ || beeper != last_beeper_) {
        last_leds_ = leds;
        last_beeper_ = beeper;
        if (board_listener_)
            board_listener_(leds, beeper);
    }
    if (slice_hook_)
        slice_hook_();
}

// ---------------------------------------------------------------- bus

uint32_t Machine::mmio_read(uint32_t addr, unsigned size) {
    sync_time();
    if (addr < kFlashSize)
        ++stats_.flash_watched_reads;  // the bank as device space
    else
        ++stats_.mmio_reads;
    const uint32_t value = board_.read(addr, size);
    skipper_.on_read(cpu_->block().addr, addr, size, value);
    return value;
}

void Machine::mmio_write(uint32_t addr, unsigned size, uint32_t value) {
    skipper_.disturb();
    sync_time();
    ++stats_.mmio_writes;
    if (addr < kFlashSize)
        count_bank_store();
    board_.write(addr, size, value);
}

uint32_t Machine::fetch_insn(uint32_t addr, bool thumb) {
    const unsigned size = thumb ? 2 : 4;
    const uint8_t* p = nullptr;
    if (static_cast<uint64_t>(addr) + size <= kFlashSize)
        p = board_.flash().data() + addr;
    else
        p = board_.sdram(addr, size);
    if (!p)
        return 0;
    uint32_t insn = 0;
    std::memcpy(&insn, p, size);
    return insn;
}

// The CPU stopped at the refused access with the registers as it sees them. A store into the
// flash bank goes to the chip, and the instruction is stepped over; anything else (a swap, an
// access to the engine's own pages) is refused as a data abort.
void Machine::handle_data_abort() {
    CoreState s;
    for (int i = 0; i < 16; ++i) s.r[i] = cpu_->reg(i);
    s.cpsr = cpu_->cpsr();
    const bool thumb = (s.cpsr & kThumbBit) != 0;
    const uint32_t pc = s.r[15];
    StoreOp op;
    const uint32_t insn = fetch_insn(pc, thumb);
    const bool decoded =
        thumb ? DecodeThumbStore(static_cast<uint16_t>(insn), s, op) : DecodeArmStore(insn, s, op);
    const uint64_t last = decoded && op.count
                              ? static_cast<uint64_t>(op.addr[op.count - 1]) + op.size
                              : kFlashSize + 1;
    if (!decoded || op.count == 0 || op.addr[0] >= kFlashSize || last > kFlashSize) {
        // No access aborts on this chip but a store into the flash bank: anything else met the
        // engine's own pages, which give way once; the instruction runs again.
        const bool again = retried_abort_pc_ == pc && retried_abort_at_ == instructions();
        if (!again && cpu_->move_own_pages()) {
            retried_abort_pc_ = pc;
            retried_abort_at_ = instructions();
            cpu_->resume_at(pc);
            return;
        }
        fault(StopReason::DataAbort);
        return;
    }
    count_bank_store();
    for (unsigned i = 0; i < op.count; ++i) {
        ++stats_.mmio_writes;
        board_.write(op.addr[i], op.size, op.value[i]);
    }
    if (op.writeback)
        cpu_->set_reg(op.base_reg, op.new_base);
    cpu_->resume_at(pc + (thumb ? 2 : 4));
    flash_code_stale_ = true;
    update_flash_watch();
    if (bank_.stores >= bank_.threshold)
        bank_to_device();
}

void Machine::update_flash_watch() {
    flash_mode_changed_ = false;
    const bool watch = !board_.flash().in_read_mode() && !bank_.device;
    if (watch == flash_watched_)
        return;
    if (!watch)
        restore_flash_patch();
    cpu_->watch_reads(0, kFlashSize, watch);
    flash_watched_ = watch;
}

// ---------------------------------------------------------------- the bank as device space

void Machine::count_bank_store() {
    ++stats_.flash_stores;
    ++bank_.stores;
    bank_.last_store = cpu_->instructions();
}

// Between runs only (the engine remaps nothing while it runs). Not with a debugger's points:
// its watchpoints and steps see the bank as memory.
void Machine::bank_to_device() {
    if (!config_.flash_bank_as_device || bank_.device || stepping_ || cpu_->has_debug_points())
        return;
    restore_flash_patch();
    if (flash_watched_) {
        cpu_->watch_reads(0, kFlashSize, false);
        flash_watched_ = false;
    }
    if (!cpu_->map_as_device(0, kFlashSize, true)) {
        config_.flash_bank_as_device = false;  // this engine cannot: a stop per store
        update_flash_watch();
        return;
    }
    bank_.device = true;
    bank_.stores = 0;
    flash_code_stale_ = false;  // no code runs from device space; it is dropped on the way back
    ++stats_.bank_switches;
}

void Machine::bank_to_memory(bool for_fetch) {
    if (!bank_.device)
        return;
    if (!cpu_->map_as_device(0, kFlashSize, false)) {
        halt_message_ = "CPU engine: the flash bank cannot return to memory";
        return;
    }
    bank_.device = false;
    if (bank_.stores >= kBankWorthwhileStores)
        bank_.threshold = kBankEntryStores;
    else if (for_fetch)
        bank_.threshold = std::min(bank_.threshold * 4, kBankMaxEntryStores);
    if (for_fetch)
        ++stats_.bank_fetch_returns;
    bank_.stores = 0;
    flash_code_stale_ = false;  // the switch dropped the bank's translated code
    update_flash_watch();
}

void Machine::check_bank_quiet() {
    if (!bank_.device)
        return;
    const bool quiet = cpu_->instructions() >= bank_.last_store + kBankQuietInstructions &&
                       board_.flash().in_read_mode();
    if (quiet || stepping_ || cpu_->has_debug_points())
        bank_to_memory(false);
}

void Machine::watched_read(uint32_t addr, unsigned size) {
    restore_flash_patch();
    if (size > 4 || size == 0)
        return;
    const uint32_t aligned = addr & ~(size - 1);
    if (static_cast<uint64_t>(aligned) + size > kFlashSize)
        return;
    sync_time();
    ++stats_.flash_watched_reads;
    const uint32_t value = board_.read(aligned, size);
    skipper_.on_read(cpu_->block().addr, aligned, size, value);
    uint8_t* p = board_.flash().data() + aligned;
    patch_.active = true;
    patch_.addr = aligned;
    patch_.size = size;
    std::memcpy(patch_.saved, p, size);
    std::memcpy(p, &value, size);
}

void Machine::restore_flash_patch() {
    if (!patch_.active)
        return;
    std::memcpy(board_.flash().data() + patch_.addr, patch_.saved, patch_.size);
    patch_.active = false;
}

}  // namespace emu
