// What the checker says about the file it was given before loading it:
// where it is, its size, its SHA-256 and its version, and, read from its
// own headers, what kind of library it is and which libraries it needs, so
// that a load failure can be put in words.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zelvo::loader {
class DriverLibrary;
}

namespace zelvo::check {

struct LibraryFile {
    std::filesystem::path path;  // absolute
    std::string shownPath;       // the same, as UTF-8 text
    std::string readError;       // set when the file cannot be read

    std::uintmax_t size = 0;
    std::string sha256;

    enum class Format { Unknown, Pe, Elf };
    Format format = Format::Unknown;
    // "a 64-bit DLL for x86-64", "an ELF 32-bit file for x86", ...
    std::string description;
    bool forThisMachine = false;  // the 64-bit x86 build this checker loads
    std::uint32_t machine = 0;    // the header's own number
    // The libraries it imports (PE import table, ELF DT_NEEDED), and its
    // SONAME.
    std::vector<std::string> needed;
    std::string soname;
};

// The file a bare name or a relative path names in the current folder.
LibraryFile inspectLibrary(const std::filesystem::path& given);

// The text reported for the file's version: the DLL's version resource on
// Windows, the library's SONAME elsewhere.
std::string libraryVersion(const LibraryFile& file);

// Why the library did not load, in words a driver author can act on.
std::string explainLoadFailure(const LibraryFile& file, const loader::DriverLibrary& library);

// UTF-8 text and paths, the same on every platform.
std::filesystem::path pathFromUtf8(const std::string& text);
std::string utf8Text(const std::filesystem::path& path);

}  // namespace zelvo::check
