// Decoding of the stores the emulator steps over when they target the flash bank: address,
// value, size and base write-back for each form, and the instructions that are no stores.
#include <gtest/gtest.h>

#include "engine/store_decoder.h"

namespace {

// Register i holds 0x1000 * i + 0x10, a different value for each, so an expected address or value
// shows which registers the decoder used: r2 gives 0x2010, sp gives 0xd010.
emu::CoreState State() {
    emu::CoreState s;
    for (int i = 0; i < 15; ++i) s.r[i] = 0x1000u * static_cast<uint32_t>(i) + 0x10;
    s.r[15] = 0x0c000100;
    s.cpsr = 0x60000013;  // Z and C set
    return s;
}

// For an instruction that is no store the fields after `store` are not compared and stay 0;
// new_base counts only with writeback.
struct ArmCase {
    const char* what;
    uint32_t insn;
    bool store;
    unsigned size;
    uint32_t addr;   // first transfer
    uint32_t value;  // first transfer
    bool writeback;
    uint32_t new_base;
};

// Whether the decoder took the instruction for a store as the case says, and then the first
// transfer's size, address and value; true when both say store (more to check).
template <typename Case>
bool DecodedAsExpected(bool store, const emu::StoreOp& op, const Case& c) {
    EXPECT_EQ(store, c.store) << c.what;
    // If either side says no store, op has nothing to compare; a disagreement has already been
    // reported above.
    if (!store || !c.store)
        return false;
    EXPECT_EQ(op.size, c.size) << c.what;
    EXPECT_EQ(op.addr[0], c.addr) << c.what;
    EXPECT_EQ(op.value[0], c.value) << c.what;
    return true;
}

// Post-indexed forms store at the old base and only then move it: `str r1, [r2], #8` goes to
// 0x2010 and leaves 0x2018. The shifted index gives 0x2010 + (0x3010 << 1) = 0x8030. `stmdb` with
// two registers starts 8 below the base, at 0x2008. A byte store keeps just the low byte of r1,
// 0x10. The `mul` row matters because its encoding lies close to that of `strh`.
TEST(StoreDecoder, ArmForms) {
    // r1 = 0x1010, r2 = 0x2010, r3 = 0x3010
    const ArmCase kCases[] = {
        {"str r1, [r2]", 0xe5821000, true, 4, 0x2010, 0x1010, false, 0},
        {"str r1, [r2, #-4]!", 0xe5221004, true, 4, 0x200c, 0x1010, true, 0x200c},
        {"str r1, [r2], #8", 0xe4821008, true, 4, 0x2010, 0x1010, true, 0x2018},
        {"strb r1, [r2, #1]", 0xe5c21001, true, 1, 0x2011, 0x10, false, 0},
        {"str r1, [r2, r3, lsl #1]", 0xe7821083, true, 4, 0x2010 + 0x6020, 0x1010, false, 0},
        {"strh r1, [r2, #2]", 0xe1c210b2, true, 2, 0x2012, 0x1010, false, 0},
        {"strh r1, [r2], #2", 0xe0c210b2, true, 2, 0x2010, 0x1010, true, 0x2012},
        {"strh r1, [r2, r3]", 0xe18210b3, true, 2, 0x5020, 0x1010, false, 0},
        {"strh r1, [r4, r5] (flash unlock form)", 0xe18410b5, true, 2, 0x9020, 0x1010, false, 0},
        {"stmia r2!, {r0, r1}", 0xe8a20003, true, 4, 0x2010, 0x10, true, 0x2018},
        {"stmdb r2, {r0, r1}", 0xe9020003, true, 4, 0x2008, 0x10, false, 0},
        {"streq r1, [r2] (Z set)", 0x05821000, true, 4, 0x2010, 0x1010, false, 0},
        {"strne r1, [r2] (Z set)", 0x15821000, false, 0, 0, 0, false, 0},
        {"ldr r1, [r2]", 0xe5921000, false, 0, 0, 0, false, 0},
        {"ldrh r1, [r2]", 0xe1d210b0, false, 0, 0, 0, false, 0},
        {"ldmia r2, {r0, r1}", 0xe8920003, false, 0, 0, 0, false, 0},
        {"add r1, r2, r3", 0xe0821003, false, 0, 0, 0, false, 0},
        {"mul r1, r2, r3", 0xe0010392, false, 0, 0, 0, false, 0},
    };
    for (const ArmCase& c : kCases) {
        emu::StoreOp op;
        if (!DecodedAsExpected(emu::DecodeArmStore(c.insn, State(), op), op, c))
            continue;
        EXPECT_EQ(op.writeback, c.writeback) << c.what;
        if (c.writeback) {
            EXPECT_EQ(op.new_base, c.new_base) << c.what;
        }
    }
    emu::StoreOp op;
    ASSERT_TRUE(emu::DecodeArmStore(0xe9020003, State(), op));
    // Even when the block lies below the base, the lowest register goes to the lowest address: r0
    // to 0x2008, then r1 to 0x200c.
    ASSERT_EQ(op.count, 2u);
    EXPECT_EQ(op.addr[1], 0x200cu);
    EXPECT_EQ(op.value[1], 0x1010u);
    // The pc as a stored register reads 12 bytes ahead.
    ASSERT_TRUE(emu::DecodeArmStore(0xe582f000, State(), op));  // str pc, [r2]
    EXPECT_EQ(op.value[0], 0x0c00010cu);
}

// Thumb immediate offsets count in units of the transfer size: the 5-bit field of 0x6051 is 1,
// which means 4 bytes for a word, while the same field in 0x8051 means 2 for a halfword. With sp,
// 0x9102 holds 2, so the address is 0xd010 + 8 = 0xd018.
TEST(StoreDecoder, ThumbForms) {
    const struct {
        const char* what;
        uint16_t insn;
        bool store;
        unsigned size;
        uint32_t addr;
        uint32_t value;
    } kCases[] = {
        {"str r1, [r2, #4]", 0x6051, true, 4, 0x2014, 0x1010},
        {"strb r1, [r2, #3]", 0x70d1, true, 1, 0x2013, 0x10},
        {"strh r1, [r2, #2]", 0x8051, true, 2, 0x2012, 0x1010},
        {"str r1, [r2, r3]", 0x50d1, true, 4, 0x5020, 0x1010},
        {"strh r1, [r2, r3]", 0x52d1, true, 2, 0x5020, 0x1010},
        {"strb r1, [r2, r3]", 0x54d1, true, 1, 0x5020, 0x10},
        {"str r1, [sp, #8]", 0x9102, true, 4, 0xd018, 0x1010},
        {"stmia r2!, {r0, r1}", 0xc203, true, 4, 0x2010, 0x10},
        {"ldr r1, [r2, #4]", 0x6851, false, 0, 0, 0},
        {"ldrh r1, [r2, #2]", 0x8851, false, 0, 0, 0},
        {"adds r1, r2, r3", 0x18d1, false, 0, 0, 0},
    };
    for (const auto& c : kCases) {
        emu::StoreOp op;
        DecodedAsExpected(emu::DecodeThumbStore(c.insn, State(), op), op, c);
    }
}

// The flags are the top four bits of cpsr, N Z C V from bit 31 down. Condition 0x8 needs C set and
// Z clear, so 0x20000000 passes and 0x60000000 does not; 0xa needs N equal to V, which 0x90000000
// meets with both set. 0xf is expected not to pass.
TEST(StoreDecoder, Conditions) {
    const struct {
        uint32_t cond;
        uint32_t cpsr;
        bool passes;
    } kCases[] = {
        {0x0, 0x40000000, true},  {0x0, 0, false},          {0x1, 0, true},
        {0x2, 0x20000000, true},  {0x3, 0x20000000, false}, {0x8, 0x20000000, true},
        {0x8, 0x60000000, false}, {0x9, 0x40000000, true},  {0xa, 0x90000000, true},
        {0xb, 0x80000000, true},  {0xc, 0, true},           {0xc, 0x40000000, false},
        {0xd, 0x80000000, true},  {0xe, 0, true},           {0xf, 0, false},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(emu::ConditionPasses(c.cond, c.cpsr), c.passes) << c.cond << " " << c.cpsr;
}

}  // namespace
