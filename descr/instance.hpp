// The per-camera record behind each handle the host holds.
#pragma once

#include <cstdint>

#include "zelvodll.h"

// The public header declares this record by name and hands it out only as a
// pointer (ZelvoHandle); its fields are the driver's own.
struct DriverInstance {
    std::intptr_t hostValue = 0;  // recorded unchanged, never read
    void* hostContext = nullptr;  // first argument of every callback
    SendDataFn send = nullptr;
    ParameterChangedFn parameterChanged = nullptr;
    std::int32_t address = 1;  // frames carry its low 8 bits
};

namespace zelvo {
using ::DriverInstance;
}  // namespace zelvo
