// A profile of a run in guest instructions: per function (flat) and per call stack (folded
// stacks, "caller;callee count", the text flame-graph tools read). The call stack is a shadow
// kept from the blocks alone: a block that ends in a branch with link (BL, or `mov lr, pc`
// before a branch) and is not followed by the instruction after it made a call; a block that
// starts where a call would return returns to that frame. Interrupts and exceptions push a
// frame of their own ("[irq]", "[swi]", ...) above the code they interrupted, popped when the
// handler goes back there.
#pragma once
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "insight/program_map.h"
#include "insight/run_observer.h"

namespace insight {

class Profiler : public RunObserver {
   public:
    // The little-endian word at an address of guest memory (the code the blocks ran).
    using Fetch = std::function<uint32_t(uint32_t addr)>;
    Profiler(const Programs& programs, Fetch fetch);

    void on_block(uint32_t addr, uint32_t size, uint32_t insns, uint64_t times) override;
    void on_block_cut(uint32_t addr, uint32_t size, uint32_t insns) override;
    void on_entry(Entry entry, uint32_t resume) override;
    // Code changed in memory (a download): what was learnt about its blocks is dropped.
    void forget_code();

    uint64_t total() const { return total_; }
    // Depth of the shadow stack now (frames below the running function).
    size_t depth() const { return stack_.size(); }
    void write_flat(std::ostream& out) const;
    void write_folded(std::ostream& out) const;

   private:
    struct Node {
        uint32_t parent = 0;
        uint32_t name = 0;
        uint64_t count = 0;
    };
    struct Frame {
        uint32_t node = 0;  // the path up to the caller
        uint32_t ret = 0;   // where the call returns to
    };
    struct BlockInfo {
        uint32_t addr = 0xffffffff;
        uint32_t size = 0;
        uint32_t name = 0;
        bool links = false;
        uint32_t parent = ~0u;  // the stack this block last ran under, and its node there
        uint32_t leaf = 0;
    };
    static constexpr size_t kSlots = 4096;
    static constexpr size_t kMaxDepth = 256;
    static constexpr size_t kReturnSearch = 8;  // frames looked at for a return

    BlockInfo& info(uint32_t addr, uint32_t size, uint32_t insns);
    bool ends_with_link(uint32_t addr, uint32_t size, uint32_t insns) const;
    uint32_t name_id(const std::string& name);
    uint32_t name_at(uint32_t addr);
    uint32_t child(uint32_t parent, uint32_t name);
    uint32_t top() const { return stack_.empty() ? 0 : stack_.back().node; }
    void push(uint32_t node, uint32_t ret);
    void settle_pending(uint32_t next);
    std::string path(uint32_t node) const;

    const Programs& programs_;
    Fetch fetch_;
    std::vector<BlockInfo> slots_;
    std::vector<std::string> names_;
    std::unordered_map<std::string, uint32_t> name_ids_;
    std::vector<Node> nodes_;
    std::unordered_map<uint64_t, uint32_t> children_;
    std::vector<Frame> stack_;
    bool pending_ = false;  // the last block ended with a branch with link
    uint32_t pending_ret_ = 0;
    uint32_t pending_caller_ = 0;
    uint32_t last_leaf_ = 0;
    uint64_t total_ = 0;
};

}  // namespace insight
