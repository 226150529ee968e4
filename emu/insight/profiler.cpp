/*
 * Turns a stream of executed blocks into a tree of call paths, each node holding the instructions
 * run there. on_block takes a block's name and link flag from a cache slot, settles the call the
 * previous block may have made or else looks for a return, then charges the leaf under the top
 * frame. Events must come in execution order, because pending_ and last_leaf_ refer to the block
 * before. The writers only read the tree, so they can be called in the middle of a run.
 */
#include "insight/profiler.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace insight {

namespace {

const char* EntryName(Entry e) {
    switch (e) {
        case Entry::Reset:
            return "[reset]";
        case Entry::Undefined:
            return "[undefined]";
        case Entry::SoftwareInterrupt:
            return "[swi]";
        case Entry::PrefetchAbort:
            return "[prefetch abort]";
        case Entry::DataAbort:
            return "[data abort]";
        case Entry::Irq:
            return "[irq]";
        case Entry::Fiq:
            return "[fiq]";
    }
    return "[?]";
}

// ARM instructions that write the pc: bx, a data-processing op, ldr or ldm into pc.
bool WritesPc(uint32_t w) {
    if ((w & 0x0ffffff0) == 0x012fff10)
        return true;
    if ((w & 0x0c00f000) == 0x0000f000 || (w & 0x0c10f000) == 0x0410f000)
        return true;
    return (w & 0x0e108000) == 0x08108000;
}

}  // namespace

Profiler::Profiler(const Programs& programs, Fetch fetch)
    : programs_(programs), fetch_(std::move(fetch)), slots_(kSlots) {
    nodes_.push_back(Node{});  // the root: no frame
    // Must be the first name added: name_at returns id 0 for an address outside the known
    // functions.
    name_id("[unknown]");
}

uint32_t Profiler::name_id(const std::string& name) {
    auto [it, added] = name_ids_.emplace(name, static_cast<uint32_t>(names_.size()));
    if (added)
        names_.push_back(name);
    return it->second;
}

uint32_t Profiler::name_at(uint32_t addr) {
    const Function* f = programs_.function_at(addr);
    return f ? name_id(f->name) : 0;
}

bool Profiler::ends_with_link(uint32_t addr, uint32_t size, uint32_t insns) const {
    if (insns == 0 || size < 2)
        return false;
    const uint32_t end = addr + size;
    // The average instruction size tells the two states apart: 12 bytes in 3 instructions is ARM,
    // 6 bytes in 3 is Thumb.
    if (size / insns < 4) {  // Thumb: the second half of a BL
        // The fetch is word-aligned, so bit 1 of the address picks the halfword: for end 0x8008
        // the word at 0x8004 is read and its upper half taken.
        const uint32_t word = fetch_((end - 2) & ~3u);
        const uint32_t half = (end - 2) & 2 ? word >> 16 : word & 0xffff;
        return (half & 0xf800) == 0xf800;
    }
    const uint32_t last = fetch_(end - 4);
    if ((last & 0x0f000000) == 0x0b000000 && (last >> 28) != 0xf)
        return true;  // bl
    if ((last & 0x0ffffff0) == 0x012fff30)
        return true;  // blx register
    // In ARM state pc reads as the instruction's address plus 8, so `mov lr, pc` at end - 8 leaves
    // end in lr, the same address on_block keeps in pending_ret_.
    return size >= 8 && WritesPc(last) && (fetch_(end - 8) & 0x0fffffff) == 0x01a0e00f;
}

Profiler::BlockInfo& Profiler::info(uint32_t addr, uint32_t size, uint32_t insns) {
    // Blocks can start on any halfword, hence the shift. Starts 0x2000 bytes apart share a slot
    // and evict each other, which costs a new lookup but no counts.
    BlockInfo& b = slots_[(addr >> 1) & (kSlots - 1)];
    if (b.addr != addr || b.size != size)
        b = BlockInfo{addr, size, name_at(addr), ends_with_link(addr, size, insns), ~0u, 0};
    return b;
}

// Finds or adds the node for `name` below `parent`. Nodes are only appended, so an id stays valid
// and a parent's id is lower than its child's, which ends the walk in path().
uint32_t Profiler::child(uint32_t parent, uint32_t name) {
    const uint64_t key = uint64_t{parent} << 32 | name;
    auto [it, added] = children_.emplace(key, static_cast<uint32_t>(nodes_.size()));
    if (added)
        nodes_.push_back(Node{parent, name, 0});
    return it->second;
}

void Profiler::push(uint32_t node, uint32_t ret) {
    // Past the limit the call is not recorded, and its callee is counted under the frame now on
    // top.
    if (stack_.size() < kMaxDepth)
        stack_.push_back(Frame{node, ret});
}

void Profiler::settle_pending(uint32_t next) {
    // A conditional BL that is not taken runs on at pending_ret_ and must not leave a frame.
    if (pending_ && next != pending_ret_)
        push(child(top(), pending_caller_), pending_ret_);
    pending_ = false;
}

void Profiler::on_block(uint32_t addr, uint32_t size, uint32_t insns, uint64_t times) {
    BlockInfo& b = info(addr, size, insns);
    if (pending_) {
        settle_pending(addr);
    } else {
        const size_t n = stack_.size();
        // Looking below the top lets a return drop frames whose own return was not seen. With 10
        // frames k runs from 10 to 3, and a match at k = 7 leaves 6.
        for (size_t k = n; k > 0 && k + kReturnSearch > n; --k) {
            if (stack_[k - 1].ret == addr) {
                stack_.resize(k - 1);
                break;
            }
        }
    }
    // The leaf is looked up again only when the block runs under another stack; the ~0u of a fresh
    // slot matches no node id.
    if (b.parent != top()) {
        b.parent = top();
        b.leaf = child(b.parent, b.name);
    }
    last_leaf_ = b.leaf;
    nodes_[last_leaf_].count += uint64_t{insns} * times;
    total_ += uint64_t{insns} * times;
    if (b.links) {
        pending_ = true;
        pending_ret_ = addr + size;
        pending_caller_ = b.name;
    }
}

void Profiler::on_block_cut(uint32_t, uint32_t, uint32_t insns) {
    // Takes back what on_block charged to this leaf, so it has to come before another block is
    // counted. The min keeps the unsigned counts from wrapping.
    Node& leaf = nodes_[last_leaf_];
    leaf.count -= std::min<uint64_t>(leaf.count, insns);
    total_ -= std::min<uint64_t>(total_, insns);
    pending_ = false;  // the block's last instruction did not run
}

void Profiler::on_entry(Entry entry, uint32_t resume) {
    // An entry right after a taken BL resumes at the callee, so that call's frame has to go below
    // the entry's own.
    settle_pending(resume);
    if (entry == Entry::Reset) {
        stack_.clear();
        return;
    }
    // An IRQ in f, called from main, gives the path main;f;[irq], with the handler's functions
    // below it.
    const uint32_t interrupted = child(top(), name_at(resume));
    push(child(interrupted, name_id(EntryName(entry))), resume);
}

void Profiler::forget_code() {
    // Every slot goes, whatever code changed; the tree, its counts and the shadow stack stay.
    std::fill(slots_.begin(), slots_.end(), BlockInfo{});
}

std::string Profiler::path(uint32_t node) const {
    std::vector<uint32_t> names;
    for (uint32_t n = node; n != 0; n = nodes_[n].parent) names.push_back(nodes_[n].name);
    std::string s;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (!s.empty())
            s += ';';
        s += names_[*it];
    }
    return s;
}

void Profiler::write_flat(std::ostream& out) const {
    // A function has one node per stack it ran under; adding them up by name id gives it a single
    // row.
    std::map<uint32_t, uint64_t> self;
    for (const Node& n : nodes_)
        if (n.count)
            self[n.name] += n.count;
    std::vector<std::pair<uint64_t, uint32_t>> rows;
    for (const auto& [name, count] : self) rows.emplace_back(count, name);
    std::sort(rows.begin(), rows.end(), [this](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : names_[a.second] < names_[b.second];
    });
    out << "# guest instructions per function, " << total_ << " in all\n";
    for (const auto& [count, name] : rows) {
        char line[64];
        std::snprintf(
            line, sizeof line, "%14llu %6.2f%%  ", static_cast<unsigned long long>(count),
            total_ ? 100.0 * static_cast<double>(count) / static_cast<double>(total_) : 0.0);
        out << line << names_[name] << "\n";
    }
}

void Profiler::write_folded(std::ostream& out) const {
    std::vector<std::pair<std::string, uint64_t>> rows;
    for (uint32_t i = 1; i < nodes_.size(); ++i)
        if (nodes_[i].count)
            rows.emplace_back(path(i), nodes_[i].count);
    std::sort(rows.begin(), rows.end());
    for (const auto& [stack, count] : rows) out << stack << " " << count << "\n";
}

}  // namespace insight
