// The engine's memory: RAM and device space mapped, the page table that makes read-only memory
// refuse stores precisely, the bank as device space, and the hooks that watch loads and stores.
#include "engine/unicorn_cpu.h"

#include <unicorn/unicorn.h>

#include <algorithm>

namespace emu {
namespace {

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

void WatchedReadHook(uc_engine*, uc_mem_type, uint64_t addr, int size, int64_t, void* user) {
    static_cast<UnicornCpu*>(user)->on_watched_read(addr, size);
}

void StoreHook(uc_engine*, uc_mem_type, uint64_t addr, int size, int64_t value, void* user) {
    static_cast<UnicornCpu*>(user)->on_store(addr, size, value);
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

}  // namespace emu
