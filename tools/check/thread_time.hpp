// The CPU time the calling thread has used, for the time budget of a
// request: immune to a loaded machine, as a wall clock is not.
#pragma once

#include <chrono>
#include <optional>

namespace zelvo::check {

// Null where the platform gives no such figure.
std::optional<std::chrono::nanoseconds> threadCpuTime();

}  // namespace zelvo::check
