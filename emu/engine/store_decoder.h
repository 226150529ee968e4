// Decoding of the ARM and Thumb store instructions, so that a store the engine stopped on can be
// carried out by the board and the instruction stepped over (write-back included).
#pragma once
#include <array>
#include <cstdint>

namespace emu {

struct StoreOp {
    unsigned size = 0;   // bytes per transfer: 1, 2 or 4
    unsigned count = 0;  // transfers (more than one for a store-multiple)
    std::array<uint32_t, 16> addr{};
    std::array<uint32_t, 16> value{};
    bool writeback = false;
    int base_reg = 0;
    uint32_t new_base = 0;
};

// Registers as the instruction sees them; r[15] is the instruction's own address.
struct CoreState {
    std::array<uint32_t, 16> r{};
    uint32_t cpsr = 0;
};

// Decodes the store at r[15] (`insn` its encoding; for Thumb the low 16 bits). False when it is
// no store, or a store whose condition fails.
bool DecodeArmStore(uint32_t insn, const CoreState& s, StoreOp& op);
bool DecodeThumbStore(uint16_t insn, const CoreState& s, StoreOp& op);
// True when the condition field `cond` passes with the flags of `cpsr`.
bool ConditionPasses(uint32_t cond, uint32_t cpsr);

}  // namespace emu
