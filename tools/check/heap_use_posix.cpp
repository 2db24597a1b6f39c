#include <malloc.h>

#include "heap_use.hpp"

namespace zelvo::check {

std::optional<std::int64_t> heapBytesInUse() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    const struct mallinfo2 figures = mallinfo2();
    // Small blocks and the ones mapped on their own.
    return static_cast<std::int64_t>(figures.uordblks + figures.hblkhd);
#else
    return std::nullopt;
#endif
}

}  // namespace zelvo::check
