#include "sim/clock_power.h"

#include <array>

namespace sim {
namespace {

constexpr std::array<RegisterInfo, 4> kRegisters{{
    {0x00, "PLLCON", 0x38080},
    {0x04, "CLKCON", 0x7ff8},
    {0x08, "CLKSLOW", 0x9},
    {0x0c, "LOCKTIME", 0xfff},
}};

constexpr uint32_t kPllCon = 0x00;
constexpr uint32_t kClkCon = 0x04;
constexpr uint32_t kClkConIdle = 0x4;
constexpr uint32_t kClkConStop = 0x1;

}  // namespace

ClockPower::ClockPower(Clock& clock) : clock_(clock), regs_(kRegisters) {
    reset();
}

void ClockPower::reset() {
    regs_.reset();
    clock_.set_hz(PllOutputHz(regs_.get(kPllCon)));
}

uint32_t ClockPower::PllOutputHz(uint32_t pllcon) {
    const uint64_t mdiv = (pllcon >> 12) & 0xff;
    const uint64_t pdiv = (pllcon >> 4) & 0x3f;
    const uint64_t sdiv = pllcon & 0x3;
    return static_cast<uint32_t>(kCrystalHz * (mdiv + 8) / ((pdiv + 2) << sdiv));
}

uint32_t ClockPower::read(uint32_t offset, unsigned) {
    return regs_.get(offset);
}

void ClockPower::write(uint32_t offset, unsigned, uint32_t value) {
    regs_.set(offset, value);
    if (offset == kPllCon)
        clock_.set_hz(PllOutputHz(value));
    if (offset == kClkCon && (value & (kClkConIdle | kClkConStop)))
        ++power_downs_;
}

}  // namespace sim
