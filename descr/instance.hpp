// The per-camera record behind each handle the host holds.
#pragma once

#include <cstdint>

#include "zelvodll.h"

namespace zelvo {

struct DriverInstance {
    std::intptr_t hostValue = 0;  // recorded unchanged, never read
    void* hostContext = nullptr;  // first argument of every callback
    SendDataFn send = nullptr;
    ParameterChangedFn parameterChanged = nullptr;
    std::int32_t address = 1;  // frames carry its low 8 bits
};

}  // namespace zelvo

// The public header's opaque handle type is the instance record itself.
struct ZelvoDriverInstance : zelvo::DriverInstance {};
