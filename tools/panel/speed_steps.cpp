/*
 * Finds out how the driver maps speeds to step bytes by moving a private instance and catching the
 * frames it sends. keep stores each frame in a Probe, and table reads one byte of it per speed. A
 * driver that leaves a gap on either axis yields empty tables for both.
 */
#include "speed_steps.hpp"

#include "panel_holds.hpp"

namespace zelvo::panel {

namespace {

constexpr std::size_t kSteps = 64;
constexpr std::size_t kFrameSize = 7;

struct Probe {
    std::uint8_t bytes[kFrameSize] = {};
    bool framed = false;
};

std::int32_t ZELVODLL_CALL keep(void* context, const std::uint8_t* data, std::int32_t length) {
    auto* probe = static_cast<Probe*>(context);
    probe->framed = length == static_cast<std::int32_t>(kFrameSize) && data != nullptr;
    if (probe->framed) {
        for (std::size_t i = 0; i < kFrameSize; ++i) probe->bytes[i] = data[i];
    }
    return length;
}

// The step byte of each speed, 1 to top; the fastest speed of each step
// (so that the top step is the axis's top speed).
std::vector<std::int32_t> table(const loader::DriverExports& driver, ZelvoHandle handle, Probe& probe,
                                std::int32_t top, bool pan) {
    std::vector<std::int32_t> fastest(kSteps, 0);
    std::vector<bool> seen(kSteps, false);
    for (std::int32_t speed = 1; speed <= top; ++speed) {
        // Cleared before each move so that an earlier frame cannot pass for this one; the driver
        // must call keep before movePtz returns.
        probe.framed = false;
        driver.movePtz(handle, pan ? speed : 0, pan ? 0 : speed, 0);
        if (!probe.framed) return {};
        const std::size_t step = probe.bytes[pan ? 4 : 5];
        if (step >= kSteps) return {};
        // Speeds rise, so the last write wins: if 30 and 31 both give step 5, fastest[5] ends as
        // 31.
        fastest[step] = speed;
        seen[step] = true;
    }
    for (const bool each : seen)
        if (!each) return {};
    return fastest;
}

}  // namespace

SpeedSteps probeSpeedSteps(const loader::DriverExports& driver) {
    Probe probe;
    ZelvoHandle handle = driver.init(&probe, 0, "", &keep, nullptr);
    if (handle == nullptr) return {};
    SpeedSteps steps{table(driver, handle, probe, kPanFull, true),
                     table(driver, handle, probe, kTiltFull, false)};
    driver.release(handle);
    if (steps.pan.empty() || steps.tilt.empty()) return {};
    return steps;
}

}  // namespace zelvo::panel
