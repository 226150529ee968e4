// A memory-mapped unit of the board, addressed by offset from its base.
#pragma once
#include <cstdint>
#include <string_view>

namespace sim {

class Device {
   public:
    virtual ~Device() = default;
    virtual std::string_view name() const = 0;
    // `width` is 1, 2 or 4 bytes; `offset` is relative to the unit's base.
    virtual uint32_t read(uint32_t offset, unsigned width) = 0;
    virtual void write(uint32_t offset, unsigned width, uint32_t value) = 0;
};

// One row of a unit's register table.
struct RegisterInfo {
    uint32_t offset;
    const char* name;
    uint32_t reset;
};

}  // namespace sim
