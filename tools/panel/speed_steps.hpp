// The speed each of the camera's 64 steps stands for, as the loaded driver
// gives them: for the page, which shows speeds and steps as a percentage
// of each axis's top speed.
#pragma once

#include <cstdint>
#include <vector>

#include "driver_library.hpp"

namespace zelvo::panel {

struct SpeedSteps {
    // The fastest speed in driver units that the driver sends as each step,
    // 64 each; both empty when the driver's frames do not tell.
    std::vector<std::int32_t> pan;
    std::vector<std::int32_t> tilt;
};

// Asks an instance of its own, sending nowhere, for every speed up to the
// top of each axis and reads the step from each frame.
SpeedSteps probeSpeedSteps(const loader::DriverExports& driver);

}  // namespace zelvo::panel
