#include <malloc.h>

#include <cstddef>

#include "heap_use.hpp"

// A sanitizer's allocator keeps its own count, which glibc's figures do not
// see; defined only in a build with one.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace zelvo::check {

std::optional<std::int64_t> heapBytesInUse() {
    if (__sanitizer_get_current_allocated_bytes != nullptr) {
        return static_cast<std::int64_t>(__sanitizer_get_current_allocated_bytes());
    }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    const struct mallinfo2 figures = mallinfo2();
    // Small blocks and the ones mapped on their own.
    const auto bytes = static_cast<std::int64_t>(figures.uordblks + figures.hblkhd);
    // A replaced allocator (a memory checker's) leaves glibc's figures at 0.
    if (bytes != 0) {
        return bytes;
    }
#endif
    return std::nullopt;
}

}  // namespace zelvo::check
