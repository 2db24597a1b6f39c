// How much memory the process holds for its allocations, for the check
// that creating and releasing instances does not make it grow: the heap's
// own figure on Linux, private committed bytes on Windows (where a driver's
// C runtime may have a heap of its own).
#pragma once

#include <cstdint>
#include <optional>

namespace zelvo::check {

// Null where the platform gives no such figure.
std::optional<std::int64_t> heapBytesInUse();

}  // namespace zelvo::check
