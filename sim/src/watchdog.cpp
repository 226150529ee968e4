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

const Register<Watchdog> Watchdog::kRegisters[] = {
    {0x0, "WTCON", 0x8021, 0xff3d, 0, nullptr, &Watchdog::on_control},
    {0x4, "WTDAT", 0x8000, 0xffff},
    {0x8, "WTCNT", 0x8000, 0xffff, 0, &Watchdog::counter, &Watchdog::on_count},
};

Watchdog::Watchdog(const Clock& clock, InterruptController& interrupts)
    : clock_(clock), interrupts_(interrupts), regs_(*this, kRegisters) {
    reset();
}

void Watchdog::reset() {
    regs_.reset();
    // This copy lets counter() go on using the old control word while the register already holds
    // the new one.
    wtcon_ = regs_.get(kWtCon);
    restart_from(0x8000);
    reset_requested_ = false;
    interrupt_pending_ = false;
}

// The reset value 0x8021 has prescaler 128 and divider 16, so one tick is (128 + 1) * 16 = 2064
// cycles.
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
    return next_request_ps(InterruptController::kSourceMask);
}

uint64_t Watchdog::next_read_change_ps(uint32_t offset) const {
    if (offset != kWtCnt || !(wtcon_ & kEnable))
        return next_event_ps();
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
    // Reached 0: raise the outputs, reload from WTDAT and go on counting from the last reload.
    if (wtcon_ & kResetEnable)
        reset_requested_ = true;
    if (wtcon_ & kInterruptEnable) {
        interrupt_pending_ = true;
        interrupts_.raise(kIrqWdt);
    }
    // A WTDAT of 0 stands for the full 65536 ticks, which also keeps the division below from
    // dividing by zero.
    const uint64_t period = regs_.get(kWtDat) ? regs_.get(kWtDat) : 0x10000;
    const uint64_t reloads = (ticks - count_at_start_) / period;
    // Example: from count 10 with period 100, 250 ticks make (250 - 10) / 100 = 2 further reloads.
    // The start moves on by 210 ticks, 40 ticks lie in the current period, and the count is 60.
    start_cycles_ += (count_at_start_ + reloads * period) * cycles_per_tick();
    count_at_start_ = static_cast<uint32_t>(period);
    const uint64_t into_period = (clock_.cycles() - start_cycles_) / cycles_per_tick();
    return static_cast<uint32_t>(period - into_period) & 0xffff;
}

uint64_t Watchdog::next_request_ps(uint32_t sources) const {
    const bool interrupt = (wtcon_ & kInterruptEnable) && ((sources >> kIrqWdt) & 1);
    if (!(wtcon_ & kEnable) || !(interrupt || (wtcon_ & kResetEnable)))
        return kNoEvent;
    const uint64_t elapsed = clock_.cycles() - start_cycles_;
    const uint64_t period = regs_.get(kWtDat) ? regs_.get(kWtDat) : 0x10000;
    uint64_t ticks = count_at_start_;
    const uint64_t done = elapsed / cycles_per_tick();
    // Zero has passed but counter() has not run yet, so find the next one. From count 10 with
    // period 100 and 250 ticks done, that is 10 + 3 * 100 = 310.
    if (done >= ticks)
        ticks += ((done - ticks) / period + 1) * period;
    const uint64_t left = ticks * cycles_per_tick() - elapsed;
    return clock_.now_ps() + clock_.cycles_to_ps(left) + 1;
}

// A new control word applies from the count reached so far.
void Watchdog::on_control(uint32_t) {
    // Must come before wtcon_ changes, since the cycles so far ran at the old tick length.
    const uint32_t now_count = counter();
    wtcon_ = regs_.get(kWtCon);
    restart_from(now_count);
}

uint32_t Watchdog::read(uint32_t offset, unsigned) {
    return regs_.read(offset);
}

void Watchdog::write(uint32_t offset, unsigned, uint32_t value) {
    regs_.write(offset, value);
}

}  // namespace sim
