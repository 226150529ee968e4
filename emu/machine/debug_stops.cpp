// Stops for a debugger: one instruction at a time, and runs to an address.
#include "machine/machine.h"

#include "machine/machine_internal.h"

namespace emu {

using namespace machine_detail;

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

bool Machine::run_to(uint32_t pc, uint64_t max_ps) {
    breakpoint_ = pc;
    at_breakpoint_ = false;
    const bool reached = run_until([this] { return at_breakpoint_; }, max_ps);
    breakpoint_ = -1;
    at_breakpoint_ = false;
    return reached;
}

}  // namespace emu
