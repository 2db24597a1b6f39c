// A host's traffic on a camera line as it comes in a real session: moves at
// changing speeds, stops, presets stored and recalled, auxiliary outputs,
// for a few cameras, with the pauses an operator leaves. Seeded, so that a
// session can be made again.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "uart_model.hpp"

namespace zelvo::camsim {

struct TrafficFrame {
    double gapBefore = 0;  // seconds of idle line before the frame
    std::vector<std::uint8_t> bytes;
};

// count frames of one session.
std::vector<TrafficFrame> sessionTraffic(std::mt19937& random, int count);

// The frames on a line, each after its gap.
void putOnLine(tools::UartSignal& signal, const std::vector<TrafficFrame>& frames);

}  // namespace zelvo::camsim
