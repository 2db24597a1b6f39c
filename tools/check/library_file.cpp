/*
 * Describes a library file without loading it: inspectLibrary makes the path absolute, hashes and
 * measures the content, then picks the PE or the ELF reader by the first bytes. Both readers
 * follow offsets found in the file through one FileReader, to learn the machine, whether the file
 * suits this checker and which libraries it needs. A value that cannot be read mostly counts as 0,
 * so a cut or damaged file ends with a shorter list instead of an error. Only a file that cannot
 * be opened, or a directory, sets readError, and it returns before the hash.
 */
#include "library_file.hpp"

#include <array>
#include <cstdio>
#include <fstream>
#include <optional>
#include <system_error>

#include "sha256.hpp"

namespace zelvo::check {

namespace {

// Limits on what a header may ask to be read: a damaged file is still read
// in bounded time.
constexpr std::size_t kLongestName = 256;
// Caps the section, import and program header loops, and the number of needed libraries collected
// from an ELF file.
constexpr std::size_t kMostEntries = 4096;

// Reads at absolute offsets in a file that may be shorter than its headers claim: bytes() and
// number() give nullopt when the whole range is not there, text() gives what it got.
class FileReader {
public:
    explicit FileReader(const std::filesystem::path& path) : in_(path, std::ios::binary) {}
    bool open() const { return in_.is_open(); }

    std::optional<std::vector<unsigned char>> bytes(std::uint64_t offset, std::size_t count) {
        std::vector<unsigned char> data(count);
        // An earlier read may have hit the end of the file; with the fail bit still set, the seek
        // would fail as well.
        in_.clear();
        in_.seekg(static_cast<std::streamoff>(offset));
        if (!in_.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(count))) {
            return std::nullopt;
        }
        return data;
    }
    std::optional<std::uint64_t> number(std::uint64_t offset, std::size_t width) {
        const auto data = bytes(offset, width);
        if (!data) {
            return std::nullopt;
        }
        std::uint64_t value = 0;
        // Little-endian, from the last byte down: the bytes 64 86 give 0x86, then 0x86 << 8 | 0x64
        // = 0x8664. The width may be at most 8.
        for (std::size_t i = width; i-- > 0;) {
            value = value << 8 | (*data)[i];
        }
        return value;
    }
    std::string text(std::uint64_t offset) {
        std::string name;
        in_.clear();
        in_.seekg(static_cast<std::streamoff>(offset));
        char c = 0;
        // Stops at the null byte, at 256 characters or at the end of the file, so an offset beyond
        // the file gives an empty name.
        while (name.size() < kLongestName && in_.get(c) && c != '\0') {
            name += c;
        }
        return name;
    }
    std::ifstream& stream() { return in_; }

private:
    std::ifstream in_;
};

std::string hexNumber(std::uint32_t value, int digits) {
    char text[16];
    // The digits are a minimum, filled with zeros: 0x14C with 4 digits shows as 0x014C.
    std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
    return text;
}

const char* peMachine(std::uint32_t machine) {
    switch (machine) {
        case 0x8664:
            return "x86-64";
        case 0x014C:
            return "x86";
        case 0xAA64:
            return "ARM64";
        case 0x01C4:
            return "ARM";
        case 0x0200:
            return "Itanium";
        default:
            return nullptr;
    }
}

const char* elfMachine(std::uint32_t machine) {
    switch (machine) {
        case 62:
            return "x86-64";
        case 3:
            return "x86";
        case 183:
            return "AArch64";
        case 40:
            return "ARM";
        case 243:
            return "RISC-V";
        default:
            return nullptr;
    }
}

void readPe(FileReader& in, LibraryFile& file) {
    const auto header = in.number(0x3C, 4);
    // The field at 0x3C holds the offset of the PE signature. A read that fails compares unequal
    // too, so a cut file is described as a plain MS-DOS program.
    if (!header || in.bytes(*header, 4) != std::vector<unsigned char>{'P', 'E', 0, 0}) {
        file.description = "an MS-DOS program, not a DLL (no PE header)";
        return;
    }
    file.format = LibraryFile::Format::Pe;
    const std::uint64_t coff = *header + 4;
    file.machine = static_cast<std::uint32_t>(in.number(coff, 2).value_or(0));
    const std::uint64_t sections = in.number(coff + 2, 2).value_or(0);
    const std::uint64_t optionalSize = in.number(coff + 16, 2).value_or(0);
    const std::uint64_t characteristics = in.number(coff + 18, 2).value_or(0);
    const std::uint64_t optional = coff + 20;
    const std::uint64_t magic = in.number(optional, 2).value_or(0);
    // The magic number of the optional header tells the layout: 0x20B for 64-bit, 0x10B for
    // 32-bit. The table offsets below depend on it.
    const bool wide = magic == 0x20B;
    const char* machine = peMachine(file.machine);
    const std::string kind = (characteristics & 0x2000) != 0 ? "DLL" : "program";
    file.description = std::string(wide             ? "a 64-bit "
                                   : magic == 0x10B ? "a 32-bit "
                                                    : "a ") +
                       kind + " for " +
                       (machine != nullptr ? machine : "machine " + hexNumber(file.machine, 4)) +
                       " (machine " + hexNumber(file.machine, 4) + " in its PE header)";
    // Only a 64-bit x86-64 DLL counts as fitting; a program with the same machine number does not.
    file.forThisMachine = wide && file.machine == 0x8664 && kind == "DLL";

    // The import table: an RVA, found in the section that holds it.
    const std::uint64_t directories = optional + (wide ? 112 : 96);
    const std::uint64_t directoryCount = in.number(optional + (wide ? 108 : 92), 4).value_or(0);
    // Imports are the second directory entry of 8 bytes each, so two entries, 16 bytes, must lie
    // within the optional header: at least 112 + 16 = 128 bytes in the 64-bit layout.
    if (directoryCount < 2 || optionalSize < (directories - optional) + 16) {
        return;
    }
    const std::uint64_t importRva = in.number(directories + 8, 4).value_or(0);
    struct Section {
        std::uint64_t address, size, offset;
    };
    std::vector<Section> table;
    const std::uint64_t sectionTable = optional + optionalSize;
    for (std::uint64_t i = 0; i < sections && i < kMostEntries; ++i) {
        const std::uint64_t at = sectionTable + 40 * i;
        const std::uint64_t virtualSize = in.number(at + 8, 4).value_or(0);
        const std::uint64_t rawSize = in.number(at + 16, 4).value_or(0);
        // Takes the larger of the size in memory and the size on disk, so that an address within
        // either is found in the section.
        table.push_back({in.number(at + 12, 4).value_or(0), std::max(virtualSize, rawSize),
                         in.number(at + 20, 4).value_or(0)});
    }
    // Turns an address in the loaded image into a file offset: with a section at address 0x2000
    // stored at offset 0x600, 0x2010 becomes 0x610. An address outside the sections gives nullopt.
    auto offsetOf = [&](std::uint64_t rva) -> std::optional<std::uint64_t> {
        for (const Section& section : table) {
            if (rva >= section.address && rva < section.address + section.size) {
                return rva - section.address + section.offset;
            }
        }
        return std::nullopt;
    };
    const auto imports = offsetOf(importRva);
    if (importRva == 0 || !imports) {
        return;
    }
    for (std::uint64_t i = 0; i < kMostEntries; ++i) {
        // Import descriptors are 20 bytes long with the address of the library's name at 12; a
        // zero there, or the end of the file, ends the table.
        const auto nameRva = in.number(*imports + 20 * i + 12, 4);
        if (!nameRva || *nameRva == 0) {
            break;
        }
        if (const auto name = offsetOf(*nameRva)) {
            file.needed.push_back(in.text(*name));
        }
    }
}

// Needs a file of at least 20 bytes, which the caller has checked: ident is dereferenced without a
// test.
void readElf(FileReader& in, LibraryFile& file) {
    file.format = LibraryFile::Format::Elf;
    const auto ident = in.bytes(0, 16);
    const bool wide = (*ident)[4] == 2;
    const bool little = (*ident)[5] == 1;
    file.machine = static_cast<std::uint32_t>(in.number(18, 2).value_or(0));
    const std::uint64_t type = in.number(16, 2).value_or(0);
    const char* machine = elfMachine(file.machine);
    file.description = std::string("an ELF ") +
                       (wide               ? "64-bit "
                        : (*ident)[4] == 1 ? "32-bit "
                                           : "") +
                       (type == 3   ? "shared object"
                        : type == 2 ? "program"
                                    : "file") +
                       " for " + (machine != nullptr ? machine : "machine " + std::to_string(file.machine)) +
                       " (e_machine " + std::to_string(file.machine) + " in its ELF header)";
    file.forThisMachine = wide && little && file.machine == 62 && type == 3;
    // number() reads little-endian, so the tables of a big-endian file are not followed.
    if (!little) {
        return;
    }
    // The dynamic section through the program headers: DT_NEEDED and
    // DT_SONAME are offsets into the string table at DT_STRTAB.
    const std::size_t word = wide ? 8 : 4;
    const std::uint64_t headers = in.number(wide ? 32 : 28, word).value_or(0);
    const std::uint64_t headerSize = in.number(wide ? 54 : 42, 2).value_or(0);
    const std::uint64_t headerCount = in.number(wide ? 56 : 44, 2).value_or(0);
    struct Segment {
        std::uint64_t type, offset, address, size;
    };
    std::vector<Segment> segments;
    for (std::uint64_t i = 0; i < headerCount && i < kMostEntries; ++i) {
        const std::uint64_t at = headers + i * headerSize;
        // Type, file offset, virtual address and size in the file; the 64-bit header has wider
        // fields and so other positions.
        segments.push_back({in.number(at, 4).value_or(0), in.number(at + (wide ? 8 : 4), word).value_or(0),
                            in.number(at + (wide ? 16 : 8), word).value_or(0),
                            in.number(at + (wide ? 32 : 16), word).value_or(0)});
    }
    std::optional<Segment> dynamic;
    for (const Segment& segment : segments) {
        // Type 2 is PT_DYNAMIC, the segment that holds the dynamic section; a statically linked
        // file has none and leaves needed empty.
        if (segment.type == 2) {
            dynamic = segment;
        }
    }
    if (!dynamic) {
        return;
    }
    std::vector<std::uint64_t> neededAt;
    std::optional<std::uint64_t> sonameAt;
    std::optional<std::uint64_t> strings;
    // Each entry is a tag and a value, 16 bytes together in a 64-bit file. Tag 0 ends the list,
    // and a read past the end of the file gives 0 as well. The offsets are only collected here,
    // because the string table's entry may come after the names that use it.
    for (std::uint64_t at = dynamic->offset;
         at + 2 * word <= dynamic->offset + dynamic->size && neededAt.size() < kMostEntries; at += 2 * word) {
        const std::uint64_t tag = in.number(at, word).value_or(0);
        const std::uint64_t value = in.number(at + word, word).value_or(0);
        if (tag == 0) {
            break;
        }
        if (tag == 1) {
            neededAt.push_back(value);
        } else if (tag == 5) {
            strings = value;
        } else if (tag == 14) {
            sonameAt = value;
        }
    }
    if (!strings) {
        return;
    }
    std::optional<std::uint64_t> stringsOffset;
    for (const Segment& segment : segments) {
        // DT_STRTAB is a virtual address, so the loadable segment (type 1) that contains it gives
        // the file offset: address 0x1400 in a segment at 0x1000 stored at 0x200 becomes 0x600.
        if (segment.type == 1 && *strings >= segment.address && *strings < segment.address + segment.size) {
            stringsOffset = *strings - segment.address + segment.offset;
        }
    }
    if (!stringsOffset) {
        return;
    }
    for (const std::uint64_t at : neededAt) {
        file.needed.push_back(in.text(*stringsOffset + at));
    }
    if (sonameAt) {
        file.soname = in.text(*stringsOffset + *sonameAt);
    }
}

}  // namespace

std::filesystem::path pathFromUtf8(const std::string& text) {
    // Goes through u8string because a path made from a plain std::string is read in the system's
    // narrow encoding, which on Windows need not be UTF-8.
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8Text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

LibraryFile inspectLibrary(const std::filesystem::path& given) {
    LibraryFile file;
    std::error_code error;
    file.path = std::filesystem::absolute(given, error).lexically_normal();
    if (error) {
        file.path = given;
    }
    file.shownPath = utf8Text(file.path);
    FileReader in(file.path);
    // A directory is asked for separately, since on some systems opening one as a file succeeds.
    if (!in.open() || std::filesystem::is_directory(file.path, error)) {
        file.readError = std::filesystem::exists(file.path, error) ? "cannot be read" : "does not exist";
        return file;
    }
    Sha256 digest;
    std::array<char, 65536> buffer;
    // The last block usually falls short and sets the fail bit, yet its bytes count: 70000 bytes
    // come as 65536 and then 4464, and the next read gives 0 and ends the loop.
    while (in.stream().read(buffer.data(), buffer.size()) || in.stream().gcount() > 0) {
        const auto got = static_cast<std::size_t>(in.stream().gcount());
        digest.add(reinterpret_cast<const unsigned char*>(buffer.data()), got);
        file.size += got;
    }
    file.sha256 = digest.finish();

    const auto magic = in.bytes(0, 4);
    if (magic && (*magic)[0] == 'M' && (*magic)[1] == 'Z') {
        // The 20 bytes cover the ident, the type and the machine, what readElf takes for granted.
        readPe(in, file);
    } else if (magic && *magic == std::vector<unsigned char>{0x7F, 'E', 'L', 'F'} && in.bytes(0, 20)) {
        readElf(in, file);
    } else {
        file.description = "neither a DLL nor an ELF shared object (no PE or ELF header)";
    }
    return file;
}

}  // namespace zelvo::check
