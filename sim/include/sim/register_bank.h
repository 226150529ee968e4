// Storage for a unit whose registers (or some of them) simply hold what was written.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "sim/device.h"

namespace sim {

class RegisterBank {
   public:
    explicit RegisterBank(std::span<const RegisterInfo> table) : table_(table) {
        values_.resize(table.size());
        reset();
    }

    void reset() {
        for (size_t i = 0; i < table_.size(); ++i) values_[i] = table_[i].reset;
    }

    // Null for an offset that is not in the table.
    uint32_t* find(uint32_t offset) {
        for (size_t i = 0; i < table_.size(); ++i)
            if (table_[i].offset == offset)
                return &values_[i];
        return nullptr;
    }

    uint32_t get(uint32_t offset) const {
        for (size_t i = 0; i < table_.size(); ++i)
            if (table_[i].offset == offset)
                return values_[i];
        return 0;
    }

    void set(uint32_t offset, uint32_t value) {
        if (uint32_t* p = find(offset))
            *p = value;
    }

   private:
    std::span<const RegisterInfo> table_;
    std::vector<uint32_t> values_;
};

}  // namespace sim
