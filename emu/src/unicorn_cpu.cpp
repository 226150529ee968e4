/*
 * Runs ARM and Thumb code on the Unicorn engine and passes device accesses, stores to read-only
 * memory, and watched reads and stores to the CpuBus. The C callbacks get the UnicornCpu or one of
 * its MmioRegion entries as their user pointer and forward to it. While run() is inside the
 * engine, the block, interrupt and ROM store handlers leave a StopReason in reason_, which run()
 * then weighs against the engine's own error code. Instructions are counted a block at a time, on
 * entry to the block.
 */
#include "emu/unicorn_cpu.h"

#include <unicorn/unicorn.h>

namespace emu {
namespace {

// Indexed by ARM register number: 13 is SP, 14 is LR and 15 is PC. reg() and set_reg() mask the
// number with 15, so the index stays inside the table.
constexpr int kRegs[16] = {
    UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R4,  UC_ARM_REG_R5,
    UC_ARM_REG_R6,  UC_ARM_REG_R7, UC_ARM_REG_R8, UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
    UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC,
};

// Exception numbers the engine reports to the interrupt hook.
constexpr uint32_t kExcpUndefined = 1;
constexpr uint32_t kExcpSwi = 2;

void BlockHook(uc_engine*, uint64_t addr, uint32_t size, void* user) {
    static_cast<UnicornCpu*>(user)->on_block(addr, size);
}

void InterruptHook(uc_engine*, uint32_t intno, void* user) {
    static_cast<UnicornCpu*>(user)->on_interrupt(intno);
}

bool RomStoreHook(uc_engine*, uc_mem_type, uint64_t addr, int size, int64_t value, void* user) {
    return static_cast<UnicornCpu*>(user)->on_rom_store(addr, size, value);
}

void WatchedReadHook(uc_engine*, uc_mem_type, uint64_t addr, int size, int64_t, void* user) {
    static_cast<UnicornCpu*>(user)->on_watched_read(addr, size);
}

void StoreHook(uc_engine*, uc_mem_type, uint64_t addr, int size, int64_t value, void* user) {
    static_cast<UnicornCpu*>(user)->on_store(addr, size, value);
}

// The engine passes an offset into the mapped region, while the bus expects a full address: offset
// 0x10 in a region at 0x4000 becomes 0x4010.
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

UnicornCpu::UnicornCpu(CpuBus& bus) : bus_(bus) {
    uc_err err = uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_);
    if (err == UC_ERR_OK)
        err = uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_TI925T);
    if (err != UC_ERR_OK) {
        error_ = uc_strerror(err);
        return;
    }
    uc_hook h;
    // A hook range whose begin (1) is above its end (0) means every address to the engine.
    uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(BlockHook), this, 1, 0);
    uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(InterruptHook), this, 1, 0);
}

UnicornCpu::~UnicornCpu() {
    if (uc_)
        uc_close(uc_);
}

// The engine works directly on `host`, without a copy, so that memory must stay valid and in place
// for as long as it is mapped. Read-only memory can still be executed; a store to it reaches
// on_rom_store() through the hook added below.
bool UnicornCpu::map_ram(uint32_t base, uint32_t size, uint8_t* host, bool writable) {
    const uint32_t perms = writable ? UC_PROT_ALL : (UC_PROT_READ | UC_PROT_EXEC);
    if (uc_mem_map_ptr(uc_, base, size, perms, host) != UC_ERR_OK)
        return false;
    if (!writable) {
        uc_hook h;
        uc_hook_add(uc_, &h, UC_HOOK_MEM_WRITE_PROT, reinterpret_cast<void*>(RomStoreHook), this,
                    base, static_cast<uint64_t>(base) + size - 1);
    }
    return true;
}

bool UnicornCpu::map_mmio(uint32_t base, uint32_t size) {
    // Each region is allocated on its own because the engine keeps the raw pointer: growth of
    // regions_ moves the owning pointers but not the regions.
    regions_.push_back(std::make_unique<MmioRegion>(MmioRegion{this, base}));
    MmioRegion* region = regions_.back().get();
    return uc_mmio_map(uc_, base, size, MmioRead, region, MmioWrite, region) == UC_ERR_OK;
}

void UnicornCpu::watch_reads(uint32_t base, uint32_t size, bool on) {
    // A call that doesn't change the state does nothing, even with another range: to move the
    // watch, switch it off first.
    if (on == watching_)
        return;
    if (on) {
        uc_hook h;
        if (uc_hook_add(uc_, &h, UC_HOOK_MEM_READ, reinterpret_cast<void*>(WatchedReadHook), this,
                        base, static_cast<uint64_t>(base) + size - 1) != UC_ERR_OK)
            return;
        // The handle is needed to remove the hook later. When adding fails, the return above
        // leaves watching_ false, so the next call tries again.
        watch_hook_ = h;
    } else {
        uc_hook_del(uc_, watch_hook_);
    }
    watching_ = on;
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

// Must follow a change of code behind the engine's back, or blocks translated from the old bytes
// could still run. The end is exclusive and computed in 64 bits, so a range reaching the top of
// the address space doesn't wrap to 0. The counts go too, since they were derived from the old
// code.
void UnicornCpu::forget_code(uint32_t base, uint32_t size) {
    uc_ctl_remove_cache(uc_, static_cast<uint64_t>(base), static_cast<uint64_t>(base) + size);
    counts_.fill(BlockCount{});
}

uint32_t UnicornCpu::count_of(uint32_t addr, uint32_t size) {
    // A direct-mapped cache: bit 0 of the address carries nothing, and the mask works as a modulo
    // only while the number of entries is a power of two. Blocks that share a slot replace each
    // other, which costs a new computation but never gives a wrong match, as address and size are
    // both compared.
    BlockCount& entry = counts_[(addr >> 1) & (counts_.size() - 1)];
    if (entry.addr != addr || entry.size != size) {
        const bool thumb = (read_reg(UC_ARM_REG_CPSR) & kThumbBit) != 0;
        // A block of 12 bytes counts as 6 instructions in Thumb state and as 3 in ARM state.
        entry = {addr, size, thumb ? size / 2 : size / 4};
    }
    return entry.count;
}

void UnicornCpu::on_block(uint64_t addr, uint32_t size) {
    const uint32_t a = static_cast<uint32_t>(addr);
    // Tested before the block is counted, so a count can pass the deadline by part of a block:
    // with a deadline of 100 and 96 counted, a block of 10 still runs and makes it 106, and the
    // next block stops the run. The refused block isn't counted here; a later run() counts it on
    // entering it.
    if (instructions_ >= deadline_) {
        reason_ = StopReason::Deadline;
        uc_emu_stop(uc_);
        return;
    }
    if (bus_.wants_stop(a)) {
        reason_ = StopReason::Requested;
        uc_emu_stop(uc_);
        return;
    }
    instructions_ += count_of(a, size);
    block_ = {a, size};
}

void UnicornCpu::on_interrupt(uint32_t intno) {
    reason_ = intno == kExcpSwi         ? StopReason::SoftwareInterrupt
              : intno == kExcpUndefined ? StopReason::Undefined
                                        : StopReason::Error;
    if (reason_ == StopReason::Error)
        error_ = "unexpected exception " + std::to_string(intno);
    uc_emu_stop(uc_);
}

// The bus gets the store first. Returning false then makes the engine give up with
// UC_ERR_WRITE_PROT, which run() recognises by the reason set here.
bool UnicornCpu::on_rom_store(uint64_t addr, int size, int64_t value) {
    bus_.store_to_rom(static_cast<uint32_t>(addr), static_cast<unsigned>(size),
                      static_cast<uint32_t>(value));
    reason_ = StopReason::RomStore;
    return false;
}

void UnicornCpu::on_watched_read(uint64_t addr, int size) {
    bus_.watched_read(static_cast<uint32_t>(addr), static_cast<unsigned>(size));
}

// `deadline` is a total to compare with instructions_, which isn't reset here, and not a number of
// instructions for this call.
StopReason UnicornCpu::run(uint64_t deadline) {
    if (!uc_)
        return StopReason::Error;
    deadline_ = deadline;
    // A default from which the hooks depart; it also clears the reason left by the previous run.
    reason_ = StopReason::Deadline;
    const uint32_t pc = read_reg(UC_ARM_REG_PC);
    const bool thumb = (read_reg(UC_ARM_REG_CPSR) & kThumbBit) != 0;
    // Bit 0 of the start address selects Thumb state, so it is rebuilt from the status register on
    // each run. The two zeros set no time limit and no instruction limit: stopping is left to the
    // hooks and to engine errors.
    const uc_err err = uc_emu_start(uc_, thumb ? (pc | 1) : pc, 0xffffffffu, 0, 0);
    switch (err) {
        case UC_ERR_OK:
            return reason_;
        case UC_ERR_INSN_INVALID:
            return StopReason::Undefined;
        case UC_ERR_WRITE_PROT:
            // Only a write fault that on_rom_store() has handled is an ordinary stop; another one
            // is reported as an error.
            if (reason_ == StopReason::RomStore)
                return reason_;
            break;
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
