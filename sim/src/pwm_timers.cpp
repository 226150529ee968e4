/*
 * Simulates a set of down-counting timers without ticking them. Each running timer holds a count
 * that was valid at cycle base, and its present value, underflows and next event are computed from
 * the clock on demand. advance settles underflows that have passed and raises their interrupts. It
 * has to run before a register changes, so write calls sync first; rebase and apply_control then
 * move base to the present, so new settings affect only the time to come.
 */
#include "sim/pwm_timers.h"

#include <limits>

namespace sim {
namespace {

constexpr uint32_t kTcfg0 = 0x00;
constexpr uint32_t kTcfg1 = 0x04;
constexpr uint32_t kTcon = 0x08;

// TCON bits of each timer: start, manual update, auto-reload.
constexpr unsigned kStartBit[PwmTimers::kTimers] = {0, 8, 12, 16, 20, 24};
// Not at a fixed distance from the start bit: three above it for timers 0 to 4, two for timer 5.
constexpr unsigned kReloadBit[PwmTimers::kTimers] = {3, 11, 15, 19, 23, 26};
// Count buffer, compare buffer (0: none) and observation register of each timer.
constexpr uint32_t kCountBuffer[PwmTimers::kTimers] = {0x0c, 0x18, 0x24, 0x30, 0x3c, 0x48};
constexpr uint32_t kCompareBuffer[PwmTimers::kTimers] = {0x10, 0x1c, 0x28, 0x34, 0x40, 0};
constexpr uint32_t kCountObservation[PwmTimers::kTimers] = {0x14, 0x20, 0x2c, 0x38, 0x44, 0x4c};

unsigned Source(int timer) {
    // Source numbers run downwards: timer 2 is kIrqTimer0 - 2.
    return kIrqTimer0 - static_cast<unsigned>(timer);
}

}  // namespace

const Register<PwmTimers> PwmTimers::kRegisters[] = {
    {0x00, "TCFG0", 0, 0xffffffff, 0, nullptr, &PwmTimers::on_config},
    {0x04, "TCFG1", 0, 0x0fffffff, 0, nullptr, &PwmTimers::on_config},
    {0x08, "TCON", 0, 0x07ffff1f, 0, nullptr, &PwmTimers::on_control},
    {0x0c, "TCNTB0", 0, 0xffff},
    {0x10, "TCMPB0", 0, 0xffff},
    {0x14, "TCNTO0", 0, 0, 0, &PwmTimers::read_count0},
    {0x18, "TCNTB1", 0, 0xffff},
    {0x1c, "TCMPB1", 0, 0xffff},
    {0x20, "TCNTO1", 0, 0, 0, &PwmTimers::read_count1},
    {0x24, "TCNTB2", 0, 0xffff},
    {0x28, "TCMPB2", 0, 0xffff},
    {0x2c, "TCNTO2", 0, 0, 0, &PwmTimers::read_count2},
    {0x30, "TCNTB3", 0, 0xffff},
    {0x34, "TCMPB3", 0, 0xffff},
    {0x38, "TCNTO3", 0, 0, 0, &PwmTimers::read_count3},
    {0x3c, "TCNTB4", 0, 0xffff},
    {0x40, "TCMPB4", 0, 0xffff},
    {0x44, "TCNTO4", 0, 0, 0, &PwmTimers::read_count4},
    {0x48, "TCNTB5", 0, 0xffff},
    {0x4c, "TCNTO5", 0, 0, 0, &PwmTimers::read_count5},
};

PwmTimers::PwmTimers(const Clock& clock, InterruptController& interrupts)
    : clock_(clock), interrupts_(interrupts), regs_(*this, kRegisters) {}

void PwmTimers::reset() {
    regs_.reset();
    timers_ = {};
}

uint64_t PwmTimers::cycles_per_tick(int timer) const {
    // Timers share prescalers in pairs: 0 and 1 use the lowest byte, 2 and 3 the next, 4 and 5 the
    // third.
    const uint32_t prescaler = (regs_.get(kTcfg0) >> (8 * (timer / 2))) & 0xff;
    const uint32_t mux = (regs_.get(kTcfg1) >> (4 * timer)) & 0xf;
    if (mux >= 4 && timer >= 4)
        return 0;  // TCLK / EXTCLK: not wired
    // Mux values 0 to 3 divide by 2, 4, 8 and 16. With prescaler 24 and mux 1, a tick is 25 * 4 =
    // 100 cycles.
    const uint64_t divider = mux >= 4 ? 32 : 2u << mux;
    return (prescaler + 1) * divider;
}

void PwmTimers::advance(int n, uint64_t now) {
    Timer& t = timers_[n];
    // The value 0 also lasts a full tick: a count of 3 at 100 cycles per tick underflows at base +
    // 400.
    if (!t.running || (now - t.base) / t.per_tick <= t.count)
        return;
    // The counter passed 0 at `at`; with auto-reload it starts again from the buffer.
    const uint64_t at = t.base + (t.count + 1) * t.per_tick;
    ++t.underflows;
    interrupts_.raise(Source(n));
    if (!((regs_.get(kTcon) >> kReloadBit[n]) & 1)) {
        t.running = false;
        t.count = 0;
        t.base = at;
        return;
    }
    const uint64_t period = (regs_.get(kCountBuffer[n]) + 1ull) * t.per_tick;
    // Skips whole periods in one step. With a period of 1000 and 2250 cycles since `at`, more is 2
    // and base ends up 250 cycles ago. The interrupt is raised once for all of them.
    const uint64_t more = (now - at) / period;
    t.underflows += more;
    t.base = at + more * period;
    t.count = regs_.get(kCountBuffer[n]);
}

void PwmTimers::sync() {
    const uint64_t now = clock_.cycles();
    for (int n = 0; n < kTimers; ++n) advance(n, now);
}

uint32_t PwmTimers::count(int n) {
    const uint64_t now = clock_.cycles();
    advance(n, now);
    const Timer& t = timers_[n];
    if (!t.running)
        return t.count;
    // Cannot wrap, because advance has just run for the same `now` and left no more elapsed ticks
    // than count.
    return t.count - static_cast<uint32_t>((now - t.base) / t.per_tick);
}

uint64_t PwmTimers::next_request_ps(uint32_t sources) const {
    // A source that is already pending would bring no new request, so its timer is left out.
    sources &= ~interrupts_.pending();
    uint64_t next = kNoEvent;
    const uint64_t now = clock_.cycles();
    for (int n = 0; n < kTimers; ++n) {
        const Timer& t = timers_[n];
        if (!t.running || !((sources >> Source(n)) & 1))
            continue;
        const uint64_t due = t.base + (t.count + 1) * t.per_tick;
        const uint64_t left = due > now ? due - now : 0;
        // Rounds up so the event is not reported before its cycle is reached. The product needs
        // 128 bits, as it passes 64 bits beyond about 18 million cycles.
        const unsigned __int128 ps =
            (static_cast<unsigned __int128>(left) * kPsPerSecond + clock_.hz() - 1) / clock_.hz();
        next = std::min<uint64_t>(next, clock_.now_ps() + static_cast<uint64_t>(ps));
    }
    return next;
}

uint64_t PwmTimers::next_event_ps() const {
    return next_request_ps(InterruptController::kSourceMask);
}

uint64_t PwmTimers::next_read_change_ps(uint32_t offset) const {
    uint64_t next = next_event_ps();
    for (int n = 0; n < kTimers; ++n) {
        const Timer& t = timers_[n];
        if (offset != kCountObservation[n] || !t.running)
            continue;
        // Finds the next tick boundary: 250 cycles after base at 100 per tick gives 3, so the
        // value changes at base + 300.
        const uint64_t steps = (clock_.cycles() - t.base) / t.per_tick + 1;
        next = std::min(next, clock_.ps_at_cycle(t.base + steps * t.per_tick));
    }
    return next;
}

// A new prescaler or divider applies from now on.
void PwmTimers::rebase() {
    const uint64_t now = clock_.cycles();
    for (int n = 0; n < kTimers; ++n) {
        Timer& t = timers_[n];
        const uint64_t per_tick = cycles_per_tick(n);
        if (t.running && per_tick == 0)
            t.running = false;
        if (t.running && per_tick != t.per_tick) {
            t.count -= static_cast<uint32_t>((now - t.base) / t.per_tick);
            t.base = now;
        }
        // A timer without a clock keeps its last per_tick, so a zero never becomes a divisor.
        if (per_tick)
            t.per_tick = per_tick;
    }
}

void PwmTimers::apply_control() {
    const uint32_t tcon = regs_.get(kTcon);
    const uint64_t now = clock_.cycles();
    for (int n = 0; n < kTimers; ++n) {
        Timer& t = timers_[n];
        const bool start = (tcon >> kStartBit[n]) & 1;
        const bool update = (tcon >> (kStartBit[n] + 1)) & 1;
        if (t.running) {
            t.count -= static_cast<uint32_t>((now - t.base) / t.per_tick);
            t.base = now;
        }
        // Update wins over start: it loads the buffers and stops the timer even with both bits
        // set. held then lets the next write without update start it.
        if (update) {
            t.count = regs_.get(kCountBuffer[n]);
            t.compare = kCompareBuffer[n] ? regs_.get(kCompareBuffer[n]) : 0;
            t.running = false;
        } else if (start && !t.running && (t.started != start || t.held)) {
            // Reached when start rises or update has just been released. A one-shot timer that ran
            // out is not restarted by writing TCON with start still set.
            const uint64_t per_tick = cycles_per_tick(n);
            t.running = per_tick != 0;
            t.per_tick = per_tick ? per_tick : t.per_tick;
            t.base = now;
        } else if (!start) {
            t.running = false;
        }
        t.held = update;
        t.started = start;
    }
}

uint32_t PwmTimers::read(uint32_t offset, unsigned) {
    return regs_.read(offset);
}

void PwmTimers::write(uint32_t offset, unsigned, uint32_t value) {
    // Past underflows must be settled under the old values, or a new count buffer or reload bit
    // would apply to them too.
    sync();
    regs_.write(offset, value);
}

}  // namespace sim
