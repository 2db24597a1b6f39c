#include <windows.h>

#include "thread_time.hpp"

namespace zelvo::check {

// User and kernel time in 100 ns units; the count advances in clock ticks,
// so only a sum over many requests is read from it.
std::optional<std::chrono::nanoseconds> threadCpuTime() {
    FILETIME created;
    FILETIME ended;
    FILETIME kernel;
    FILETIME user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &ended, &kernel, &user)) {
        return std::nullopt;
    }
    const auto units = [](const FILETIME& time) {
        return (static_cast<long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    return std::chrono::nanoseconds((units(kernel) + units(user)) * 100);
}

}  // namespace zelvo::check
