// The entry of zelvo-host --serve: the cameras as the host's options set
// them up, served as a control panel until stop is set.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "driver_backend.hpp"

namespace zelvo::panel {

// where is "[ADDRESS:]PORT"; port may be null (a simulated camera then).
// The result is an exit status.
int serveCameras(const host::DriverExports& driver, line::Line* port,
                 const std::vector<DriverBackend::CameraSetup>& cameras, const std::string& where,
                 const std::atomic<bool>& stop);

}  // namespace zelvo::panel
