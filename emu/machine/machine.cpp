// The machine's core: construction, the address map, images and resets, slices of a run.
#include "machine/machine.h"

#include <algorithm>

#include "machine/machine_internal.h"

namespace emu {

using namespace machine_detail;

namespace {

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
    if (observer_)
        observer_->on_entry(insight::Entry::Reset, 0);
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

void Machine::set_observer(insight::RunObserver* observer) {
    observer_ = observer;
    cpu_->set_observer(observer);
    skipper_.set_observer(observer);
}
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

}  // namespace emu
