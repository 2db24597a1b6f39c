/*
 * Shares one lock-free flag between the handler and the polling waits, which sleep a slice at a
 * time.
 */
#include "stop_request.hpp"

#include <atomic>

namespace zelvo::tools {

namespace {

std::atomic<bool> gStopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler sets the request");

}  // namespace

void requestStop() noexcept { gStopRequested.store(true); }

bool stopRequested() noexcept { return gStopRequested.load(); }

void clearStopRequest() noexcept { gStopRequested.store(false); }

int stopSlice(int timeoutMs) noexcept {
    if (timeoutMs <= 0) return 0;
    // With 120 ms left the slices are 50, 50 and 20.
    return timeoutMs < kStopSliceMs ? timeoutMs : kStopSliceMs;
}

}  // namespace zelvo::tools
