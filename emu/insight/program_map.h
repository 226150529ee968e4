// What an ELF file says about the code it holds: the source line of each address (from the
// DWARF line tables, read with elfutils' libdw) and the functions (from the debug information
// and the symbol table), for coverage and profiles of the unchanged image.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace insight {

// Addresses [lo, hi) come from line `line` of files()[file].
struct LineRange {
    uint32_t lo = 0;
    uint32_t hi = 0;
    uint32_t file = 0;
    uint32_t line = 0;
};

struct Function {
    std::string name;  // demangled, with its parameters for C++
    uint32_t lo = 0;
    uint32_t hi = 0;
    // Where the definition is (debug information only; `has_source` false for a bare symbol).
    bool has_source = false;
    uint32_t file = 0;
    uint32_t line = 0;
};

class ProgramMap {
   public:
    // Nothing, with a message naming the file, when it is no 32-bit ARM ELF file or holds
    // neither symbols nor line information (a stripped file).
    static std::optional<ProgramMap> Load(const std::string& path, std::string& error);

    const std::string& path() const { return path_; }
    const std::vector<std::string>& files() const { return files_; }
    // Sorted by address, not overlapping.
    const std::vector<LineRange>& lines() const { return lines_; }
    // Sorted by address, not overlapping.
    const std::vector<Function>& functions() const { return functions_; }
    bool has_lines() const { return !lines_.empty(); }
    // Lowest address of the first loadable segment (where the program is loaded).
    uint32_t load_base() const { return load_base_; }

    const LineRange* line_at(uint32_t addr) const;
    const Function* function_at(uint32_t addr) const;

   private:
    friend class ProgramMapReader;
    std::string path_;
    std::vector<std::string> files_;
    std::vector<LineRange> lines_;
    std::vector<Function> functions_;
    uint32_t load_base_ = 0;
};

// The programs of a run: each map with the addresses its code runs at. A program runs at the
// addresses it was linked for and, when it is started where it was stored (a monitor from
// flash before it copies itself), there too: `alias` says where its load_base() is then.
class Programs {
   public:
    struct Window {
        uint32_t lo = 0;
        uint32_t hi = 0;
        int64_t to_elf = 0;  // added to a run address to give the ELF address
        size_t program = 0;
        bool alias = false;
    };
    void add(ProgramMap map, std::vector<uint32_t> aliases = {});
    const std::vector<ProgramMap>& maps() const { return maps_; }
    // The program and ELF address of a run address, or nothing.
    const Window* window_at(uint32_t addr) const;
    const Function* function_at(uint32_t addr) const;

   private:
    std::vector<ProgramMap> maps_;
    std::vector<Window> windows_;
};

}  // namespace insight
