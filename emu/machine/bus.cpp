// The bus between the CPU and the board: register and device space, stores watched in RAM,
// instruction words for the decoders, and the question asked before each block.
#include "machine/machine.h"

#include <cstring>

#include "machine/machine_internal.h"

namespace emu {

using namespace machine_detail;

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

}  // namespace emu
