// A memory-mapped unit of the board, addressed by offset from its base.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sim/clock.h"
#include "sim/unimp_log.h"

namespace sim {

// A register value as the bytes of a run (see Device::read_run): `width` bytes, lowest first.
inline void PutRunValue(uint8_t* out, unsigned width, uint32_t v) {
    for (unsigned b = 0; b < width; ++b) out[b] = static_cast<uint8_t>(v >> (8 * b));
}
inline uint32_t RunValue(const uint8_t* in, unsigned width) {
    uint32_t v = 0;
    for (unsigned b = 0; b < width; ++b) v |= static_cast<uint32_t>(in[b]) << (8 * b);
    return v;
}

class Device {
   public:
    virtual ~Device() = default;
    virtual std::string_view name() const = 0;
    // `width` is 1, 2 or 4 bytes; `offset` is relative to the unit's base.
    virtual uint32_t read(uint32_t offset, unsigned width) = 0;
    virtual void write(uint32_t offset, unsigned width, uint32_t value) = 0;

    // The earliest guest time from which the unit may look different without being accessed
    // (a register reading otherwise, a request or an interrupt raised, a byte or a frame
    // arriving), or kNoEvent. A time already passed means "now". Waiting loops are skipped up
    // to the earliest of these, so a unit that changes by itself must say when.
    virtual uint64_t next_event_ps() const { return kNoEvent; }
    // The earliest guest time from which a read of the register at `offset` may return another
    // value by itself. A counter register steps far more often than its unit has events (a
    // timer's count, say): a loop that reads it sees every step, one that does not sees none.
    virtual uint64_t next_read_change_ps(uint32_t /*offset*/) const { return next_event_ps(); }
    // `times` more reads of a register that keeps returning what its last read returned (a
    // waiting loop polls it): what those reads would have changed. The default reads it.
    virtual void repeat_reads(uint32_t offset, unsigned width, uint64_t times) {
        for (uint64_t i = 0; i < times; ++i) read(offset, width);
    }
    // `count` reads in a row of one register (a data port), their values stored from `out`,
    // `width` bytes each, lowest byte first: what the reads return and change, at once. The
    // default reads it.
    virtual void read_run(uint32_t offset, unsigned width, uint8_t* out, size_t count) {
        for (size_t i = 0; i < count; ++i, out += width)
            PutRunValue(out, width, read(offset, width));
    }
    // `count` writes in a row to one register (a data port) of the values stored from `in`, as
    // read_run lays them out. The default writes it.
    virtual void write_run(uint32_t offset, unsigned width, const uint8_t* in, size_t count) {
        for (size_t i = 0; i < count; ++i, in += width) write(offset, width, RunValue(in, width));
    }
    // A status register: until next_event_ps its reads return what they returned before (or the
    // same two values in turn) and change nothing repeat_reads does not account for, so that a
    // loop polling it may skip ahead. Not a data port, nor a counter. The default: none.
    virtual bool steady_reads(uint32_t /*offset*/, unsigned /*width*/) const { return false; }

    // The board's log of unmodelled accesses, and where the unit sits on the bus.
    void attach_log(UnimpLog* log, uint32_t base) {
        log_ = log;
        base_ = base;
    }
    void report(uint32_t offset, const char* reg, Unimp kind, uint32_t value) const {
        if (log_)
            log_->note(name(), reg, base_ + offset, kind, value);
    }

   private:
    UnimpLog* log_ = nullptr;
    uint32_t base_ = 0;
};

}  // namespace sim
