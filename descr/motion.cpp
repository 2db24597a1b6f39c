#include "motion.hpp"

#include <algorithm>
#include <cstdint>

namespace zelvo {

// clang-format off
// Declared extern in the header, so this is the one definition.
constexpr SpeedTable kPanSpeedTable = {
    10,   15,   20,   25,   30,   35,   40,   45,
    50,   55,   60,   65,   70,   75,   80,   85,
    90,   100,  200,  300,  400,  500,  600,  700,
    800,  900,  1000, 1100, 1200, 1300, 1400, 1500,
    1600, 1700, 1800, 1900, 2000, 2100, 2200, 2300,
    2400, 2500, 2700, 3000, 3200, 3500, 3700, 4000,
    4200, 4500, 4700, 5000, 5200, 5500, 5700, 6000,
    6200, 6500, 6700, 7000, 7200, 7500, 7700, 8000,
};

constexpr SpeedTable kTiltSpeedTable = {
    10,   15,   20,   25,   30,   35,   40,   45,
    50,   55,   60,   65,   70,   75,   80,   85,
    90,   95,   100,  150,  200,  250,  300,  350,
    400,  450,  500,  550,  600,  650,  700,  800,
    900,  1000, 1100, 1200, 1300, 1400, 1500, 1600,
    1700, 1800, 1900, 2000, 2100, 2200, 2300, 2400,
    2500, 2600, 2700, 2800, 2900, 3000, 3100, 3200,
    3300, 3400, 3500, 3600, 3700, 3800, 3900, 4000,
};
// clang-format on

constexpr bool strictlyAscending(const SpeedTable& table) {
    return std::adjacent_find(table.begin(), table.end(),
                              [](std::int32_t a, std::int32_t b) { return a >= b; }) == table.end();
}
static_assert(strictlyAscending(kPanSpeedTable) && strictlyAscending(kTiltSpeedTable));

int nearestSpeedIndex(const SpeedTable& table, std::int64_t speed) noexcept {
    if (speed <= table.front()) {
        return 0;
    }
    if (speed >= table.back()) {
        return kSpeedSteps - 1;
    }
    // Binary search for the first step at or above the speed, without
    // branches: speeds arrive in no order, so a branch would be mispredicted
    // about every other probe. Invariant: every step below 'upper' is slower
    // than the speed; the last step is known to be faster.
    std::size_t upper = 0;
    for (std::size_t half = kSpeedSteps / 2; half > 0; half /= 2) {
        upper += table[upper + half - 1] < speed ? half : 0;
    }
    // Now table[upper - 1] < speed <= table[upper], with upper in 1..63.
    const std::int64_t toLower = speed - table[upper - 1];
    const std::int64_t toUpper = table[upper] - speed;
    // A tie goes to the higher step.
    return static_cast<int>(toLower < toUpper ? upper - 1 : upper);
}

namespace {

std::int64_t magnitude(std::int32_t v) noexcept {
    // In 64 bits, so the most negative value has a magnitude too.
    return v < 0 ? -static_cast<std::int64_t>(v) : v;
}

}  // namespace

FrameBody motionBody(std::int32_t pan, std::int32_t tilt, std::int32_t zoom) noexcept {
    FrameBody body;
    std::uint8_t bits = 0;
    if (pan < 0) {
        bits |= kPanLeft;
    } else if (pan > 0) {
        bits |= kPanRight;
    }
    if (tilt < 0) {
        bits |= kTiltDown;
    } else if (tilt > 0) {
        bits |= kTiltUp;
    }
    if (zoom < 0) {
        bits |= kZoomWide;
    } else if (zoom > 0) {
        bits |= kZoomTele;
    }
    body.command2 = bits;
    body.data1 = static_cast<std::uint8_t>(nearestSpeedIndex(kPanSpeedTable, magnitude(pan)));
    body.data2 = static_cast<std::uint8_t>(nearestSpeedIndex(kTiltSpeedTable, magnitude(tilt)));
    return body;
}

}  // namespace zelvo
