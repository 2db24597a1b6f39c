/*
 * Finds how many bytes lie between a text's first byte and the end of the data object holding it,
 * from the library's ELF file on disk. The dynamic loader names that file and its load base; the
 * text's address less the base is then looked up in the symbol tables. Headers and symbols are
 * copied out through a bounds-checked read, and a lookup that finds nothing gives an empty result.
 */
#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "text_bounds.hpp"

namespace zelvo::check {

namespace {

template <typename Value>
bool readAt(const std::vector<char>& file, std::uint64_t offset, Value& value) {
    // Testing the offset first keeps the subtraction from wrapping; offset + sizeof value could
    // overflow for a huge offset.
    if (offset > file.size() || file.size() - offset < sizeof value) {
        return false;
    }
    // Copied because the offset need not be aligned for Value.
    std::memcpy(&value, file.data() + offset, sizeof value);
    return true;
}

}  // namespace

// The file's full symbol table, or its dynamic one where that is all it
// has: the data object whose bytes hold the text's first.
std::optional<TextObject> objectHolding(const char* text) {
    Dl_info info;
    link_map* library = nullptr;
    if (text == nullptr || dladdr1(text, &info, reinterpret_cast<void**>(&library), RTLD_DL_LINKMAP) == 0 ||
        library == nullptr || info.dli_fname == nullptr) {
        return std::nullopt;
    }
    std::ifstream stream(info.dli_fname, std::ios::binary);
    const std::vector<char> file((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    ElfW(Ehdr) header;
    if (!readAt(file, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_shentsize != sizeof(ElfW(Shdr))) {
        return std::nullopt;
    }
    // Symbols hold addresses relative to the load base: 0x7f0000004010 with base 0x7f0000000000
    // gives 0x4010.
    const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(text) - library->l_addr);
    // The full table goes first because it also lists local symbols; the dynamic one survives
    // stripping.
    for (const std::uint32_t wanted : {std::uint32_t{SHT_SYMTAB}, std::uint32_t{SHT_DYNSYM}}) {
        for (std::uint32_t i = 0; i < header.e_shnum; ++i) {
            ElfW(Shdr) table;
            ElfW(Shdr) names;
            if (!readAt(file, header.e_shoff + std::uint64_t{i} * sizeof table, table) ||
                table.sh_type != wanted ||
                !readAt(file, header.e_shoff + std::uint64_t{table.sh_link} * sizeof names, names)) {
                continue;
            }
            for (std::uint64_t at = 0; at + sizeof(ElfW(Sym)) <= table.sh_size; at += sizeof(ElfW(Sym))) {
                ElfW(Sym) symbol;
                if (!readAt(file, table.sh_offset + at, symbol) ||
                    ELF64_ST_TYPE(symbol.st_info) != STT_OBJECT || symbol.st_size == 0 ||
                    address < symbol.st_value || address - symbol.st_value >= symbol.st_size) {
                    continue;
                }
                TextObject object;
                // For a symbol at 0x4000 of size 0x20 and a text at 0x4010, 0x10 bytes remain.
                object.size = static_cast<std::size_t>(symbol.st_value + symbol.st_size - address);
                // A name outside the file stays empty; the size is still returned.
                if (symbol.st_name < names.sh_size && names.sh_offset + names.sh_size <= file.size()) {
                    const char* name = file.data() + names.sh_offset + symbol.st_name;
                    object.name.assign(name, strnlen(name, names.sh_size - symbol.st_name));
                }
                return object;
            }
        }
    }
    return std::nullopt;
}

}  // namespace zelvo::check
