// Units whose registers hold what was written: system configuration and non-cacheable areas,
// the memory controller, and the cache's internal memory.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "sim/register_table.h"

namespace sim {

// A unit whose whole register table is plain storage.
class StorageUnit : public Device {
   public:
    StorageUnit(const char* name, std::span<const Register<StorageUnit>> table)
        : name_(name), regs_(*this, table) {}
    StorageUnit(const StorageUnit&) = delete;
    StorageUnit& operator=(const StorageUnit&) = delete;
    std::string_view name() const override { return name_; }
    uint32_t read(uint32_t offset, unsigned) override { return regs_.read(offset); }
    // Reads change nothing.
    void repeat_reads(uint32_t, unsigned, uint64_t) override {}
    void write(uint32_t offset, unsigned, uint32_t value) override { regs_.write(offset, value); }
    void reset() { regs_.reset(); }
    uint32_t reg(uint32_t offset) const { return regs_.get(offset); }
    bool has(uint32_t offset) const { return regs_.row(offset) != nullptr; }

   private:
    const char* name_;
    RegisterFile<StorageUnit> regs_;
};

// SYSCFG, NCACHBE0, NCACHBE1 at 0x01c00000.
StorageUnit MakeSystemConfig();
// BWSCON .. MRSRB7 at 0x01c80000.
StorageUnit MakeMemoryController();

// The cache's tag, LRU and data memory at 0x10000000 (0x5000 bytes). Writing it changes no
// cached data in this model (the model has no cache); the writes are kept so they can be seen.
class CacheMemory : public Device {
   public:
    static constexpr uint32_t kSize = 0x5000;
    CacheMemory() : words_(kSize / 4, 0) {}
    std::string_view name() const override { return "cache-memory"; }
    uint32_t read(uint32_t offset, unsigned) override { return words_[(offset % kSize) / 4]; }
    // Reads change nothing.
    void repeat_reads(uint32_t, unsigned, uint64_t) override {}
    void write(uint32_t offset, unsigned, uint32_t value) override {
        words_[(offset % kSize) / 4] = value;
        ++writes_;
    }
    uint64_t writes() const { return writes_; }

   private:
    std::vector<uint32_t> words_;
    uint64_t writes_ = 0;
};

}  // namespace sim
