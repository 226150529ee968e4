#include "fastforward/counting_pass.h"

#include <algorithm>

namespace emu {
namespace {

constexpr uint32_t kAlways = 0xe;
constexpr uint32_t kOpSub = 0x2, kOpAdd = 0x4, kOpCmp = 0xa, kOpCmn = 0xb;
constexpr uint64_t kWrap = 1ull << 32;

// A comparison of counter `reg` the pass makes: flags of reg + `offset` minus `imm` (or plus,
// for `add`).
struct Check {
    int reg;
    uint32_t offset;  // the counter's step when the comparison follows the step in the pass
    uint32_t imm;
    bool add;
};

uint32_t Field(uint32_t w, int lsb) {
    return (w >> lsb) & 15;
}

uint32_t RotatedImmediate(uint32_t w) {
    const uint32_t value = w & 0xff;
    const unsigned rot = 2 * ((w >> 8) & 15);
    return rot ? (value >> rot) | (value << (32 - rot)) : value;
}

// Further steps from `x` by `step` before x reaches the other side of a value where the
// comparison's flags change: N, Z, C and V of x - k, k - x (k = imm) and x + imm (k = -imm)
// only change where x crosses k, k + 1, k + 2^31, k + 2^31 + 1, 2^31 or 0.
uint64_t StepsWithinFlags(uint32_t x, uint32_t step, uint32_t imm, bool add) {
    const uint32_t k = add ? 0u - imm : imm;
    const uint32_t boundaries[] = {k, k + 1, k + 0x80000000u, k + 0x80000001u, 0x80000000u, 0};
    const bool up = static_cast<int32_t>(step) > 0;
    const uint64_t stride = up ? step : 0u - step;
    uint64_t steps = ~0ull;
    for (uint32_t p : boundaries) {
        // Values flip between p - 1 and p.
        uint64_t dist = up ? static_cast<uint32_t>(p - x) : static_cast<uint32_t>(x - p);
        if (up)
            dist = dist == 0 ? kWrap - 1 : dist - 1;
        steps = std::min(steps, dist / stride);
    }
    return steps;
}

// Registers named by an instruction that does not step or compare counters. Conservative:
// every 4-bit register field of its class counts, whatever the field means.
bool TouchesCounter(uint32_t w, uint32_t counters) {
    auto in = [counters](uint32_t reg) { return (counters >> reg) & 1; };
    switch ((w >> 25) & 7) {
        case 5:  // b, bl
            return false;
        case 4:  // ldm, stm
            return in(Field(w, 16)) || (w & counters & 0xffff);
        case 1:  // data processing with an immediate
        case 2:  // ldr, str with an immediate offset
            return in(Field(w, 16)) || in(Field(w, 12));
        case 0:
        case 3:
            return in(Field(w, 16)) || in(Field(w, 12)) || in(Field(w, 8)) || in(Field(w, 0));
        default:  // coprocessor, swi
            return true;
    }
}

// `cmp rn, rm` without a shift.
bool IsRegisterCompare(uint32_t w) {
    return (w & 0x0ff00ff0) == 0x01500000;
}

// How many instructions of the pass may write `reg` (conservatively: every field that can name
// a destination), not counting the one at `except`.
int Writers(const std::vector<uint32_t>& words, size_t except, uint32_t reg) {
    int n = 0;
    for (size_t i = 0; i < words.size(); ++i) {
        const uint32_t w = words[i];
        if (i == except)
            continue;
        const uint32_t cls = (w >> 25) & 7;
        if (cls <= 3 && (Field(w, 12) == reg || Field(w, 16) == reg))
            ++n;
        else if (cls == 4 && (Field(w, 16) == reg || ((w >> reg) & 1)))
            ++n;
        else if (cls >= 6)
            ++n;
    }
    return n;
}

}  // namespace

CountingPass AnalyseCountingPass(const std::vector<Block>& blocks,
                                 const std::function<uint32_t(uint32_t)>& fetch,
                                 const std::array<uint32_t, 16>& start,
                                 const std::array<uint32_t, 16>& end, uint32_t cpsr) {
    CountingPass none;
    if ((cpsr & kThumbBit) || blocks.empty())
        return none;
    uint32_t counters = 0;
    for (int i = 0; i < 13; ++i)
        if (start[i] != end[i])
            counters |= 1u << i;
    if (!counters || start[13] != end[13] || start[14] != end[14] || start[15] != end[15])
        return none;
    for (size_t i = 0; i < blocks.size(); ++i)
        for (size_t j = i + 1; j < blocks.size(); ++j)
            if (blocks[i].addr == blocks[j].addr)
                return none;  // an inner loop: the pass is not one straight run

    std::vector<uint32_t> words;
    for (const Block& b : blocks)
        for (uint32_t at = b.addr; at < b.addr + b.size; at += 4) words.push_back(fetch(at));

    std::array<uint32_t, 16> step{};
    std::array<int, 16> steps_seen{};
    std::vector<Check> checks;
    for (size_t i = 0; i < words.size(); ++i) {
        const uint32_t w = words[i];
        if ((w >> 28) == 0xf)
            return none;
        if (IsRegisterCompare(w) && ((counters >> Field(w, 16)) ^ (counters >> Field(w, 0))) & 1) {
            // A counter against a register that keeps one value through the pass: written
            // at most once in it, so it holds at the compare what it holds at the end.
            const bool counter_first = (counters >> Field(w, 16)) & 1;
            const uint32_t c = counter_first ? Field(w, 16) : Field(w, 0);
            const uint32_t other = counter_first ? Field(w, 0) : Field(w, 16);
            if ((w >> 28) != kAlways || other == 15 || Writers(words, i, other) > 1)
                return none;
            checks.push_back({static_cast<int>(c), step[c], end[other], false});
            continue;
        }
        const bool dp_imm = (w & 0x0e000000) == 0x02000000;
        const uint32_t op = (w >> 21) & 15, rn = Field(w, 16), rd = Field(w, 12);
        const bool sets_flags = (w >> 20) & 1;
        if (!dp_imm || !(((counters >> rn) | (counters >> rd)) & 1)) {
            if (TouchesCounter(w, counters))
                return none;
            continue;
        }
        if ((w >> 28) != kAlways)
            return none;
        const uint32_t imm = RotatedImmediate(w);
        if ((op == kOpSub || op == kOpAdd) && rn == rd) {
            if (sets_flags)
                checks.push_back({static_cast<int>(rn), step[rn], imm, op == kOpAdd});
            step[rn] += op == kOpAdd ? imm : 0u - imm;
            ++steps_seen[rn];
        } else if ((op == kOpCmp || op == kOpCmn) && sets_flags && (counters >> rn) & 1) {
            checks.push_back({static_cast<int>(rn), step[rn], imm, op == kOpCmn});
        } else {
            return none;
        }
    }
    for (int i = 0; i < 13; ++i)
        if (((counters >> i) & 1) && (steps_seen[i] != 1 || start[i] + step[i] != end[i]))
            return none;

    // The pass that ran saw start + offset; further passes see end + offset + j * step.
    uint64_t same = ~0ull;
    for (const Check& c : checks) {
        const uint64_t steps = StepsWithinFlags(start[c.reg] + c.offset, step[c.reg], c.imm, c.add);
        same = std::min(same, steps > 0 ? steps - 1 : 0);
    }
    CountingPass result;
    result.step = step;
    result.same_passes = same;
    return result;
}

bool PassMayStore(const std::vector<Block>& blocks, const std::function<uint32_t(uint32_t)>& fetch,
                  uint32_t cpsr) {
    if ((cpsr & kThumbBit) || blocks.empty())
        return true;
    for (const Block& b : blocks) {
        for (uint32_t at = b.addr; at < b.addr + b.size; at += 4) {
            const uint32_t w = fetch(at);
            const bool load = (w >> 20) & 1;
            switch ((w >> 25) & 7) {
                case 0:  // bits 7 and 4: multiplies, swaps, halfword and doubleword transfers
                    if ((w & 0x90) == 0x90) {
                        const bool swap = (w & 0x0fb00ff0) == 0x01000090;
                        if (((w >> 5) & 3) == 0 ? swap : !load)
                            return true;
                    }
                    break;
                case 3:  // ldr, str with a register offset; bit 4: undefined
                    if (w & 0x10)
                        return true;
                    [[fallthrough]];
                case 2:  // ldr, str with an immediate offset
                case 4:  // ldm, stm
                    if (!load)
                        return true;
                    break;
                case 6:
                case 7:  // coprocessor transfers, swi
                    return true;
                default:
                    break;
            }
        }
    }
    return false;
}

}  // namespace emu
