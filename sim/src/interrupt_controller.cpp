#include "sim/interrupt_controller.h"

namespace sim {
namespace {

// offset, name: 0x00 INTCON (reset 0x7), 0x04 INTPND (ro), 0x08 INTMOD, 0x0c INTMSK (0x07ffffff),
// 0x10..0x1c priority registers (stored, priorities not modelled: the lowest bit wins),
// 0x20 I_ISPR (ro), 0x24 I_ISPC (write 1 to clear), 0x38 F_ISPR (ro), 0x3c F_ISPC.
constexpr uint32_t kIntCon = 0x00;
constexpr uint32_t kIntPnd = 0x04;
constexpr uint32_t kIntMod = 0x08;
constexpr uint32_t kIntMsk = 0x0c;
constexpr uint32_t kIIspr = 0x20;
constexpr uint32_t kIIspc = 0x24;
constexpr uint32_t kFIspr = 0x38;
constexpr uint32_t kFIspc = 0x3c;

// Vectored-mode entry offsets of the sources, by bit number (ADC .. EINT0).
constexpr uint32_t kVectorOffset[26] = {
    0xc0, 0xa0, 0x94, 0x90, 0x8c, 0x88, 0x84, 0x80, 0x74, 0x70, 0x6c, 0x68, 0x64,
    0x60, 0x54, 0x50, 0x4c, 0x48, 0x44, 0x40, 0x34, 0x30, 0x2c, 0x28, 0x24, 0x20,
};

}  // namespace

void InterruptController::reset() {
    intcon_ = 0x7;
    intmod_ = 0;
    mask_ = 0x07ffffff;
    pending_ = 0;
}

uint32_t InterruptController::irq_requests() const {
    if (mask_ & kGlobalBit)
        return 0;
    return pending_ & ~mask_ & ~intmod_ & kSourceMask;
}

uint32_t InterruptController::fiq_requests() const {
    if (mask_ & kGlobalBit)
        return 0;
    return pending_ & ~mask_ & intmod_ & kSourceMask;
}

uint32_t InterruptController::vector_offset() const {
    const uint32_t requests = irq_requests();
    for (unsigned n = 0; n < 26; ++n)
        if (requests & (1u << n))
            return kVectorOffset[n];
    return 0x18;
}

uint32_t InterruptController::read(uint32_t offset, unsigned) {
    switch (offset) {
        case kIntCon:
            return intcon_;
        case kIntPnd:
            return pending_;
        case kIntMod:
            return intmod_;
        case kIntMsk:
            return mask_;
        case kIIspr:
            return irq_requests();
        case kFIspr:
            return fiq_requests();
        default:
            return 0;
    }
}

void InterruptController::write(uint32_t offset, unsigned, uint32_t value) {
    switch (offset) {
        case kIntCon:
            intcon_ = value & 0x7;
            break;
        case kIntMod:
            intmod_ = value & kSourceMask;
            break;
        case kIntMsk:
            mask_ = value & 0x07ffffff;
            break;
        case kIIspc:
        case kFIspc:
            pending_ &= ~value;
            break;
        default:
            break;
    }
}

}  // namespace sim
