/*
 * Turns register writes into the simulated clock's speed and a count of power-down requests. Bus
 * accesses go through the register table, where the PLL and clock-control entries name a handler
 * for the written value; reset derives the speed again from the restored PLL setting.
 */
#include "sim/clock_power.h"

namespace sim {
namespace {

constexpr uint32_t kPllCon = 0x00;
constexpr uint32_t kClkConIdle = 0x4;
constexpr uint32_t kClkConStop = 0x1;

}  // namespace

const Register<ClockPower> ClockPower::kRegisters[] = {
    {0x00, "PLLCON", 0x38080, 0xff3f3, 0, nullptr, &ClockPower::on_pll},
    {0x04, "CLKCON", 0x7ff8, 0x7fff, 0, nullptr, &ClockPower::on_clock_control},
    {0x08, "CLKSLOW", 0x9, 0x3f},
    {0x0c, "LOCKTIME", 0xfff, 0xfff},
};

ClockPower::ClockPower(Clock& clock) : clock_(clock), regs_(*this, kRegisters) {
    reset();
}

void ClockPower::reset() {
    regs_.reset();
    clock_.set_hz(PllOutputHz(regs_.get(kPllCon)));
}

// The default 0x38080 gives mdiv 56, pdiv 8 and sdiv 0, so 64 / 10 = 6.4 times the crystal. The
// 64-bit fields keep the product from overflowing.
uint32_t ClockPower::PllOutputHz(uint32_t pllcon) {
    const uint64_t mdiv = (pllcon >> 12) & 0xff;
    const uint64_t pdiv = (pllcon >> 4) & 0x3f;
    const uint64_t sdiv = pllcon & 0x3;
    return static_cast<uint32_t>(kCrystalHz * (mdiv + 8) / ((pdiv + 2) << sdiv));
}

void ClockPower::on_pll(uint32_t value) {
    clock_.set_hz(PllOutputHz(value));
}

void ClockPower::on_clock_control(uint32_t value) {
    if (value & (kClkConIdle | kClkConStop))
        ++power_downs_;
}

uint32_t ClockPower::read(uint32_t offset, unsigned) {
    return regs_.read(offset);
}

void ClockPower::write(uint32_t offset, unsigned, uint32_t value) {
    regs_.write(offset, value);
}

}  // namespace sim
