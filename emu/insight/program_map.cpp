/*
 * Builds an address index from an ELF file and translates run addresses to it. Load opens the file
 * and hands it to a ProgramMapReader, which collects raw ranges first from the symbol table, then
 * from the DWARF units. finish() must come last, since it sorts and trims them into the disjoint
 * order that the binary search in Find relies on. Programs holds the finished maps and a list of
 * address windows: a lookup takes the first window around the address, shifts the address to the
 * linked one and asks that program's map.
 */
#include "insight/program_map.h"

#include <cxxabi.h>
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <gelf.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

namespace insight {

namespace {

// __cxa_demangle returns malloc memory, hence the free deleter. It fails on a plain C name, which
// is then kept as it is.
std::string Demangled(const char* name) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> out(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    return status == 0 && out ? std::string(out.get()) : std::string(name);
}

// Load declares it before the Elf handle and calls elf_end itself, so the descriptor closes on
// every return path and after the handle is gone.
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0)
            close(fd);
    }
};

// Sorted, and where two entries overlap the later one starts where the earlier one ends.
template <typename T>
void SortDisjoint(std::vector<T>& v) {
    // Stable, so among entries with the same start the order they came in decides which one keeps
    // the range.
    std::stable_sort(v.begin(), v.end(), [](const T& a, const T& b) { return a.lo < b.lo; });
    std::vector<T> out;
    for (T& e : v) {
        // [0, 10) and [4, 20) become [0, 10) and [10, 20). A [4, 8) after [0, 10) would start at
        // 10, past its end, and is dropped. Raising lo keeps the output sorted, as no entry starts
        // below the end of the one before.
        if (!out.empty() && e.lo < out.back().hi)
            e.lo = out.back().hi;
        if (e.lo < e.hi)
            out.push_back(std::move(e));
    }
    v = std::move(out);
}

template <typename T>
const T* Find(const std::vector<T>& v, uint32_t addr) {
    // In a sorted, disjoint list only the entry before the first one starting above addr can hold
    // it; the test of hi then rejects an address in a gap.
    auto it =
        std::upper_bound(v.begin(), v.end(), addr, [](uint32_t a, const T& e) { return a < e.lo; });
    if (it == v.begin())
        return nullptr;
    --it;
    return addr < it->hi ? &*it : nullptr;
}

}  // namespace

// Reads one file; the map's members are filled in place.
class ProgramMapReader {
   public:
    explicit ProgramMapReader(ProgramMap& map) : map_(map) {}

    bool read_elf(Elf* elf, std::string& error) {
        GElf_Ehdr ehdr;
        if (!gelf_getehdr(elf, &ehdr) || ehdr.e_ident[EI_CLASS] != ELFCLASS32 ||
            ehdr.e_machine != EM_ARM) {
            error = map_.path_ + ": not a 32-bit ARM ELF file";
            return false;
        }
        size_t phnum = 0;
        elf_getphdrnum(elf, &phnum);
        // A flag rather than a test for zero, because 0 is a valid load address.
        bool have_base = false;
        for (size_t i = 0; i < phnum; ++i) {
            GElf_Phdr ph;
            if (gelf_getphdr(elf, static_cast<int>(i), &ph) && ph.p_type == PT_LOAD &&
                (!have_base || ph.p_vaddr < map_.load_base_)) {
                map_.load_base_ = static_cast<uint32_t>(ph.p_vaddr);
                have_base = true;
            }
        }
        read_symbols(elf);
        return true;
    }

    void read_dwarf(Dwarf* dw) {
        Dwarf_Off off = 0, next = 0;
        size_t header = 0;
        // dwarf_nextcu returns 0 as long as it finds a unit, and the unit's own entry lies
        // `header` bytes after the unit's offset.
        while (dwarf_nextcu(dw, off, &next, &header, nullptr, nullptr, nullptr) == 0) {
            Dwarf_Die cu;
            if (dwarf_offdie(dw, off + header, &cu)) {
                read_lines(&cu);
                read_functions(&cu);
            }
            off = next;
        }
    }

    void finish() {
        SortDisjoint(map_.lines_);
        // A function known from the debug information replaces its bare symbol.
        std::stable_sort(map_.functions_.begin(), map_.functions_.end(),
                         [](const Function& a, const Function& b) {
                             // At equal starts the entry with source goes first, and SortDisjoint
                             // trims the symbol behind it: two entries [0x100, 0x140) leave one,
                             // while a symbol reaching to 0x150 keeps [0x140, 0x150).
                             return a.lo != b.lo ? a.lo < b.lo : a.has_source > b.has_source;
                         });
        SortDisjoint(map_.functions_);
    }

   private:
    // Functions of the symbol table; a label in code without a size (assembler text) reaches
    // to the next symbol or the end of its section.
    void read_symbols(Elf* elf) {
        std::vector<Function> sized, labels;
        std::map<size_t, uint32_t> section_end;
        Elf_Scn* scn = nullptr;
        while ((scn = elf_nextscn(elf, scn))) {
            GElf_Shdr sh;
            // An entry size of zero is skipped because it is the divisor for the symbol count.
            if (!gelf_getshdr(scn, &sh) || sh.sh_type != SHT_SYMTAB || !sh.sh_entsize)
                continue;
            Elf_Data* data = elf_getdata(scn, nullptr);
            const size_t count = sh.sh_size / sh.sh_entsize;
            for (size_t i = 0; data && i < count; ++i) {
                GElf_Sym sym;
                if (!gelf_getsym(data, static_cast<int>(i), &sym))
                    continue;
                const int type = GELF_ST_TYPE(sym.st_info);
                const char* name = elf_strptr(elf, sh.sh_link, sym.st_name);
                // Names such as $a, $t and $d are ARM mapping symbols, which mark where ARM code,
                // Thumb code or data begins. STT_NOTYPE is let in because assembler labels often
                // carry no type.
                if ((type != STT_FUNC && type != STT_NOTYPE) || !name || !*name || *name == '$')
                    continue;
                GElf_Shdr code;
                Elf_Scn* in = elf_getscn(elf, sym.st_shndx);
                // Reserved indexes, such as those of absolute and common symbols, name no real
                // section, and a section without SHF_EXECINSTR holds no code.
                if (sym.st_shndx == SHN_UNDEF || sym.st_shndx >= SHN_LORESERVE || !in ||
                    !gelf_getshdr(in, &code) || !(code.sh_flags & SHF_EXECINSTR))
                    continue;
                Function f;
                f.name = Demangled(name);
                f.lo = static_cast<uint32_t>(sym.st_value) & ~1u;  // Thumb bit
                f.hi = f.lo + static_cast<uint32_t>(sym.st_size);
                if (sym.st_size) {
                    sized.push_back(std::move(f));
                } else {
                    // A provisional end, the furthest the label can reach; the pass over `starts`
                    // pulls it in.
                    f.hi = static_cast<uint32_t>(code.sh_addr + code.sh_size);
                    labels.push_back(std::move(f));
                }
            }
        }
        std::vector<uint32_t> starts;
        for (const auto* v : {&sized, &labels})
            for (const Function& f : *v) starts.push_back(f.lo);
        std::sort(starts.begin(), starts.end());
        for (Function& f : labels) {
            // Strictly greater, so labels that share an address do not cut each other to nothing.
            // A label at 0x100 with the next symbol at 0x120 and a section end of 0x200 gets
            // [0x100, 0x120).
            auto next = std::upper_bound(starts.begin(), starts.end(), f.lo);
            if (next != starts.end())
                f.hi = std::min(f.hi, *next);
        }
        // Sized symbols go in first, so at the same address the stable sorts in finish() prefer
        // them to labels.
        for (auto* v : {&sized, &labels})
            for (Function& f : *v) map_.functions_.push_back(std::move(f));
    }

    uint32_t file_index(const char* name, const char* comp_dir) {
        std::filesystem::path p(name ? name : "?");
        if (p.is_relative() && comp_dir)
            p = std::filesystem::path(comp_dir) / p;
        // Normalised as text, without touching the disk, so units that spell one file differently
        // share an index: src/../lib/x.c in /build gives /build/lib/x.c.
        const std::string key = p.lexically_normal().string();
        auto [it, added] = file_ids_.emplace(key, static_cast<uint32_t>(map_.files_.size()));
        if (added)
            map_.files_.push_back(key);
        return it->second;
    }

    static const char* CompDir(Dwarf_Die* cu) {
        Dwarf_Attribute attr;
        return dwarf_formstring(dwarf_attr(cu, DW_AT_comp_dir, &attr));
    }

    void read_lines(Dwarf_Die* cu) {
        Dwarf_Lines* lines = nullptr;
        size_t n = 0;
        if (dwarf_getsrclines(cu, &lines, &n) != 0)
            return;
        const char* comp_dir = CompDir(cu);
        for (size_t i = 0; i + 1 < n; ++i) {
            Dwarf_Line* row = dwarf_onesrcline(lines, i);
            Dwarf_Line* after = dwarf_onesrcline(lines, i + 1);
            Dwarf_Addr lo = 0, hi = 0;
            bool end = false;
            int line = 0;
            if (!row || !after || dwarf_lineendsequence(row, &end) != 0 || end ||
                dwarf_lineaddr(row, &lo) != 0 || dwarf_lineaddr(after, &hi) != 0 ||
                dwarf_lineno(row, &line) != 0 || line <= 0 || hi <= lo)
                continue;
            LineRange r;
            r.lo = static_cast<uint32_t>(lo);
            r.hi = static_cast<uint32_t>(hi);
            r.line = static_cast<uint32_t>(line);
            r.file = file_index(dwarf_linesrc(row, nullptr, nullptr), comp_dir);
            map_.lines_.push_back(r);
        }
    }

    void read_functions(Dwarf_Die* cu) {
        const char* comp_dir = CompDir(cu);
        Dwarf_Die child;
        if (dwarf_child(cu, &child) != 0)
            return;
        do {
            const int tag = dwarf_tag(&child);
            // Functions in namespaces and classes are nested below these entries, hence the
            // recursion; the children of a subprogram are not searched.
            if (tag == DW_TAG_namespace || tag == DW_TAG_class_type || tag == DW_TAG_structure_type)
                read_functions(&child);
            else if (tag == DW_TAG_subprogram)
                add_subprogram(&child, comp_dir);
        } while (dwarf_siblingof(&child, &child) == 0);
    }

    void add_subprogram(Dwarf_Die* die, const char* comp_dir) {
        Dwarf_Addr lo = 0, hi = 0;
        // A declaration, or a function that exists only inlined, has no address range of its own
        // and is left out.
        if (dwarf_lowpc(die, &lo) != 0 || dwarf_highpc(die, &hi) != 0 || hi <= lo)
            return;
        Function f;
        Dwarf_Attribute attr;
        // A member function defined outside its class has its linkage name on the declaration it
        // refers to; dwarf_attr_integrate follows that reference.
        const char* linkage =
            dwarf_formstring(dwarf_attr_integrate(die, DW_AT_linkage_name, &attr));
        const char* name = dwarf_diename(die);
        f.name = linkage ? Demangled(linkage) : std::string(name ? name : "?");
        f.lo = static_cast<uint32_t>(lo);
        f.hi = static_cast<uint32_t>(hi);
        int line = 0;
        const char* file = dwarf_decl_file(die);
        if (file && dwarf_decl_line(die, &line) == 0 && line > 0) {
            f.has_source = true;
            f.file = file_index(file, comp_dir);
            f.line = static_cast<uint32_t>(line);
        }
        map_.functions_.push_back(std::move(f));
    }

    ProgramMap& map_;
    std::map<std::string, uint32_t> file_ids_;
};

std::optional<ProgramMap> ProgramMap::Load(const std::string& path, std::string& error) {
    ProgramMap map;
    map.path_ = path;
    // libelf requires this call before elf_begin.
    elf_version(EV_CURRENT);
    FdCloser fd{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (fd.fd < 0) {
        error = path + ": cannot open";
        return std::nullopt;
    }
    Elf* elf = elf_begin(fd.fd, ELF_C_READ, nullptr);
    if (!elf || elf_kind(elf) != ELF_K_ELF) {
        if (elf)
            elf_end(elf);
        error = path + ": not an ELF file";
        return std::nullopt;
    }
    ProgramMapReader reader(map);
    bool ok = reader.read_elf(elf, error);
    if (ok) {
        // Null when there is no debug information to read; the symbols alone then make the map.
        if (Dwarf* dw = dwarf_begin_elf(elf, DWARF_C_READ, nullptr)) {
            reader.read_dwarf(dw);
            // Must come before elf_end, because the Dwarf handle works on the Elf one.
            dwarf_end(dw);
        }
        reader.finish();
    }
    elf_end(elf);
    if (!ok)
        return std::nullopt;
    if (map.functions_.empty() && map.lines_.empty()) {
        error = path + ": no symbols and no line information (a stripped file?)";
        return std::nullopt;
    }
    return map;
}

const LineRange* ProgramMap::line_at(uint32_t addr) const {
    return Find(lines_, addr);
}

const Function* ProgramMap::function_at(uint32_t addr) const {
    return Find(functions_, addr);
}

void Programs::add(ProgramMap map, std::vector<uint32_t> aliases) {
    // Windows name their program by index, which stays right when maps_ grows and moves its
    // elements.
    const size_t index = maps_.size();
    uint32_t lo = map.load_base(), hi = lo;
    // The window reaches from the load base to the highest end of a known line or function. Gaps
    // inside it are possible, and there function_at returns null.
    for (const LineRange& r : map.lines()) hi = std::max(hi, r.hi);
    for (const Function& f : map.functions()) hi = std::max(hi, f.hi);
    maps_.push_back(std::move(map));
    // The addresses a program is linked for come before any alias of another program.
    auto first_alias =
        std::find_if(windows_.begin(), windows_.end(), [](const Window& w) { return w.alias; });
    windows_.insert(first_alias, Window{lo, hi, 0, index, false});
    // For a program linked at 0x8000 and stored at 0x40000000, to_elf is 0x8000 - 0x40000000, so
    // run address 0x40000010 becomes 0x8010. The signed 64-bit type holds a shift in either
    // direction.
    for (uint32_t at : aliases)
        windows_.push_back(Window{at, at + (hi - lo), int64_t{lo} - int64_t{at}, index, true});
}

const Programs::Window* Programs::window_at(uint32_t addr) const {
    // The first match wins, so where windows overlap a linked address beats an alias, and an alias
    // added earlier beats a later one.
    for (const Window& w : windows_)
        if (addr >= w.lo && addr < w.hi)
            return &w;
    return nullptr;
}

const Function* Programs::function_at(uint32_t addr) const {
    const Window* w = window_at(addr);
    return w ? maps_[w->program].function_at(static_cast<uint32_t>(addr + w->to_elf)) : nullptr;
}

}  // namespace insight
