// Line coverage of a run: every block the processor ran, with how often, turned into execution
// counts per instruction and then per source line, written as an LCOV tracefile (the format
// lcov and genhtml read). A line's count is the most any of its instructions ran: the passes of
// a loop for the line of its test, one for the line that sets it up.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "insight/program_map.h"
#include "insight/run_observer.h"

namespace insight {

class Coverage : public RunObserver {
   public:
    Coverage();
    void on_block(uint32_t addr, uint32_t size, uint32_t insns, uint64_t times) override {
        Slot& s = slots_[(addr >> 1) & (kSlots - 1)];
        if (s.addr != addr || s.size != size || s.insns != insns) {
            if (s.times)
                spill(s);
            s = Slot{addr, size, insns, 0};
        }
        s.times += times;
    }
    void on_block_cut(uint32_t addr, uint32_t size, uint32_t insns) override;
    void on_entry(Entry, uint32_t) override {}

    // Executions of each instruction address so far.
    std::map<uint32_t, uint64_t> instruction_counts() const;

   private:
    struct Slot {
        uint32_t addr = 0;
        uint32_t size = 0;
        uint32_t insns = 0;
        uint64_t times = 0;
    };
    static constexpr size_t kSlots = 4096;
    void spill(const Slot& s);

    // Blocks recently run, by address; the rest and everything evicted in `blocks_`.
    std::vector<Slot> slots_;
    std::map<std::array<uint32_t, 3>, uint64_t> blocks_;
    std::map<std::array<uint32_t, 3>, uint64_t> cuts_;
};

// Executed instructions that no program's line table covers, in address ranges.
struct Unmapped {
    uint32_t first = 0;  // address of the first and last instruction that ran in the range
    uint32_t last = 0;
    uint64_t executions = 0;  // instruction executions in the range
};

struct LcovResult {
    std::vector<Unmapped> unmapped;
    // Source files the line tables name but this machine does not have (a library built
    // elsewhere): left out of the tracefile, which genhtml could not render. Those that ran:
    std::vector<std::string> absent_files;
    uint64_t absent_executions = 0;  // instruction executions in them
    uint32_t lines_found = 0;
    uint32_t lines_hit = 0;
};

// Writes one record per source file of `programs` that has line information (test name
// `test`), from instruction execution counts.
LcovResult WriteLcov(std::ostream& out, const Programs& programs,
                     const std::map<uint32_t, uint64_t>& counts, const std::string& test);

// What the tracefile leaves out, for the user, one line each ("" when nothing).
std::string DescribeLeftOut(const LcovResult& result);

}  // namespace insight
