// A straightforward comparison implementation, kept only for the
// benchmarks: creation that calls the C library's formatted scan at every
// '<' of the initialisation text, and the nearest speed step found by
// looking at all 64 entries. It shows what the driver's own forms gain.
#pragma once

#include <cstdint>

#include "motion.hpp"

namespace zelvo::bench {

struct StraightforwardInstance {
    void* hostContext = nullptr;
    std::int32_t address = 1;
};

// Allocates an instance and applies the text's address elements.
StraightforwardInstance* straightforwardCreate(void* hostContext, const char* params);
void straightforwardRelease(StraightforwardInstance* instance);

int straightforwardNearest(const SpeedTable& table, std::int64_t speed);

}  // namespace zelvo::bench
