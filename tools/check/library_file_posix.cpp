/*
 * Words the version and the reason for a failed load from LibraryFile's fields and the loader's
 * own error text, without opening the file again.
 */
#include "driver_library.hpp"
#include "library_file.hpp"

namespace zelvo::check {

std::string libraryVersion(const LibraryFile& file) {
    if (!file.soname.empty()) {
        return file.soname + " (its SONAME)";
    }
    return file.format == LibraryFile::Format::Elf ? "none (no SONAME)" : "none (not an ELF shared object)";
}

std::string explainLoadFailure(const LibraryFile& file, const loader::DriverLibrary& library) {
    std::string text = library.error();
    if (!file.description.empty()) {
        text += "; the file is " + file.description;
        // A file that is not ELF gets only its description.
        if (file.format == LibraryFile::Format::Elf && !file.forThisMachine) {
            text += ", and the checker loads only 64-bit ELF shared objects for x86-64";
        }
    }
    return text;
}

}  // namespace zelvo::check
