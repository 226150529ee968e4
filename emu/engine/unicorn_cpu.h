// The CPU engine on Unicorn 2 with the TI925T model, which behaves as ARMv4T like the board's
// ARM7TDMI. Instructions are counted in a block hook: a block's size divided by 4 in ARM state
// and by 2 in Thumb state, the state being cached per block address so that the processor
// status is read only for blocks not seen before.
//
// Read-only memory. The engine reports a store only from inside its memory hooks, where the pc
// is that of the block's start. So read-only memory is protected by the TI925T's own memory
// unit instead: a page table in the top 20 KB of the address space (which the guest cannot
// reach: accesses there abort) maps everything flat and the read-only range without write
// access. A store there is a precise data abort: the pc is the store's, the registers are as
// the store sees them, and nothing of it has happened. The board's processor has no memory
// unit, so its code never touches coprocessor 15 and cannot tell.
//
// Memory as device space (map_as_device): the range is unmapped and mapped again as an MMIO
// region of the bus, its sections given write access; back, the host memory is mapped again
// and read-only sections lose it. Each switch drops the range's translated code. The engine
// does not run code from MMIO: a fetch there ends the run with UC_ERR_FETCH_PROT (FetchFault)
// before the block's hook, so nothing of it ran.
//
// Debugging: while a breakpoint, a watchpoint or a step is active every instruction is traced
// (slower, and only then): traced code keeps the pc exact inside memory hooks, and a stop there
// is precise. (A code hook limited to one address would do for a breakpoint, but with one in
// place this engine mistimes the board: the monitor's console stops answering.)
#pragma once
#include <array>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "engine/cpu.h"

struct uc_struct;

namespace emu {

class UnicornCpu final : public Cpu {
   public:
    explicit UnicornCpu(CpuBus& bus);
    ~UnicornCpu() override;
    UnicornCpu(const UnicornCpu&) = delete;
    UnicornCpu& operator=(const UnicornCpu&) = delete;

    bool map_ram(uint32_t base, uint32_t size, uint8_t* host, bool writable) override;
    bool map_mmio(uint32_t base, uint32_t size) override;
    bool map_as_device(uint32_t base, uint32_t size, bool device) override;
    void watch_reads(uint32_t base, uint32_t size, bool on) override;
    void forget_code(uint32_t base, uint32_t size) override;
    void watch_stores(bool on) override;

    StopReason run(uint64_t deadline) override;
    uint64_t instructions() const override { return instructions_; }
    void add_instructions(uint64_t n) override { instructions_ += n; }
    Block block() const override { return block_; }
    void resume_at(uint32_t pc) override;
    void set_observer(insight::RunObserver* observer) override { observer_ = observer; }
    bool move_own_pages() override;

    StopReason step() override;
    bool add_breakpoint(uint32_t addr) override;
    void remove_breakpoint(uint32_t addr) override;
    bool add_watchpoint(uint32_t addr, uint32_t len, WatchKind kind) override;
    void remove_watchpoint(uint32_t addr, uint32_t len, WatchKind kind) override;
    WatchHit watch_hit() const override { return hit_; }
    bool has_debug_points() const override { return !breakpoints_.empty() || !watches_.empty(); }

    uint32_t reg(int n) const override;
    void set_reg(int n, uint32_t value) override;
    uint32_t cpsr() const override;
    void set_cpsr(uint32_t value) override;
    uint32_t spsr() const override;
    void set_spsr(uint32_t value) override;
    const char* error() const override { return error_.c_str(); }

    // Engine callbacks (public for the C hooks).
    struct MmioRegion {
        UnicornCpu* cpu;
        uint32_t base;
        bool slot = false;  // a slot of the page table's, while the table is in the other
    };
    void on_block(uint64_t addr, uint32_t size);
    void on_interrupt(uint32_t intno);
    void on_watched_read(uint64_t addr, int size);
    void on_store(uint64_t addr, int size, int64_t value);
    void on_trace(uint32_t addr);
    void on_watch(bool write, uint64_t addr, int size);
    CpuBus& bus() { return bus_; }

   private:
    struct BlockCount {
        uint32_t addr = 0xffffffff;
        uint32_t size = 0;
        uint32_t count = 0;
    };
    // Host memory given to map_ram, and whether it is answered by the bus for now.
    struct Ram {
        uint32_t addr = 0;
        uint32_t size = 0;
        uint8_t* host = nullptr;
        bool writable = true;
        bool device = false;
        MmioRegion* region = nullptr;
    };
    struct Watch {
        uint32_t addr;
        uint32_t len;
        WatchKind kind;
        size_t hooks[2];
    };
    uint32_t count_of(uint32_t addr, uint32_t size);
    StopReason execute();
    void stop_before(uint32_t pc, StopReason reason);
    void uncount_from(uint32_t pc);
    void set_tracing(bool on);
    bool map_page_table();
    void fill_last_megabyte();
    MmioRegion* slot_region(uint32_t slot);
    bool map_region(uint32_t base, uint32_t size, bool slot);
    void protect(uint32_t base, uint32_t size, bool read_only);
    void write_cp15(uint32_t crn, uint32_t value);
    void flush_translations();
    void flush_pages();
    bool in_ram(uint32_t addr, uint32_t size) const;
    uint32_t read_cp15(uint32_t crn) const;
    uint32_t read_reg(int uc_reg) const;
    void write_reg(int uc_reg, uint32_t value);

    CpuBus& bus_;
    uc_struct* uc_ = nullptr;
    uint64_t instructions_ = 0;
    uint64_t deadline_ = 0;
    StopReason reason_ = StopReason::Deadline;
    Block block_;
    uint32_t block_count_ = 0;
    // The current run: where it started, blocks entered and traced instructions seen.
    uint32_t start_pc_ = 0;
    uint64_t blocks_in_run_ = 0;
    uint64_t traced_in_run_ = 0;
    std::vector<uint32_t> page_table_;
    uint32_t table_ = 0;  // where the page table is
    uint64_t own_page_moves_ = 0;
    std::vector<Ram> ram_;
    struct Undo {
        bool valid = false;
        uint32_t addr = 0;
        uint32_t size = 0;
        uint8_t bytes[8] = {};
    } undo_;
    bool stepping_ = false;
    insight::RunObserver* observer_ = nullptr;
    bool last_was_step_ = false;
    bool tracing_ = false;
    size_t trace_hook_ = 0;
    std::set<uint32_t> breakpoints_;
    std::vector<Watch> watches_;
    WatchHit hit_;
    std::array<BlockCount, 4096> counts_{};
    std::vector<std::unique_ptr<MmioRegion>> regions_;
    size_t watch_hook_ = 0;
    bool watching_ = false;
    size_t store_hook_ = 0;
    bool watching_stores_ = false;
    std::string error_;
};

// The engine for Machine (a CpuFactory).
std::unique_ptr<Cpu> MakeUnicornCpu(CpuBus& bus);

}  // namespace emu
