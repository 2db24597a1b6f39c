#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include "heap_use.hpp"

namespace zelvo::check {

std::optional<std::int64_t> heapBytesInUse() {
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                              sizeof counters)) {
        return std::nullopt;
    }
    // Wine, for one, reports none.
    if (counters.PrivateUsage == 0) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(counters.PrivateUsage);
}

}  // namespace zelvo::check
