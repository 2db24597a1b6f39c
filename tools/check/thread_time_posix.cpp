/*
 * Reads the calling thread's own CPU clock and turns a failed read into null rather than zero.
 */
#include <time.h>

#include "thread_time.hpp"

namespace zelvo::check {

std::optional<std::chrono::nanoseconds> threadCpuTime() {
    timespec now = {};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) {
        return std::nullopt;
    }
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace zelvo::check
