// --timestamps: milliseconds since the tool started and since the previous
// frame, put in front of a frame's line.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace zelvo::tools {

class FrameClock {
public:
    using Clock = std::chrono::steady_clock;

    FrameClock() : start_(Clock::now()) {}
    // A clock whose times count from start.
    explicit FrameClock(Clock::time_point start) : start_(start) {}

    // "    1234 ms     +15 ms  " for a frame seen now; the first frame's
    // interval counts from the start.
    std::string stamp() { return stampAt(Clock::now()); }
    std::string stampAt(Clock::time_point now);

private:
    Clock::time_point start_;
    std::optional<Clock::time_point> previous_;
};

}  // namespace zelvo::tools
