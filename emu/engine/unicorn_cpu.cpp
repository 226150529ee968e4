/*
 * Runs guest code in Unicorn and translates its hooks and errors into StopReason values. run sets
 * the deadline and execute starts the engine; the hooks then store a reason in reason_ and stop
 * it, and execute returns that reason. Instructions are counted a whole block at a time as the
 * block starts. A stop inside a block therefore has to take back the part that did not run, which
 * stop_before and resume_at do through uncount_from.
 */
#include "engine/unicorn_cpu.h"

#include <unicorn/unicorn.h>

#include <algorithm>

namespace emu {
namespace {

constexpr int kRegs[16] = {
    UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R4,  UC_ARM_REG_R5,
    UC_ARM_REG_R6,  UC_ARM_REG_R7, UC_ARM_REG_R8, UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
    UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC,
};

// Exception numbers the engine reports to the interrupt hook.
constexpr uint32_t kExcpUndefined = 1;
constexpr uint32_t kExcpSwi = 2;
constexpr uint32_t kExcpPrefetchAbort = 3;
constexpr uint32_t kExcpDataAbort = 4;

// Unicorn calls plain functions; user is the this pointer given to uc_hook_add, so the object must
// stay at its address while the engine is open.
void BlockHook(uc_engine*, uint64_t addr, uint32_t size, void* user) {
    static_cast<UnicornCpu*>(user)->on_block(addr, size);
}

void InterruptHook(uc_engine*, uint32_t intno, void* user) {
    static_cast<UnicornCpu*>(user)->on_interrupt(intno);
}

}  // namespace

std::unique_ptr<Cpu> MakeUnicornCpu(CpuBus& bus) {
    return std::make_unique<UnicornCpu>(bus);
}

UnicornCpu::UnicornCpu(CpuBus& bus) : bus_(bus) {
    uc_err err = uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_);
    // The model has to be chosen before hooks or memory are added, because Unicorn sets up the
    // processor at the first of those. Failures leave a message in error_ and do not throw.
    if (err == UC_ERR_OK)
        err = uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_TI925T);
    if (err != UC_ERR_OK) {
        error_ = uc_strerror(err);
        return;
    }
    uc_hook h;
    // A range whose begin (1) lies above its end (0) makes the hook apply to all addresses.
    uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(BlockHook), this, 1, 0);
    uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(InterruptHook), this, 1, 0);
    if (!map_page_table())
        error_ = "page table refused";
}

UnicornCpu::~UnicornCpu() {
    if (uc_)
        uc_close(uc_);
}

uint32_t UnicornCpu::count_of(uint32_t addr, uint32_t size) {
    // A direct-mapped cache that saves reading the CPSR on a hit; a colliding block simply
    // replaces the entry. The mask requires the size of counts_ to be a power of two. A 16-byte
    // block counts 4 instructions in ARM state, 8 in Thumb.
    BlockCount& entry = counts_[(addr >> 1) & (counts_.size() - 1)];
    if (entry.addr != addr || entry.size != size) {
        const bool thumb = (read_reg(UC_ARM_REG_CPSR) & kThumbBit) != 0;
        entry = {addr, size, thumb ? size / 2 : size / 4};
    }
    return entry.count;
}

void UnicornCpu::on_block(uint64_t addr, uint32_t size) {
    const uint32_t a = static_cast<uint32_t>(addr);
    // Tested only between blocks, so a run may pass its deadline: at 98 of 100, a block of 5 still
    // runs and the count ends at 103. A block refused here or by the bus is not counted.
    if (!stepping_ && instructions_ >= deadline_) {
        reason_ = StopReason::Deadline;
        uc_emu_stop(uc_);
        return;
    }
    if (bus_.wants_stop(a)) {
        reason_ = StopReason::Requested;
        uc_emu_stop(uc_);
        return;
    }
    ++blocks_in_run_;
    block_ = {a, size};
    block_count_ = count_of(a, size);
    if (!stepping_) {  // a step counts its one instruction itself
        instructions_ += block_count_;
        if (observer_)
            observer_->on_block(a, size, block_count_, 1);
    }
}

// Stops before the instruction at `pc` of the current block: it and the rest of the block did
// not run.
void UnicornCpu::stop_before(uint32_t pc, StopReason reason) {
    reason_ = reason;
    // A step has not counted the block, so there is nothing to take back. The test of block_count_
    // also protects the division in uncount_from.
    if (!stepping_ && block_count_ && pc >= block_.addr && pc < block_.addr + block_.size)
        uncount_from(pc);
    uc_emu_stop(uc_);
}

// The instructions of the current block from `pc` on did not run.
void UnicornCpu::uncount_from(uint32_t pc) {
    const uint32_t rest = block_.addr + block_.size - pc;
    // Block size over count gives the bytes per instruction. For 4 ARM instructions at 0x1000 and
    // pc 0x1008, rest is 8 and 8 / (16 / 4) = 2 are taken back.
    const uint32_t n = rest / (block_.size / block_count_);
    instructions_ -= n;
    if (observer_)
        observer_->on_block_cut(pc, rest, n);
}

void UnicornCpu::resume_at(uint32_t pc) {
    if (!last_was_step_ && block_count_ && pc >= block_.addr && pc < block_.addr + block_.size)
        uncount_from(pc);
    set_reg(PC, pc);
}

// The engine has not entered the guest's exception: the pc is the instruction's (after it, for
// SWI) and the host enters the vector if it wants to.
void UnicornCpu::on_interrupt(uint32_t intno) {
    switch (intno) {
        case kExcpSwi:
            reason_ = StopReason::SoftwareInterrupt;
            break;
        case kExcpUndefined:
            reason_ = StopReason::Undefined;
            break;
        case kExcpPrefetchAbort:
            reason_ = StopReason::FetchFault;
            break;
        case kExcpDataAbort:
            reason_ = StopReason::DataAbort;
            break;
        default:
            reason_ = StopReason::Error;
            break;
    }
    if (reason_ == StopReason::Error)
        error_ = "unexpected exception " + std::to_string(intno);
    uc_emu_stop(uc_);
}

void UnicornCpu::on_watched_read(uint64_t addr, int size) {
    bus_.watched_read(static_cast<uint32_t>(addr), static_cast<unsigned>(size));
}

StopReason UnicornCpu::run(uint64_t deadline) {
    if (!uc_)
        return StopReason::Error;
    set_tracing(!watches_.empty() || !breakpoints_.empty());
    last_was_step_ = false;
    // An absolute value of the instruction counter, not a number of instructions still to run.
    deadline_ = deadline;
    return execute();
}

StopReason UnicornCpu::execute() {
    if (!uc_)
        return StopReason::Error;
    // The hooks overwrite this when they stop the engine for another reason.
    reason_ = StopReason::Deadline;
    const uint32_t pc = read_reg(UC_ARM_REG_PC);
    start_pc_ = pc & ~1u;
    blocks_in_run_ = 0;
    traced_in_run_ = 0;
    const bool thumb = (read_reg(UC_ARM_REG_CPSR) & kThumbBit) != 0;
    // Bit 0 of the start address selects Thumb state. The two zeros set no time or instruction
    // limit, so the hooks have to end the run.
    const uc_err err = uc_emu_start(uc_, thumb ? (pc | 1) : pc, 0xffffffffu, 0, 0);
    // Puts the saved bytes back before the result is looked at, so that it happens for errors too;
    // clearing valid keeps a later run from writing them again.
    if (undo_.valid) {
        uc_mem_write(uc_, undo_.addr, undo_.bytes, undo_.size);
        undo_.valid = false;
    }
    switch (err) {
        case UC_ERR_OK:
            return reason_;
        case UC_ERR_INSN_INVALID:
            return StopReason::Undefined;
        case UC_ERR_FETCH_PROT:
        case UC_ERR_FETCH_UNMAPPED:
            return StopReason::FetchFault;
        default:
            break;
    }
    error_ = uc_strerror(err);
    return StopReason::Error;
}

uint32_t UnicornCpu::read_reg(int uc_reg) const {
    uint32_t value = 0;
    uc_reg_read(uc_, uc_reg, &value);
    return value;
}

void UnicornCpu::write_reg(int uc_reg, uint32_t value) {
    uc_reg_write(uc_, uc_reg, &value);
}

uint32_t UnicornCpu::reg(int n) const {
    return read_reg(kRegs[n & 15]);
}

// The engine takes the Thumb state from bit 0 of a value written to pc: a new pc keeps the state
// the processor status says.
void UnicornCpu::set_reg(int n, uint32_t value) {
    if ((n & 15) == PC) {
        // In Thumb state 0x8000 is written as 0x8001, in ARM state 0x8001 as 0x8000. When both
        // change, the status register therefore has to be set before pc.
        const bool thumb = (read_reg(UC_ARM_REG_CPSR) & kThumbBit) != 0;
        write_reg(UC_ARM_REG_PC, thumb ? (value | 1) : (value & ~1u));
        return;
    }
    write_reg(kRegs[n & 15], value);
}

uint32_t UnicornCpu::cpsr() const {
    return read_reg(UC_ARM_REG_CPSR);
}

void UnicornCpu::set_cpsr(uint32_t value) {
    write_reg(UC_ARM_REG_CPSR, value);
}

uint32_t UnicornCpu::spsr() const {
    return read_reg(UC_ARM_REG_SPSR);
}

void UnicornCpu::set_spsr(uint32_t value) {
    write_reg(UC_ARM_REG_SPSR, value);
}

}  // namespace emu
