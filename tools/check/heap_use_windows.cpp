#include <windows.h>

#include "heap_use.hpp"

namespace zelvo::check {

// The private committed bytes, summed over the address space: every heap
// in the process (a driver's own C runtime heap too) and what is allocated
// beside them. Wine, for one, leaves the counter GetProcessMemoryInfo gives
// at 0; this sum it keeps.
std::optional<std::int64_t> heapBytesInUse() {
    std::int64_t total = 0;
    MEMORY_BASIC_INFORMATION region;
    const char* at = nullptr;
    while (VirtualQuery(at, &region, sizeof region) == sizeof region) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) {
            total += static_cast<std::int64_t>(region.RegionSize);
        }
        const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
        if (next <= at) {
            break;
        }
        at = next;
    }
    if (total == 0) {
        return std::nullopt;
    }
    return total;
}

}  // namespace zelvo::check
