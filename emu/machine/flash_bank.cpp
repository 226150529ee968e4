// The flash bank in the engine: stores into it decoded and handed to the chip, loads answered by
// the chip while it is out of read mode, and the bank as device space while it is programmed.
#include "machine/machine.h"

#include <algorithm>
#include <cstring>

#include "engine/store_decoder.h"

#include "machine/machine_internal.h"

namespace emu {

using namespace machine_detail;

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
