// Counting waiting loops: a pass of a waiting loop (see fastforward/wait_loop.h) that comes back
// with some of r0..r12 changed, as a poll budget or a delay counter does. Such a pass can be
// skipped exactly when each changed register (a counter) is only stepped by one unconditional
// `add`/`sub` of an immediate and otherwise only compared (`cmp`/`cmn` with an immediate, the
// step setting the flags, or `cmp` with a register the pass writes at most once, such as a
// limit loaded from memory): every further pass then runs the same way until a counter reaches
// a value where one of those comparisons would set different flags. Anything else that reads
// or writes a counter (an address, a stored value, another counter, Thumb code) and the pass is
// not understood: it runs as it is.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/cpu.h"

namespace emu {

struct CountingPass {
    std::array<uint32_t, 16> step{};  // added to each register per pass
    uint64_t same_passes = 0;         // further passes from the end state known to run the same
};

// `blocks` in the order the pass ran them, `fetch` the instruction word at an address, the
// registers (r0..r15) and processor status at the pass's start and end. Nothing when the pass
// is not one this understands.
CountingPass AnalyseCountingPass(const std::vector<Block>& blocks,
                                 const std::function<uint32_t(uint32_t)>& fetch,
                                 const std::array<uint32_t, 16>& start,
                                 const std::array<uint32_t, 16>& end, uint32_t cpsr);

// True when an instruction of the pass's `blocks` may store to memory (or is one this does not
// know well enough to tell: coprocessor, SWI, Thumb code).
bool PassMayStore(const std::vector<Block>& blocks, const std::function<uint32_t(uint32_t)>& fetch,
                  uint32_t cpsr);

}  // namespace emu
