#include "sim/watchdog.h"

namespace sim {
namespace {

// offset 0x0 WTCON (reset 0x8021: running, reset output on), 0x4 WTDAT (0x8000), 0x8 WTCNT (0x8000)
constexpr uint32_t kWtCon = 0x0;
constexpr uint32_t kWtDat = 0x4;
constexpr uint32_t kWtCnt = 0x8;
constexpr uint32_t kEnable = 0x20;
constexpr uint32_t kInterruptEnable = 0x4;
constexpr uint32_t kResetEnable = 0x1;

}  // namespace

void Watchdog::reset() {
    wtcon_ = 0x8021;
    wtdat_ = 0x8000;
    restart_from(0x8000);
    reset_requested_ = false;
    interrupt_pending_ = false;
}

uint64_t Watchdog::cycles_per_tick() const {
    const uint64_t prescaler = (wtcon_ >> 8) & 0xff;
    const uint64_t divider = 16ull << ((wtcon_ >> 3) & 3);
    return (prescaler + 1) * divider;
}

void Watchdog::restart_from(uint32_t count) {
    count_at_start_ = count & 0xffff;
    start_cycles_ = clock_.cycles();
}

uint64_t Watchdog::next_event_ps() const {
    if (!(wtcon_ & kEnable))
        return kNoEvent;
    const uint64_t tick = cycles_per_tick();
    const uint64_t ticks = (clock_.cycles() - start_cycles_) / tick;
    return clock_.ps_at_cycle(start_cycles_ + (ticks + 1) * tick);
}

uint32_t Watchdog::counter() {
    if (!(wtcon_ & kEnable))
        return count_at_start_;
    const uint64_t ticks = (clock_.cycles() - start_cycles_) / cycles_per_tick();
    if (ticks < count_at_start_)
        return static_cast<uint32_t>(count_at_start_ - ticks);
    // Reached 0: raise the outputs, reload from WTDAT and go on counting.
    if (wtcon_ & kResetEnable)
        reset_requested_ = true;
    if (wtcon_ & kInterruptEnable)
        interrupt_pending_ = true;
    const uint64_t period = wtdat_ ? wtdat_ : 0x10000;
    const uint64_t into_period = (ticks - count_at_start_) % period;
    return static_cast<uint32_t>(period - into_period) & 0xffff;
}

uint32_t Watchdog::read(uint32_t offset, unsigned) {
    switch (offset) {
        case kWtCon:
            return wtcon_;
        case kWtDat:
            return wtdat_;
        case kWtCnt:
            return counter();
        default:
            return 0;
    }
}

void Watchdog::write(uint32_t offset, unsigned, uint32_t value) {
    switch (offset) {
        case kWtCon: {
            const uint32_t now_count = counter();
            wtcon_ = value & 0xffff;
            restart_from(now_count);
            break;
        }
        case kWtDat:
            wtdat_ = value & 0xffff;
            break;
        case kWtCnt:
            restart_from(value);
            break;
        default:
            break;
    }
}

}  // namespace sim
