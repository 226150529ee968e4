// The ARM exception model: entries, what each stop of the engine means, faults held for a
// debugger, interrupts taken between blocks.
#include "machine/machine.h"

#include <cstdio>

#include "machine/machine_internal.h"

namespace emu {

using namespace machine_detail;

namespace {

// For an observer: which entry a vector and mode are, and where the interrupted code goes on
// (lr as the processor sets it: the next instruction for SWI and undefined instructions, the
// aborted one + 8 for a data abort, + 4 otherwise).
insight::Entry EntryOf(uint32_t vector, uint32_t mode, uint32_t lr, uint32_t& resume) {
    resume = lr - 4;
    if (mode == kModeIrq)
        return insight::Entry::Irq;
    if (mode == kModeFiq)
        return insight::Entry::Fiq;
    switch (vector) {
        case 0x04:
            resume = lr;
            return insight::Entry::Undefined;
        case 0x08:
            resume = lr;
            return insight::Entry::SoftwareInterrupt;
        case 0x0c:
            return insight::Entry::PrefetchAbort;
        case 0x10:
            resume = lr - 8;
            return insight::Entry::DataAbort;
        default:
            return insight::Entry::SoftwareInterrupt;  // the reserved vector
    }
}

}  // namespace

void Machine::enter(uint32_t vector, uint32_t mode, uint32_t lr, bool mask_fiq) {
    skipper_.disturb();
    if (observer_) {
        uint32_t resume = 0;
        const insight::Entry entry = EntryOf(vector, mode, lr, resume);
        observer_->on_entry(entry, resume);
    }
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

}  // namespace emu
