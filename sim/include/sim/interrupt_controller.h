// The interrupt controller: 26 sources, a mask with a global bit, IRQ or FIQ mode per source,
// vectored or non-vectored IRQ delivery, and the priority logic that picks the one IRQ source
// in service.
//
// Sources are pulses (raise(): the pending bit is set once) or levels (set_level(): the
// pending bit stays set while the level is high, so clearing it through I_ISPC only lasts
// until the source drops its level).
//
// Priorities. The 24 sources from EINT0 to UTXD1 form six groups of four, in the order of
// their vectors: A EINT0..EINT3, B EINT4567, TICK, ZDMA0, ZDMA1, C BDMA0, BDMA1, WDT, UERR01,
// D TIMER0..TIMER3, E TIMER4, TIMER5, URXD0, URXD1, F IIC, SIO, UTXD0, UTXD1; RTC and ADC come
// last. Within groups A to D the order is programmable (I_PSLV, a 2-bit rank per source, the
// first source of a group in the top bits of its byte) and so is the order of the groups
// themselves (I_PMST bits 7:0); groups E and F and the last two keep their fixed order below
// them. A group (or the master, I_PMST bit 12) in rotating mode (its I_PMST bit 11..8 clear)
// moves the source just served to the end: the current ranks show in I_CSLV and I_CMST. Equal
// ranks, which the guest should not program, fall back to the fixed order.
#pragma once
#include <cstdint>

#include "sim/register_table.h"

namespace sim {

// Source numbers (bit positions in the controller's registers).
enum IrqSource : unsigned {
    kIrqAdc = 0,
    kIrqRtc = 1,
    kIrqUtxd1 = 2,
    kIrqUtxd0 = 3,
    kIrqSio = 4,
    kIrqIic = 5,
    kIrqUrxd1 = 6,
    kIrqUrxd0 = 7,
    kIrqTimer5 = 8,
    kIrqTimer0 = 13,
    kIrqUerr01 = 14,
    kIrqWdt = 15,
    kIrqTick = 20,
    kIrqEint4567 = 21,
    kIrqEint3 = 22,
    kIrqEint0 = 25,
};

class InterruptController : public Device {
   public:
    static constexpr uint32_t kSourceMask = 0x03ffffff;
    static constexpr uint32_t kGlobalBit = 1u << 26;

    InterruptController();
    std::string_view name() const override { return "interrupt-controller"; }
    uint32_t read(uint32_t offset, unsigned width) override;
    // Reads change nothing.
    void repeat_reads(uint32_t, unsigned, uint64_t) override {}
    void write(uint32_t offset, unsigned width, uint32_t value) override;
    void reset();

    void raise(unsigned source) { pending_ |= (1u << source) & kSourceMask; }
    void set_level(unsigned source, bool high);
    void lower(unsigned source) {
        pending_ &= ~(1u << source);
        levels_ &= ~(1u << source);
    }

    // Requests of all sources (what INTPND shows).
    uint32_t pending() const { return pending_ | levels_; }
    // Unmasked pending sources in IRQ mode, and in FIQ mode (what F_ISPR shows).
    uint32_t irq_requests() const;
    uint32_t fiq_requests() const;
    // The IRQ source the priority logic puts in service (one bit, what I_ISPR shows), or 0.
    uint32_t in_service() const;
    // True when a request of `source` would reach the processor (not masked).
    bool enabled(unsigned source) const;
    // The sources not masked (0 while the global bit masks them all).
    uint32_t enabled_sources() const { return mask() & kGlobalBit ? 0 : ~mask() & kSourceMask; }
    // The controller drives the CPU's IRQ line (INTCON bit 1 clear enables IRQ).
    bool irq_line() const { return !(intcon_ & 0x2) && irq_requests() != 0; }
    bool fiq_line() const { return !(intcon_ & 0x1) && fiq_requests() != 0; }
    bool vectored() const { return !(intcon_ & 0x4); }
    // Offset of the vector for the source in service in vectored mode (0x20 + ...).
    uint32_t vector_offset() const;

    uint32_t mask() const { return mask_; }

   private:
    static const Register<InterruptController> kRegisters[];

    void on_control(uint32_t) { refresh(); }
    void refresh();
    uint32_t read_pending() { return pending(); }
    uint32_t read_irq_service() { return in_service(); }
    uint32_t read_fiq_service() { return fiq_requests(); }
    void clear_service(uint32_t value);
    void program_slave(uint32_t value);
    void program_master(uint32_t value);
    unsigned winner(uint32_t requests) const;
    void rotate(unsigned source);

    RegisterFile<InterruptController> regs_;
    uint32_t pending_ = 0;
    uint32_t levels_ = 0;
    // INTCON, INTMSK and INTMOD as stored: the CPU asks for its lines before every block.
    uint32_t intcon_ = 0x7;
    uint32_t mask_ = 0x07ffffff;
    uint32_t mode_ = 0;
};

}  // namespace sim
