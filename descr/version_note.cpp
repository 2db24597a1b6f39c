// The library's version in the file itself, for a host that has only the
// file (the SONAME gives the major version alone, and a copy's name may say
// nothing): an ELF note of owner "zelvodll", type 1, whose description is
// the version as text with its NUL, "1.3.0". The linker puts it in a note
// segment, so a host reads it from the loaded library's program headers
// (dl_iterate_phdr, as examples/loader does) or from the file (readelf -n).
// No export and no code: a constant in a section of its own.

#include <cstdint>

#include "zelvodll.h"

namespace zelvo {
namespace {

#define ZELVO_NOTE_TEXT(number) #number
#define ZELVO_NOTE_VERSION(major, minor, patch) \
    ZELVO_NOTE_TEXT(major) "." ZELVO_NOTE_TEXT(minor) "." ZELVO_NOTE_TEXT(patch)
#define ZELVO_VERSION_TEXT \
    ZELVO_NOTE_VERSION(ZELVODLL_VERSION_MAJOR, ZELVODLL_VERSION_MINOR, ZELVODLL_VERSION_PATCH)

constexpr std::uint32_t kVersionNoteType = 1;

// The note's layout (the ELF note format): the sizes and the type, then the
// owner's name and the description, each padded to 4 bytes.
struct VersionNote {
    std::uint32_t nameSize;
    std::uint32_t descriptionSize;
    std::uint32_t type;
    char name[(sizeof "zelvodll" + 3) / 4 * 4];
    char description[(sizeof ZELVO_VERSION_TEXT + 3) / 4 * 4];
};

// Kept though nothing refers to it, in its own note section; clang's
// AddressSanitizer would pad it with a guard zone (GCC leaves a variable in
// a named section alone).
#if defined(__clang__)
#define ZELVO_NOTE_PLACEMENT [[gnu::used, gnu::section(".note.zelvodll"), clang::no_sanitize("address")]]
#else
#define ZELVO_NOTE_PLACEMENT [[gnu::used, gnu::section(".note.zelvodll")]]
#endif

ZELVO_NOTE_PLACEMENT alignas(4) constexpr VersionNote kVersionNote = {
    sizeof "zelvodll", sizeof ZELVO_VERSION_TEXT, kVersionNoteType, "zelvodll", ZELVO_VERSION_TEXT};

}  // namespace
}  // namespace zelvo
