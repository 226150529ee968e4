// The CPU engine on Unicorn 2 with the TI925T model, which behaves as ARMv4T like the board's
// ARM7TDMI. Instructions are counted in a block hook: a block's size divided by 4 in ARM state
// and by 2 in Thumb state, the state being cached per block address so that the processor
// status is read only for blocks not seen before.
#pragma once
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "emu/cpu.h"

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
    void watch_reads(uint32_t base, uint32_t size, bool on) override;
    void forget_code(uint32_t base, uint32_t size) override;
    void watch_stores(bool on) override;

    StopReason run(uint64_t deadline) override;
    uint64_t instructions() const override { return instructions_; }
    void uncount(uint64_t n) override { instructions_ -= n < instructions_ ? n : instructions_; }
    void add_instructions(uint64_t n) override { instructions_ += n; }
    Block block() const override { return block_; }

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
    };
    void on_block(uint64_t addr, uint32_t size);
    void on_interrupt(uint32_t intno);
    bool on_rom_store(uint64_t addr, int size, int64_t value);
    void on_watched_read(uint64_t addr, int size);
    void on_store(uint64_t addr, int size, int64_t value);
    CpuBus& bus() { return bus_; }

   private:
    struct BlockCount {
        uint32_t addr = 0xffffffff;
        uint32_t size = 0;
        uint32_t count = 0;
    };
    uint32_t count_of(uint32_t addr, uint32_t size);
    uint32_t read_reg(int uc_reg) const;
    void write_reg(int uc_reg, uint32_t value);

    CpuBus& bus_;
    uc_struct* uc_ = nullptr;
    uint64_t instructions_ = 0;
    uint64_t deadline_ = 0;
    StopReason reason_ = StopReason::Deadline;
    Block block_;
    std::array<BlockCount, 4096> counts_{};
    std::vector<std::unique_ptr<MmioRegion>> regions_;
    size_t watch_hook_ = 0;
    bool watching_ = false;
    size_t store_hook_ = 0;
    bool watching_stores_ = false;
    std::string error_;
};

}  // namespace emu
