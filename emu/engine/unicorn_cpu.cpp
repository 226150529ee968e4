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

// The page table: 4096 section entries, then the second-level table of the last megabyte, in
// which only the table's own pages fault. It lives in one of two slots of the last megabyte (the
// other is device space): when the guest reaches for the slot holding it, it moves to the other,
// so that every guest address behaves as the board's.
constexpr uint32_t kTableSlots[2] = {0xffff0000, 0xfffe0000};
constexpr uint32_t kTableSize = 0x5000;
constexpr uint32_t kCoarseOffset = 0x4000;
constexpr uint32_t kSectionRw = (3u << 10) | 0x12;  // full access, domain 0
constexpr uint32_t kSectionRo = 0x12;  // no access but reads, with the R bit in control
constexpr uint32_t kCoarse = 0x11;
constexpr uint32_t kSmallRw = 0xff0 | 0x2;
constexpr uint32_t kControlMmu = 1u << 0;
constexpr uint32_t kControlRom = 1u << 9;

void BlockHook(uc_engine*, uint64_t addr, uint32_t size, void* user) {
    static_cast<UnicornCpu*>(user)->on_block(addr, size);
}

void InterruptHook(uc_engine*, uint32_t intno, void* user) {
    static_cast<UnicornCpu*>(user)->on_interrupt(intno);
}

void WatchedReadHook(uc_engine*, uc_mem_type, uint64_t addr, int size, int64_t, void* user) {
    static_cast<UnicornCpu*>(user)->on_watched_read(addr, size);
}

void StoreHook(uc_engine*, uc_mem_type, uint64_t addr, int size, int64_t value, void* user) {
    static_cast<UnicornCpu*>(user)->on_store(addr, size, value);
}

void TraceHook(uc_engine*, uint64_t addr, uint32_t, void* user) {
    static_cast<UnicornCpu*>(user)->on_trace(static_cast<uint32_t>(addr));
}

void WatchHook(uc_engine*, uc_mem_type type, uint64_t addr, int size, int64_t, void* user) {
    static_cast<UnicornCpu*>(user)->on_watch(type == UC_MEM_WRITE, addr, size);
}

uint64_t MmioRead(uc_engine*, uint64_t offset, unsigned size, void* user) {
    auto* region = static_cast<UnicornCpu::MmioRegion*>(user);
    return region->cpu->bus().mmio_read(region->base + static_cast<uint32_t>(offset), size);
}

void MmioWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
    auto* region = static_cast<UnicornCpu::MmioRegion*>(user);
    region->cpu->bus().mmio_write(region->base + static_cast<uint32_t>(offset), size,
                                  static_cast<uint32_t>(value));
}

}  // namespace

std::unique_ptr<Cpu> MakeUnicornCpu(CpuBus& bus) {
    return std::make_unique<UnicornCpu>(bus);
}

UnicornCpu::UnicornCpu(CpuBus& bus) : bus_(bus) {
    uc_err err = uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_);
    if (err == UC_ERR_OK)
        err = uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_TI925T);
    if (err != UC_ERR_OK) {
        error_ = uc_strerror(err);
        return;
    }
    uc_hook h;
    uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(BlockHook), this, 1, 0);
    uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(InterruptHook), this, 1, 0);
    if (!map_page_table())
        error_ = "page table refused";
}

// Flat: every section full access, the last megabyte through a second-level table so that only
// the table's own pages fault. The memory unit is switched on with the first read-only range.
bool UnicornCpu::map_page_table() {
    page_table_.assign(kTableSize / 4, 0);
    for (uint32_t i = 0; i < 4096; ++i) page_table_[i] = (i << 20) | kSectionRw;
    table_ = kTableSlots[0];
    fill_last_megabyte();
    if (uc_mem_map(uc_, table_, kTableSize, UC_PROT_READ | UC_PROT_WRITE) != UC_ERR_OK)
        return false;
    return uc_mem_write(uc_, table_, page_table_.data(), kTableSize) == UC_ERR_OK;
}

// The last megabyte's second-level entries for the table at table_: its pages fault.
void UnicornCpu::fill_last_megabyte() {
    page_table_[4095] = (table_ + kCoarseOffset) | kCoarse;
    for (uint32_t page = 0; page < 256; ++page) {
        const uint32_t addr = 0xfff00000u + (page << 12);
        const bool table = addr >= table_ && addr < table_ + kTableSize;
        page_table_[kCoarseOffset / 4 + page] = table ? 0 : addr | kSmallRw;
    }
}

// The table to the other slot, the slot it leaves to device space. Called between runs.
bool UnicornCpu::move_own_pages() {
    const uint32_t from = table_;
    const uint32_t to = from == kTableSlots[0] ? kTableSlots[1] : kTableSlots[0];
    MmioRegion* region = slot_region(to);
    if (!region || uc_mem_unmap(uc_, to, kTableSize) != UC_ERR_OK)
        return false;
    table_ = to;
    fill_last_megabyte();
    if (uc_mem_map(uc_, to, kTableSize, UC_PROT_READ | UC_PROT_WRITE) != UC_ERR_OK ||
        uc_mem_write(uc_, to, page_table_.data(), kTableSize) != UC_ERR_OK)
        return false;
    write_cp15(2, table_);  // the new base; drops the translations
    region->base = from;
    if (uc_mem_unmap(uc_, from, kTableSize) != UC_ERR_OK ||
        uc_mmio_map(uc_, from, kTableSize, MmioRead, region, MmioWrite, region) != UC_ERR_OK)
        return false;
    ++own_page_moves_;
    return true;
}

UnicornCpu::MmioRegion* UnicornCpu::slot_region(uint32_t slot) {
    for (const auto& r : regions_)
        if (r->base == slot && r->slot)
            return r.get();
    return nullptr;
}

void UnicornCpu::protect(uint32_t base, uint32_t size, bool read_only) {
    for (uint32_t s = base >> 20; s < (static_cast<uint64_t>(base) + size) >> 20; ++s)
        page_table_[s] = (s << 20) | (read_only ? kSectionRo : kSectionRw);
    uc_mem_write(uc_, table_, page_table_.data(), 4096 * 4);
    write_cp15(2, table_);  // translation table base
    write_cp15(3, 1);       // domain 0: client, permissions checked
    write_cp15(1, read_cp15(1) | kControlMmu | kControlRom);  // also drops the translations
}

// Translations cached per page decide whether a load or store calls the memory hooks: they are
// dropped when hooks come or go (a write of the table base drops them).
void UnicornCpu::flush_pages() {
    write_cp15(2, table_);
}

// Translated code is made for the hooks of its time, too. (Dropping it by range: the engine's
// flush of everything clears its whole code buffer, which takes a second.)
void UnicornCpu::flush_translations() {
    flush_pages();
    for (const Ram& r : ram_)
        uc_ctl_remove_cache(uc_, r.addr, static_cast<uint64_t>(r.addr) + r.size);
}

void UnicornCpu::write_cp15(uint32_t crn, uint32_t value) {
    uc_arm_cp_reg r{15, 0, 0, crn, 0, 0, 0, value};
    uc_reg_write(uc_, UC_ARM_REG_CP_REG, &r);
}

uint32_t UnicornCpu::read_cp15(uint32_t crn) const {
    uc_arm_cp_reg r{15, 0, 0, crn, 0, 0, 0, 0};
    uc_reg_read(uc_, UC_ARM_REG_CP_REG, &r);
    return static_cast<uint32_t>(r.val);
}

UnicornCpu::~UnicornCpu() {
    if (uc_)
        uc_close(uc_);
}

bool UnicornCpu::map_ram(uint32_t base, uint32_t size, uint8_t* host, bool writable) {
    if (!writable && ((base | size) & 0xfffff))
        return false;
    if (uc_mem_map_ptr(uc_, base, size, UC_PROT_ALL, host) != UC_ERR_OK)
        return false;
    ram_.push_back({base, size, host, writable, false, nullptr});
    if (!writable)
        protect(base, size, true);
    return true;
}

// The memory unit lets stores through to device space: the bus decides what they do.
bool UnicornCpu::map_as_device(uint32_t base, uint32_t size, bool device) {
    auto r = std::find_if(ram_.begin(), ram_.end(),
                          [&](const Ram& m) { return m.addr == base && m.size == size; });
    if (r == ram_.end())
        return false;
    if (r->device == device)
        return true;
    if (uc_mem_unmap(uc_, base, size) != UC_ERR_OK)
        return false;
    if (!r->region) {
        regions_.push_back(std::make_unique<MmioRegion>(MmioRegion{this, base}));
        r->region = regions_.back().get();
    }
    const auto map = [&](bool as_device) {
        return as_device ? uc_mmio_map(uc_, base, size, MmioRead, r->region, MmioWrite, r->region)
                         : uc_mem_map_ptr(uc_, base, size, UC_PROT_ALL, r->host);
    };
    if (map(device) != UC_ERR_OK) {
        map(r->device);  // as it was
        return false;
    }
    r->device = device;
    if (!r->writable)
        protect(base, size, !device);
    forget_code(base, size);
    return true;
}

// The table's slots are left out of a range that covers them: the one holding the table is its
// memory, the other a device region of its own (so that the table can move there).
bool UnicornCpu::map_mmio(uint32_t base, uint32_t size) {
    const uint64_t end = static_cast<uint64_t>(base) + size;
    for (uint32_t slot : kTableSlots) {
        if (base >= slot + kTableSize || end <= slot)
            continue;
        bool ok = true;
        if (base < slot)
            ok = map_mmio(base, slot - base);
        if (slot != table_)
            ok = ok && map_region(slot, kTableSize, true);
        if (end > slot + kTableSize)
            ok = ok && map_mmio(slot + kTableSize, static_cast<uint32_t>(end - slot - kTableSize));
        return ok;
    }
    return map_region(base, size, false);
}

bool UnicornCpu::map_region(uint32_t base, uint32_t size, bool slot) {
    regions_.push_back(std::make_unique<MmioRegion>(MmioRegion{this, base, slot}));
    MmioRegion* region = regions_.back().get();
    return uc_mmio_map(uc_, base, size, MmioRead, region, MmioWrite, region) == UC_ERR_OK;
}

void UnicornCpu::watch_reads(uint32_t base, uint32_t size, bool on) {
    if (on == watching_)
        return;
    if (on) {
        uc_hook h;
        if (uc_hook_add(uc_, &h, UC_HOOK_MEM_READ, reinterpret_cast<void*>(WatchedReadHook), this,
                        base, static_cast<uint64_t>(base) + size - 1) != UC_ERR_OK)
            return;
        watch_hook_ = h;
    } else {
        uc_hook_del(uc_, watch_hook_);
    }
    watching_ = on;
    flush_pages();
}

bool UnicornCpu::in_ram(uint32_t addr, uint32_t size) const {
    for (const Ram& r : ram_)
        if (!r.device && addr >= r.addr &&
            static_cast<uint64_t>(addr) + size <= static_cast<uint64_t>(r.addr) + r.size)
            return true;
    return false;
}

void UnicornCpu::watch_stores(bool on) {
    if (on == watching_stores_)
        return;
    if (on) {
        uc_hook h;
        if (uc_hook_add(uc_, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(StoreHook), this, 1,
                        0) != UC_ERR_OK)
            return;
        store_hook_ = h;
    } else {
        uc_hook_del(uc_, store_hook_);
    }
    watching_stores_ = on;
}

void UnicornCpu::on_store(uint64_t addr, int size, int64_t value) {
    bus_.observed_store(static_cast<uint32_t>(addr), static_cast<unsigned>(size),
                        static_cast<uint32_t>(value));
}

void UnicornCpu::forget_code(uint32_t base, uint32_t size) {
    uc_ctl_remove_cache(uc_, static_cast<uint64_t>(base), static_cast<uint64_t>(base) + size);
    counts_.fill(BlockCount{});
}

uint32_t UnicornCpu::count_of(uint32_t addr, uint32_t size) {
    BlockCount& entry = counts_[(addr >> 1) & (counts_.size() - 1)];
    if (entry.addr != addr || entry.size != size) {
        const bool thumb = (read_reg(UC_ARM_REG_CPSR) & kThumbBit) != 0;
        entry = {addr, size, thumb ? size / 2 : size / 4};
    }
    return entry.count;
}

void UnicornCpu::on_block(uint64_t addr, uint32_t size) {
    const uint32_t a = static_cast<uint32_t>(addr);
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
    if (!stepping_)  // a step counts its one instruction itself
        instructions_ += block_count_;
}

// Stops before the instruction at `pc` of the current block: it and the rest of the block did
// not run.
void UnicornCpu::stop_before(uint32_t pc, StopReason reason) {
    reason_ = reason;
    if (!stepping_ && block_count_ && pc >= block_.addr && pc < block_.addr + block_.size) {
        const uint32_t insn_size = block_.size / block_count_;
        instructions_ -= (block_.addr + block_.size - pc) / insn_size;
    }
    uc_emu_stop(uc_);
}

void UnicornCpu::resume_at(uint32_t pc) {
    if (!last_was_step_ && block_count_ && pc >= block_.addr && pc < block_.addr + block_.size)
        instructions_ -= (block_.addr + block_.size - pc) / (block_.size / block_count_);
    set_reg(PC, pc);
}

// A run that starts on a breakpoint executes that instruction; a step ends on its own.
void UnicornCpu::on_trace(uint32_t addr) {
    ++traced_in_run_;
    if (!stepping_) {
        if (!breakpoints_.empty() && breakpoints_.count(addr) &&
            !(addr == start_pc_ && traced_in_run_ == 1))
            stop_before(addr, StopReason::Breakpoint);
        return;
    }
    if (traced_in_run_ == 1) {
        ++instructions_;
        return;
    }
    reason_ = StopReason::Step;
    uc_emu_stop(uc_);
}

// Traced code keeps the pc exact, and a stop inside a memory hook starts the instruction again:
// the access has not happened when the debugger looks.
void UnicornCpu::on_watch(bool write, uint64_t addr, int size) {
    const uint32_t a = static_cast<uint32_t>(addr);
    const uint32_t pc = read_reg(UC_ARM_REG_PC);
    if (pc == start_pc_ && traced_in_run_ <= 1)
        return;  // the instruction that hit last time, resumed
    for (const Watch& w : watches_) {
        const bool kind = w.kind == WatchKind::Access || (w.kind == WatchKind::Write) == write;
        const uint64_t end = static_cast<uint64_t>(a) + static_cast<uint32_t>(size);
        if (!kind || a >= static_cast<uint64_t>(w.addr) + w.len || end <= w.addr)
            continue;
        hit_ = {std::max(a, w.addr), write ? WatchKind::Write : WatchKind::Read};
        if (w.kind == WatchKind::Access)
            hit_.kind = WatchKind::Access;
        // The store lands before the instruction starts again: what it replaces is put back.
        if (write && in_ram(a, static_cast<uint32_t>(size)) && size <= 8) {
            undo_.addr = a;
            undo_.size = static_cast<uint32_t>(size);
            undo_.valid = uc_mem_read(uc_, a, undo_.bytes, undo_.size) == UC_ERR_OK;
        }
        stop_before(pc, StopReason::Watchpoint);
        return;
    }
}

bool UnicornCpu::add_breakpoint(uint32_t addr) {
    breakpoints_.insert(addr & ~1u);
    return true;
}

void UnicornCpu::remove_breakpoint(uint32_t addr) {
    breakpoints_.erase(addr & ~1u);
}

bool UnicornCpu::add_watchpoint(uint32_t addr, uint32_t len, WatchKind kind) {
    if (len == 0 || static_cast<uint64_t>(addr) + len > 0x100000000ull)
        return false;
    Watch w{addr, len, kind, {0, 0}};
    // The engine matches a hook by the access's first byte: a word access starting up to three
    // bytes before the range reaches into it too.
    const uint64_t first = addr >= 3 ? addr - 3 : 0;
    const uint64_t last = static_cast<uint64_t>(addr) + len - 1;
    int n = 0;
    if (kind != WatchKind::Read) {
        uc_hook h;
        if (uc_hook_add(uc_, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(WatchHook), this, first,
                        last) != UC_ERR_OK)
            return false;
        w.hooks[n++] = h;
    }
    if (kind != WatchKind::Write) {
        uc_hook h;
        if (uc_hook_add(uc_, &h, UC_HOOK_MEM_READ, reinterpret_cast<void*>(WatchHook), this, first,
                        last) != UC_ERR_OK) {
            if (n)
                uc_hook_del(uc_, w.hooks[0]);
            return false;
        }
        w.hooks[n++] = h;
    }
    watches_.push_back(w);
    flush_translations();
    return true;
}

void UnicornCpu::remove_watchpoint(uint32_t addr, uint32_t len, WatchKind kind) {
    for (auto it = watches_.begin(); it != watches_.end(); ++it) {
        if (it->addr != addr || it->len != len || it->kind != kind)
            continue;
        for (size_t h : it->hooks)
            if (h)
                uc_hook_del(uc_, h);
        watches_.erase(it);
        flush_translations();
        return;
    }
}

void UnicornCpu::set_tracing(bool on) {
    if (on == tracing_)
        return;
    if (on) {
        uc_hook h;
        if (uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(TraceHook), this, 1, 0) !=
            UC_ERR_OK)
            return;
        trace_hook_ = h;
    } else {
        uc_hook_del(uc_, trace_hook_);
    }
    tracing_ = on;
    flush_translations();
}

StopReason UnicornCpu::step() {
    stepping_ = true;
    last_was_step_ = true;
    set_tracing(true);
    const StopReason reason = execute();
    stepping_ = false;
    return reason == StopReason::Deadline ? StopReason::Step : reason;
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
    deadline_ = deadline;
    return execute();
}

StopReason UnicornCpu::execute() {
    if (!uc_)
        return StopReason::Error;
    reason_ = StopReason::Deadline;
    const uint32_t pc = read_reg(UC_ARM_REG_PC);
    start_pc_ = pc & ~1u;
    blocks_in_run_ = 0;
    traced_in_run_ = 0;
    const bool thumb = (read_reg(UC_ARM_REG_CPSR) & kThumbBit) != 0;
    const uc_err err = uc_emu_start(uc_, thumb ? (pc | 1) : pc, 0xffffffffu, 0, 0);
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
