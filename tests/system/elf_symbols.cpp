/*
 * Reads the whole file into memory and copies headers and symbols out with memcpy, which avoids
 * alignment trouble. Section headers lead to the symbol table, whose link names the string table.
 * An unreadable, short or non-32-bit file gives an empty map.
 */
#include "elf_symbols.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace korax_system {

std::map<std::string, uint32_t> ReadElfSymbols(const std::string& path) {
    std::map<std::string, uint32_t> symbols;
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
    Elf32_Ehdr eh;
    if (f.size() < sizeof eh)
        return symbols;
    std::memcpy(&eh, f.data(), sizeof eh);
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS32)
        return symbols;
    // Fetches header i and reports whether both it and the section's contents lie within the file.
    // The 64-bit sums keep large offsets from wrapping.
    auto section = [&](unsigned i, Elf32_Shdr& sh) {
        const uint64_t at = eh.e_shoff + static_cast<uint64_t>(i) * sizeof(Elf32_Shdr);
        if (at + sizeof sh > f.size())
            return false;
        std::memcpy(&sh, f.data() + at, sizeof sh);
        return sh.sh_offset + static_cast<uint64_t>(sh.sh_size) <= f.size();
    };
    for (unsigned i = 0; i < eh.e_shnum; ++i) {
        Elf32_Shdr symtab, strtab;
        if (!section(i, symtab) || symtab.sh_type != SHT_SYMTAB)
            continue;
        if (!section(symtab.sh_link, strtab))
            continue;
        for (uint32_t off = 0; off + sizeof(Elf32_Sym) <= symtab.sh_size;
             off += sizeof(Elf32_Sym)) {
            Elf32_Sym sym;
            std::memcpy(&sym, f.data() + symtab.sh_offset + off, sizeof sym);
            if (sym.st_name == 0 || sym.st_name >= strtab.sh_size)
                continue;
            const char* name =
                reinterpret_cast<const char*>(f.data() + strtab.sh_offset + sym.st_name);
            // Bounds the name by the end of the string table in case its terminator is missing.
            const size_t max = strtab.sh_size - sym.st_name;
            // emplace keeps the first value when a name occurs twice.
            symbols.emplace(std::string(name, strnlen(name, max)), sym.st_value);
        }
    }
    return symbols;
}

}  // namespace korax_system
