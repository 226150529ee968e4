// A unit's registers as one declared table: name, offset, reset value, which bits a write
// stores and which a written 1 clears, and the unit's read and write actions. The file holds
// the stored values and routes accesses; whatever the table does not declare is reported to
// the board's log of unmodelled accesses, never silently taken.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "sim/device.h"

namespace sim {

template <class Unit>
struct Register {
    uint32_t offset;
    const char* name;
    uint32_t reset = 0;
    uint32_t writable = 0;     // bits a write stores (the register's width lies in here)
    uint32_t write_clear = 0;  // bits a written 1 clears
    // The value a read returns; null: the stored value.
    uint32_t (Unit::*on_read)() = nullptr;
    // Called after the store with the value written; null: the store is all.
    void (Unit::*on_write)(uint32_t value) = nullptr;
    bool write_only = false;  // reads return 0 (and are reported)
};

template <class Unit>
class RegisterFile {
   public:
    using Row = Register<Unit>;

    RegisterFile(Unit& unit, std::span<const Row> rows) : unit_(unit), rows_(rows) {
        for (size_t i = 0; i < rows_.size(); ++i) {
            const uint32_t slot = rows_[i].offset / 4;
            if (slot >= index_.size())
                index_.resize(slot + 1, -1);
            index_[slot] = static_cast<int>(i);
        }
        values_.resize(rows_.size());
        reset();
    }

    void reset() {
        for (size_t i = 0; i < rows_.size(); ++i) values_[i] = rows_[i].reset;
    }

    // The row at `offset`, null when the table has none there.
    const Row* row(uint32_t offset) const {
        const int i = lookup(offset);
        return i < 0 ? nullptr : &rows_[i];
    }
    // Stored values for the unit's own use (no checks, no actions).
    uint32_t get(uint32_t offset) const {
        const int i = lookup(offset);
        return i < 0 ? 0 : values_[i];
    }
    uint32_t& at(uint32_t offset) { return values_[lookup(offset)]; }

    uint32_t read(uint32_t offset) {
        const int i = lookup(offset);
        if (i < 0) {
            unit_.report(offset, nullptr, Unimp::kRead, 0);
            return 0;
        }
        const Row& r = rows_[i];
        if (r.write_only) {
            unit_.report(offset, r.name, Unimp::kWriteOnlyRead, 0);
            return 0;
        }
        return r.on_read ? (unit_.*r.on_read)() : values_[i];
    }

    void write(uint32_t offset, uint32_t value) {
        const int i = lookup(offset);
        if (i < 0) {
            unit_.report(offset, nullptr, Unimp::kWrite, value);
            return;
        }
        const Row& r = rows_[i];
        uint32_t& stored = values_[i];
        // A read-only bit written with something other than what it holds (writing back a
        // value just read is fine).
        const uint32_t fixed = ~(r.writable | r.write_clear);
        if ((value ^ stored) & fixed || (fixed == ~0u && !r.on_write))
            unit_.report(offset, r.name, Unimp::kReadOnlyWrite, value);
        stored = (stored & ~r.writable) | (value & r.writable);
        stored &= ~(value & r.write_clear);
        if (r.on_write)
            (unit_.*r.on_write)(value);
    }

   private:
    int lookup(uint32_t offset) const {
        if (offset % 4 || offset / 4 >= index_.size())
            return -1;
        return index_[offset / 4];
    }

    Unit& unit_;
    std::span<const Row> rows_;
    std::vector<int> index_;
    std::vector<uint32_t> values_;
};

}  // namespace sim
