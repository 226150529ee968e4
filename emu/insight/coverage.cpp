/*
 * Turns executed blocks into execution counts per instruction, and those into an LCOV tracefile.
 * Coverage gathers blocks in a small slot table that spills into a map, with cut blocks kept
 * apart; instruction_counts combines all three. WriteLcov then moves the counts from run addresses
 * to each program's ELF addresses, folds them into lines and functions per source file, and prints
 * the records. What cannot be attributed, because there is no line information or the source file
 * is absent, is gathered in LcovResult, which DescribeLeftOut puts into words.
 */
#include "insight/coverage.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>

namespace insight {

namespace {

// The count is how often the function's first instruction ran, summed over the programs that
// contain it.
struct FunctionRecord {
    uint32_t line = 0;
    uint64_t count = 0;
};

// Keyed by line number and by function name, so the records come out sorted, and code from several
// programs built from one source file meets in one entry.
struct FileRecord {
    std::map<uint32_t, uint64_t> lines;
    std::map<std::string, FunctionRecord> functions;
};

// Spreads a block's count over its instruction addresses, or takes it away again. A block at 0x100
// of 12 bytes and 3 instructions has width 4 and touches 0x100, 0x104 and 0x108.
void AddInstructions(std::map<uint32_t, uint64_t>& counts, const std::array<uint32_t, 3>& block,
                     uint64_t times, bool remove) {
    const auto [addr, size, insns] = block;
    if (insns == 0 || size == 0)
        return;
    // In Thumb code a BL counts as two instructions: one per halfword, as elsewhere.
    const uint32_t width = std::max(size / insns, 2u);
    for (uint32_t a = addr; a < addr + size; a += width) {
        uint64_t& c = counts[a];
        // Removal stops at 0, since the counts are unsigned and would wrap to a huge number.
        c = remove ? (c > times ? c - times : 0) : c + times;
    }
}

// Executions per ELF address of each program (an alias adds to its program's addresses).
std::vector<std::map<uint32_t, uint64_t>> PerProgram(const Programs& programs,
                                                     const std::map<uint32_t, uint64_t>& counts,
                                                     std::vector<Unmapped>& unmapped) {
    std::vector<std::map<uint32_t, uint64_t>> out(programs.maps().size());
    auto note_unmapped = [&](uint32_t addr, uint64_t n) {
        // The counts arrive in ascending address order, so comparing with the last range is
        // enough. Unmapped 0x100 and 0x104 join into one range; 0x10c after them is 8 bytes on and
        // starts another.
        if (!unmapped.empty() && addr - unmapped.back().last <= 4) {
            unmapped.back().last = addr;
            unmapped.back().executions += n;
        } else {
            unmapped.push_back(Unmapped{addr, addr, n});
        }
    };
    for (const auto& [addr, n] : counts) {
        if (n == 0)
            continue;
        const Programs::Window* w = programs.window_at(addr);
        const uint32_t elf_addr = w ? static_cast<uint32_t>(addr + w->to_elf) : 0;
        if (!w || !programs.maps()[w->program].line_at(elf_addr)) {
            note_unmapped(addr, n);
            continue;
        }
        // Adding matters here: code run through two windows of one program ends at the same ELF
        // address.
        out[w->program][elf_addr] += n;
    }
    return out;
}

// The range is half open: an instruction at hi belongs to the next range. It gives 0 when nothing
// in the range ran.
uint64_t MostIn(const std::map<uint32_t, uint64_t>& counts, uint32_t lo, uint32_t hi) {
    uint64_t most = 0;
    for (auto it = counts.lower_bound(lo); it != counts.end() && it->first < hi; ++it)
        most = std::max(most, it->second);
    return most;
}

uint64_t SumIn(const std::map<uint32_t, uint64_t>& counts, uint32_t lo, uint32_t hi) {
    uint64_t sum = 0;
    for (auto it = counts.lower_bound(lo); it != counts.end() && it->first < hi; ++it)
        sum += it->second;
    return sum;
}

void Collect(const ProgramMap& map, const std::map<uint32_t, uint64_t>& counts,
             std::map<std::string, FileRecord>& files, LcovResult& result) {
    std::vector<bool> present(map.files().size());
    for (size_t i = 0; i < present.size(); ++i) {
        std::error_code ec;
        // Looked up once per file, since many line ranges share one. The error code form makes a
        // failed lookup count as absent instead of throwing.
        present[i] = std::filesystem::is_regular_file(map.files()[i], ec);
    }
    std::set<uint32_t> absent_ran;
    for (const LineRange& r : map.lines()) {
        if (!present[r.file]) {
            const uint64_t ran = SumIn(counts, r.lo, r.hi);
            result.absent_executions += ran;
            if (ran)
                absent_ran.insert(r.file);
            continue;
        }
        // The entry is created even when nothing ran, which is how lines never executed reach the
        // tracefile with a count of 0.
        uint64_t& c = files[map.files()[r.file]].lines[r.line];
        // A line may own several address ranges, and several programs may share it. Taking the
        // maximum keeps a line with ranges run 1 and 10 times at 10, not 11.
        c = std::max(c, MostIn(counts, r.lo, r.hi));
    }
    for (uint32_t f : absent_ran) result.absent_files.push_back(map.files()[f]);
    for (const Function& f : map.functions()) {
        if (!f.has_source || !present[f.file])
            continue;
        // Only the entry address is looked up, so a loop inside the function does not raise its
        // call count.
        auto it = counts.find(f.lo);
        FunctionRecord& rec = files[map.files()[f.file]].functions[f.name];
        rec.line = f.line;
        rec.count += it == counts.end() ? 0 : it->second;
    }
}

}  // namespace

Coverage::Coverage() : slots_(kSlots) {}

// Called from on_block when another block needs the slot. Addresses 0x2000 apart share one, so a
// block can be spilled many times, and its parts add up here.
void Coverage::spill(const Slot& s) {
    blocks_[{s.addr, s.size, s.insns}] += s.times;
}

void Coverage::on_block_cut(uint32_t addr, uint32_t size, uint32_t insns) {
    cuts_[{addr, size, insns}] += 1;
}

std::map<uint32_t, uint64_t> Coverage::instruction_counts() const {
    std::map<uint32_t, uint64_t> counts;
    for (const auto& [block, times] : blocks_) AddInstructions(counts, block, times, false);
    // Blocks still in the table have not been spilled and would be missing without this loop.
    // Slots with a count of 0 were never filled.
    for (const Slot& s : slots_)
        if (s.times)
            AddInstructions(counts, {s.addr, s.size, s.insns}, s.times, false);
    // Cuts go last: removal stops at 0, so taking them off before every run is added would lose
    // part of them.
    for (const auto& [block, times] : cuts_) AddInstructions(counts, block, times, true);
    return counts;
}

LcovResult WriteLcov(std::ostream& out, const Programs& programs,
                     const std::map<uint32_t, uint64_t>& counts, const std::string& test) {
    LcovResult result;
    const auto per_program = PerProgram(programs, counts, result.unmapped);
    std::map<std::string, FileRecord> files;
    for (size_t i = 0; i < programs.maps().size(); ++i)
        Collect(programs.maps()[i], per_program[i], files, result);
    for (const auto& [path, rec] : files) {
        out << "TN:" << test << "\nSF:" << path << "\n";
        uint32_t fn_hit = 0;
        // Each FN line gives a function's place and the FNDA line of the same name its count, so
        // both loops walk the same map.
        for (const auto& [name, f] : rec.functions) out << "FN:" << f.line << "," << name << "\n";
        for (const auto& [name, f] : rec.functions) {
            out << "FNDA:" << f.count << "," << name << "\n";
            fn_hit += f.count != 0;
        }
        out << "FNF:" << rec.functions.size() << "\nFNH:" << fn_hit << "\n";
        uint32_t hit = 0;
        for (const auto& [line, count] : rec.lines) {
            out << "DA:" << line << "," << count << "\n";
            hit += count != 0;
        }
        out << "LF:" << rec.lines.size() << "\nLH:" << hit << "\nend_of_record\n";
        result.lines_found += static_cast<uint32_t>(rec.lines.size());
        result.lines_hit += hit;
    }
    return result;
}

std::string DescribeLeftOut(const LcovResult& result) {
    std::string s;
    char text[160];
    if (!result.unmapped.empty()) {
        uint64_t total = 0;
        for (const Unmapped& u : result.unmapped) total += u.executions;
        // The first range is part of the sentence; up to three more follow, then a number. Six
        // ranges print four and "and 2 more ranges".
        std::snprintf(text, sizeof text,
                      "%llu instruction executions have no line information, at 0x%08x-0x%08x",
                      static_cast<unsigned long long>(total), result.unmapped[0].first,
                      result.unmapped[0].last);
        s += text;
        for (size_t i = 1; i < result.unmapped.size() && i < 4; ++i) {
            std::snprintf(text, sizeof text, ", 0x%08x-0x%08x", result.unmapped[i].first,
                          result.unmapped[i].last);
            s += text;
        }
        if (result.unmapped.size() > 4)
            s += " and " + std::to_string(result.unmapped.size() - 4) + " more ranges";
        s += "\n";
    }
    // A nonzero count comes with at least one file name, as Collect records both together; the
    // closing parenthesis below relies on that, since the first name opens it.
    if (result.absent_executions) {
        std::snprintf(text, sizeof text,
                      "%llu instruction executions are in %zu source file%s not on this machine",
                      static_cast<unsigned long long>(result.absent_executions),
                      result.absent_files.size(), result.absent_files.size() == 1 ? "" : "s");
        s += text;
        for (size_t i = 0; i < result.absent_files.size() && i < 3; ++i)
            s += (i ? ", " : " (") +
                 std::filesystem::path(result.absent_files[i]).filename().string();
        s += result.absent_files.size() > 3 ? ", ...)\n" : ")\n";
    }
    return s;
}

}  // namespace insight
