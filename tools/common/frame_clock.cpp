/*
 * Formats the time since the start and since the previous stamp; each call moves the previous time
 * on, so a frame must be stamped once, in order.
 */
#include "frame_clock.hpp"

#include <cstdio>

namespace zelvo::tools {

std::string FrameClock::stampAt(Clock::time_point now) {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    const long long sinceStart = duration_cast<milliseconds>(now - start_).count();
    const long long sincePrevious = duration_cast<milliseconds>(now - previous_.value_or(start_)).count();
    previous_ = now;
    char text[64];
    std::snprintf(text, sizeof text, "%8lld ms %+8lld ms  ", sinceStart, sincePrevious);
    return text;
}

}  // namespace zelvo::tools
