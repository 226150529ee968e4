// Clock and power management: the PLL that makes MCLK from the 8 MHz crystal.
#pragma once
#include "sim/clock.h"
#include "sim/register_table.h"

namespace sim {

class ClockPower : public Device {
   public:
    explicit ClockPower(Clock& clock);
    std::string_view name() const override { return "clock-power"; }
    uint32_t read(uint32_t offset, unsigned width) override;
    // Reads change nothing.
    void repeat_reads(uint32_t, unsigned, uint64_t) override {}
    void write(uint32_t offset, unsigned width, uint32_t value) override;
    void reset();

    // MCLK for a PLLCON value: Fin x (MDIV + 8) / ((PDIV + 2) x 2^SDIV).
    static uint32_t PllOutputHz(uint32_t pllcon);
    // Times the CPU has entered a power-down mode through CLKCON.
    unsigned power_downs() const { return power_downs_; }

   private:
    static const Register<ClockPower> kRegisters[];
    void on_pll(uint32_t value);
    void on_clock_control(uint32_t value);

    Clock& clock_;
    RegisterFile<ClockPower> regs_;
    unsigned power_downs_ = 0;
};

}  // namespace sim
