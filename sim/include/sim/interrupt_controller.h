// The interrupt controller: 26 sources, a mask with a global bit, IRQ/FIQ mode per source and
// vectored or non-vectored IRQ delivery. Sources raise pending bits; I_ISPC clears them.
#pragma once
#include <cstdint>

#include "sim/device.h"

namespace sim {

class InterruptController : public Device {
   public:
    static constexpr uint32_t kSourceMask = 0x03ffffff;
    static constexpr uint32_t kGlobalBit = 1u << 26;

    InterruptController() { reset(); }
    std::string_view name() const override { return "interrupt-controller"; }
    uint32_t read(uint32_t offset, unsigned width) override;
    // Reads change nothing.
    void repeat_reads(uint32_t, unsigned, uint64_t) override {}
    void write(uint32_t offset, unsigned width, uint32_t value) override;
    void reset();

    void raise(unsigned source) { pending_ |= (1u << source) & kSourceMask; }
    void lower(unsigned source) { pending_ &= ~(1u << source); }

    // Pending IRQ-mode sources that are not masked (what I_ISPR shows).
    uint32_t irq_requests() const;
    uint32_t fiq_requests() const;
    // The controller drives the CPU's IRQ line (INTCON bit 1 clear enables IRQ).
    bool irq_line() const { return !(intcon_ & 0x2) && irq_requests() != 0; }
    bool fiq_line() const { return !(intcon_ & 0x1) && fiq_requests() != 0; }
    bool vectored() const { return !(intcon_ & 0x4); }
    // Offset of the vector for the lowest pending source in vectored mode (0x20 + ...).
    uint32_t vector_offset() const;

    uint32_t mask() const { return mask_; }

   private:
    uint32_t intcon_ = 0x7;
    uint32_t intmod_ = 0;
    uint32_t mask_ = 0x07ffffff;
    uint32_t pending_ = 0;
};

}  // namespace sim
