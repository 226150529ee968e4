/*
 * Turns a store instruction and a snapshot of the registers into a list of addresses and values,
 * plus the base register's new value. Nothing is written here: the caller performs the transfers
 * and applies new_base when writeback is set. The ARM decoder tests the condition first, then
 * tries the single word or byte, halfword and multiple forms. The Thumb decoder has no condition
 * to test and selects by the top five bits, then by the top seven.
 */
#include "engine/store_decoder.h"

namespace emu {
namespace {

// r[15] holds the instruction's own address, but ARM code reads pc further ahead: 8 bytes when it
// forms an address, 12 when it is the value stored. At 0x8000, a stored pc is 0x800c.
uint32_t Operand(const CoreState& s, unsigned reg, unsigned pc_offset) {
    return reg == 15 ? s.r[15] + pc_offset : s.r[reg];
}

// Immediate-shifted register offset of a single data transfer (shift by amount, no register
// shift in this form).
uint32_t ShiftedRegister(uint32_t insn, const CoreState& s) {
    const uint32_t rm = Operand(s, insn & 0xf, 8);
    const unsigned amount = (insn >> 7) & 0x1f;
    const bool carry = (s.cpsr >> 29) & 1;
    // An amount of 0 has its own meaning except for the left shift: LSR and ASR then shift by 32,
    // and ROR becomes a one-bit rotate through carry. Handling it apart also avoids a C++ shift by
    // 32, which is undefined. With carry set, rm = 3 and ROR #0 give 0x80000001.
    switch ((insn >> 5) & 3) {
        case 0:
            return rm << amount;
        case 1:
            return amount ? rm >> amount : 0;
        case 2:
            return amount ? static_cast<uint32_t>(static_cast<int32_t>(rm) >> amount)
                          : (rm & 0x80000000u ? 0xffffffffu : 0);
        default:
            if (amount == 0)
                return (static_cast<uint32_t>(carry) << 31) | (rm >> 1);
            return (rm >> amount) | (rm << (32 - amount));
    }
}

void Single(StoreOp& op, unsigned size, uint32_t addr, uint32_t value) {
    op.size = size;
    op.count = 1;
    op.addr[0] = addr;
    // Keeps the low bytes only: 0x1234 stored as a byte is 0x34. Size 4 is taken out because the
    // mask would need a shift by 32.
    op.value[0] = size == 4 ? value : value & ((1u << (8 * size)) - 1);
}

bool ArmIndexed(uint32_t insn, const CoreState& s, uint32_t offset, unsigned size, uint32_t value,
                StoreOp& op) {
    const bool pre = (insn >> 24) & 1;
    const bool up = (insn >> 23) & 1;
    const bool wb = (insn >> 21) & 1;
    const unsigned rn = (insn >> 16) & 0xf;
    const uint32_t base = Operand(s, rn, 8);
    // With base 0x1000 and offset 4 upwards, a pre-indexed store goes to 0x1004 and a post-indexed
    // one to 0x1000; new_base is 0x1004 in both. Post-indexing always writes back, pre-indexing
    // only with the W bit, so new_base counts only when writeback is set.
    const uint32_t moved = up ? base + offset : base - offset;
    Single(op, size, pre ? moved : base, value);
    op.writeback = !pre || wb;
    op.base_reg = static_cast<int>(rn);
    op.new_base = moved;
    return true;
}

}  // namespace

// Only the low four bits of cond count, and 0xf never passes. After comparing 5 with 3 (N, Z and V
// clear, C set), 0xc passes and 0xb fails.
bool ConditionPasses(uint32_t cond, uint32_t cpsr) {
    const bool n = (cpsr >> 31) & 1, z = (cpsr >> 30) & 1, c = (cpsr >> 29) & 1,
               v = (cpsr >> 28) & 1;
    switch (cond & 0xf) {
        case 0x0:
            return z;
        case 0x1:
            return !z;
        case 0x2:
            return c;
        case 0x3:
            return !c;
        case 0x4:
            return n;
        case 0x5:
            return !n;
        case 0x6:
            return v;
        case 0x7:
            return !v;
        case 0x8:
            return c && !z;
        case 0x9:
            return !c || z;
        case 0xa:
            return n == v;
        case 0xb:
            return n != v;
        case 0xc:
            return !z && n == v;
        case 0xd:
            return z || n != v;
        case 0xe:
            return true;
        default:
            return false;
    }
}

bool DecodeArmStore(uint32_t insn, const CoreState& s, StoreOp& op) {
    // Clears what an earlier decode left, since count is also the index of the next transfer.
    op = {};
    if (!ConditionPasses(insn >> 28, s.cpsr))
        return false;
    const unsigned rd = (insn >> 12) & 0xf;
    if ((insn & 0x0c100000) == 0x04000000) {
        // STR / STRB: immediate or shifted-register offset.
        if ((insn & 0x02000010) == 0x02000010)
            return false;  // media space, not a store
        const uint32_t offset = (insn & 0x02000000) ? ShiftedRegister(insn, s) : insn & 0xfff;
        const unsigned size = (insn & 0x00400000) ? 1 : 4;
        return ArmIndexed(insn, s, offset, size, Operand(s, rd, 12), op);
    }
    // The immediate is split over bits 11-8 and 3-0: 2 and 0xc there make 0x2c. In the register
    // form bits 11-8 have to be zero.
    if ((insn & 0x0e1000f0) == 0x000000b0) {
        // STRH: immediate (bit 22) or register offset.
        const uint32_t offset =
            (insn & 0x00400000) ? ((insn >> 4) & 0xf0) | (insn & 0xf) : Operand(s, insn & 0xf, 8);
        if (!(insn & 0x00400000) && (insn & 0xf00))
            return false;
        return ArmIndexed(insn, s, offset, 2, Operand(s, rd, 12), op);
    }
    if ((insn & 0x0e100000) == 0x08000000) {
        // STM: lowest register at the lowest address.
        const uint32_t list = insn & 0xffff;
        if (!list)
            return false;
        const bool pre = (insn >> 24) & 1;
        const bool up = (insn >> 23) & 1;
        const unsigned rn = (insn >> 16) & 0xf;
        const uint32_t base = s.r[rn];
        unsigned n = 0;
        for (unsigned i = 0; i < 16; ++i) n += (list >> i) & 1;
        // Finds the lowest address, since the loop below only goes upwards. For three registers
        // and base 0x1000 it is 0x1000 (up, post), 0x1004 (up, pre), 0xff8 (down, post) or 0xff4
        // (down, pre). The new base is 0x100c or 0xff4, whichever of pre or post is used.
        uint32_t addr = up ? base + (pre ? 4 : 0) : base - 4 * n + (pre ? 0 : 4);
        op.size = 4;
        for (unsigned i = 0; i < 16; ++i) {
            if (!((list >> i) & 1))
                continue;
            op.addr[op.count] = addr;
            op.value[op.count] = Operand(s, i, 12);
            ++op.count;
            addr += 4;
        }
        op.writeback = (insn >> 21) & 1;
        op.base_reg = static_cast<int>(rn);
        op.new_base = up ? base + 4 * n : base - 4 * n;
        return true;
    }
    return false;
}

bool DecodeThumbStore(uint16_t insn, const CoreState& s, StoreOp& op) {
    op = {};
    const unsigned rd = insn & 7;
    const unsigned rn = (insn >> 3) & 7;
    const unsigned imm5 = (insn >> 6) & 0x1f;
    switch (insn & 0xf800) {
        case 0x6000:  // STR Rd, [Rn, #imm5 * 4]
            Single(op, 4, s.r[rn] + imm5 * 4, s.r[rd]);
            return true;
        case 0x7000:  // STRB Rd, [Rn, #imm5]
            Single(op, 1, s.r[rn] + imm5, s.r[rd]);
            return true;
        case 0x8000:  // STRH Rd, [Rn, #imm5 * 2]
            Single(op, 2, s.r[rn] + imm5 * 2, s.r[rd]);
            return true;
        case 0x9000:  // STR Rd, [SP, #imm8 * 4]
            Single(op, 4, s.r[13] + (insn & 0xff) * 4, s.r[(insn >> 8) & 7]);
            return true;
        case 0xc000: {  // STMIA Rn!, {list}
            const unsigned base_reg = (insn >> 8) & 7;
            uint32_t addr = s.r[base_reg];
            op.size = 4;
            for (unsigned i = 0; i < 8; ++i) {
                if (!((insn >> i) & 1))
                    continue;
                op.addr[op.count] = addr;
                op.value[op.count] = s.r[i];
                ++op.count;
                addr += 4;
            }
            // An empty list is not treated as a store; otherwise this form always writes back, and
            // addr has already moved past the last word.
            if (!op.count)
                return false;
            op.writeback = true;
            op.base_reg = static_cast<int>(base_reg);
            op.new_base = addr;
            return true;
        }
        default:
            break;
    }
    const unsigned rm = (insn >> 6) & 7;
    switch (insn & 0xfe00) {
        case 0x5000:  // STR Rd, [Rn, Rm]
            Single(op, 4, s.r[rn] + s.r[rm], s.r[rd]);
            return true;
        case 0x5200:  // STRH Rd, [Rn, Rm]
            Single(op, 2, s.r[rn] + s.r[rm], s.r[rd]);
            return true;
        case 0x5400:  // STRB Rd, [Rn, Rm]
            Single(op, 1, s.r[rn] + s.r[rm], s.r[rd]);
            return true;
        default:
            return false;
    }
}

}  // namespace emu
