/*
 * Picks the pending interrupt source to serve next and rotates priorities as sources are cleared.
 * Mask and mode split the pending bits into IRQ and FIQ requests; winner() ranks the IRQ ones by
 * order bytes kept in the register block, and the service, vector and clear paths all rely on it.
 * The source in service is not stored but worked out from the current requests, so a change of
 * mask, mode or pending bits can change it at once.
 */
#include "sim/interrupt_controller.h"

namespace sim {
namespace {

constexpr uint32_t kIntMod = 0x08;
constexpr uint32_t kIPslv = 0x10;
constexpr uint32_t kIPmst = 0x14;
constexpr uint32_t kICslv = 0x18;
constexpr uint32_t kICmst = 0x1c;

constexpr uint32_t kMasterRotates = 1u << 12;
// Lies outside the source numbers 0 to 25. Test for it before shifting, since 1u << 32 is
// undefined.
constexpr unsigned kNone = 32;

// Sources in fixed priority order: groups A to F of four, then RTC and ADC.
constexpr unsigned kOrder[26] = {25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13,
                                 12, 11, 10, 9,  8,  7,  6,  5,  4,  3,  2,  1,  0};
constexpr unsigned kProgrammableGroups = 4;

// Vectored-mode entry offsets of the sources, by bit number (ADC .. EINT0).
constexpr uint32_t kVectorOffset[26] = {
    0xc0, 0xa0, 0x94, 0x90, 0x8c, 0x88, 0x84, 0x80, 0x74, 0x70, 0x6c, 0x68, 0x64,
    0x60, 0x54, 0x50, 0x4c, 0x48, 0x44, 0x40, 0x34, 0x30, 0x2c, 0x28, 0x24, 0x20,
};

// Rank of member k (0..3) in a group's byte of I_CSLV, or of group g in I_CMST.
unsigned Rank(uint32_t byte, unsigned k) {
    // Member 0 has the top two bits, so 0x1b (00 01 10 11) ranks members 0 to 3 in order.
    return (byte >> (6 - 2 * k)) & 3;
}
uint32_t WithRank(uint32_t byte, unsigned k, unsigned rank) {
    const unsigned shift = 6 - 2 * k;
    return (byte & ~(3u << shift)) | (rank << shift);
}
// The four ranks of a byte after member k was served: it goes last, those behind it move up.
uint32_t Rotated(uint32_t byte, unsigned k) {
    // Saved before the loop changes the byte. For 0x1b and k = 1, members 2 and 3 move to ranks 1
    // and 2 and member 1 gets 3, giving 0x36.
    const unsigned served = Rank(byte, k);
    for (unsigned j = 0; j < 4; ++j)
        if (Rank(byte, j) > served)
            byte = WithRank(byte, j, Rank(byte, j) - 1);
    return WithRank(byte, k, 3);
}
// Member of the byte's four with the lowest rank among `present` (bit j = member j).
unsigned First(uint32_t byte, unsigned present) {
    // 4 means nothing is present. On equal ranks the lower member wins.
    unsigned best = 4;
    for (unsigned j = 0; j < 4; ++j)
        if ((present >> j) & 1 && (best == 4 || Rank(byte, j) < Rank(byte, best)))
            best = j;
    return best;
}

}  // namespace

const Register<InterruptController> InterruptController::kRegisters[] = {
    {0x00, "INTCON", 0x7, 0x7, 0, nullptr, &InterruptController::on_control},
    {0x04, "INTPND", 0, 0, 0, &InterruptController::read_pending},
    {0x08, "INTMOD", 0, kSourceMask, 0, nullptr, &InterruptController::on_control},
    {0x0c, "INTMSK", 0x07ffffff, 0x07ffffff, 0, nullptr, &InterruptController::on_control},
    {0x10, "I_PSLV", 0x1b1b1b1b, 0xffffffff, 0, nullptr, &InterruptController::program_slave},
    {0x14, "I_PMST", 0x1f1b, 0x1fff, 0, nullptr, &InterruptController::program_master},
    {0x18, "I_CSLV", 0x1b1b1b1b},
    {0x1c, "I_CMST", 0x1b},
    {0x20, "I_ISPR", 0, 0, 0, &InterruptController::read_irq_service},
    {0x24, "I_ISPC", 0, kSourceMask, 0, nullptr, &InterruptController::clear_service, true},
    {0x38, "F_ISPR", 0, 0, 0, &InterruptController::read_fiq_service},
    {0x3c, "F_ISPC", 0, kSourceMask, 0, nullptr, &InterruptController::clear_service, true},
};

InterruptController::InterruptController() : regs_(*this, kRegisters) {}

// The request methods test these copies, not the registers, so reset() must restore the registers
// first.
void InterruptController::refresh() {
    intcon_ = regs_.get(0x00);
    mode_ = regs_.get(kIntMod);
    mask_ = regs_.get(0x0c);
}

void InterruptController::reset() {
    regs_.reset();
    refresh();
    pending_ = 0;
    levels_ = 0;
}

void InterruptController::set_level(unsigned source, bool high) {
    const uint32_t bit = (1u << source) & kSourceMask;
    levels_ = high ? levels_ | bit : levels_ & ~bit;
}

bool InterruptController::enabled(unsigned source) const {
    return !(mask() & kGlobalBit) && !((mask() >> source) & 1);
}

uint32_t InterruptController::irq_requests() const {
    if (mask_ & kGlobalBit)
        return 0;
    return pending() & ~mask_ & ~mode_ & kSourceMask;
}

uint32_t InterruptController::fiq_requests() const {
    if (mask_ & kGlobalBit)
        return 0;
    return pending() & ~mask_ & mode_ & kSourceMask;
}

// Any request in the programmable groups beats the sources after them. With the default orders and
// sources 20 and 9 requesting, 20 wins as member 1 of group 1; the final scan would reach 9 only
// if no group had a request.
unsigned InterruptController::winner(uint32_t requests) const {
    const uint32_t slaves = regs_.get(kICslv);
    const uint32_t master = regs_.get(kICmst);
    unsigned group_present = 0;
    unsigned member[kProgrammableGroups] = {};
    for (unsigned g = 0; g < kProgrammableGroups; ++g) {
        unsigned present = 0;
        for (unsigned k = 0; k < 4; ++k)
            if ((requests >> kOrder[4 * g + k]) & 1)
                present |= 1u << k;
        if (present) {
            group_present |= 1u << g;
            // Group 0 uses the top byte. First() cannot return 4 here because present is nonzero.
            member[g] = First((slaves >> (24 - 8 * g)) & 0xff, present);
        }
    }
    if (group_present) {
        const unsigned g = First(master, group_present);
        return kOrder[4 * g + member[g]];
    }
    for (unsigned i = 4 * kProgrammableGroups; i < 26; ++i)
        if ((requests >> kOrder[i]) & 1)
            return kOrder[i];
    return kNone;
}

uint32_t InterruptController::in_service() const {
    const unsigned n = winner(irq_requests());
    return n == kNone ? 0 : 1u << n;
}

uint32_t InterruptController::vector_offset() const {
    const unsigned n = winner(irq_requests());
    return n == kNone ? 0x18 : kVectorOffset[n];
}

// Sources 9 to 0 are in no programmable group, so they leave both orders unchanged.
void InterruptController::rotate(unsigned source) {
    const uint32_t pmst = regs_.get(kIPmst);
    for (unsigned g = 0; g < kProgrammableGroups; ++g) {
        for (unsigned k = 0; k < 4; ++k) {
            if (kOrder[4 * g + k] != source)
                continue;
            // A set bit keeps this group's order fixed, from bit 11 for group 0 down to bit 8 for
            // group 3. The default 0x1f1b sets all four.
            if (!((pmst >> (11 - g)) & 1)) {
                uint32_t& slaves = regs_.at(kICslv);
                const unsigned shift = 24 - 8 * g;
                const uint32_t byte = Rotated((slaves >> shift) & 0xff, k);
                slaves = (slaves & ~(0xffu << shift)) | (byte << shift);
            }
            // With bit 12 clear the group goes last among the groups, even if its own order is
            // fixed.
            if (!(pmst & kMasterRotates))
                regs_.at(kICmst) = Rotated(regs_.get(kICmst), g);
            return;
        }
    }
}

void InterruptController::clear_service(uint32_t value) {
    // Found before pending_ is cleared, because afterwards the served source may no longer be
    // requesting. Clearing a source other than the winner rotates nothing.
    const unsigned served = winner(irq_requests());
    if (served != kNone && ((value >> served) & 1))
        rotate(served);
    pending_ &= ~value;
}

void InterruptController::program_slave(uint32_t value) {
    regs_.at(kICslv) = value;
}

void InterruptController::program_master(uint32_t value) {
    // Restarts the order in use from the programmed one. The mode bits above the byte are left
    // out, as rotate() takes them from I_PMST.
    regs_.at(kICmst) = value & 0xff;
}

uint32_t InterruptController::read(uint32_t offset, unsigned) {
    return regs_.read(offset);
}

void InterruptController::write(uint32_t offset, unsigned, uint32_t value) {
    regs_.write(offset, value);
}

}  // namespace sim
