/*
 * Does the driver's work the plain way, with sscanf for the parameters and a full pass over the
 * speed table, to give results the driver can be compared with.
 */
#include "straightforward.hpp"

#include <cstdio>
#include <cstdlib>

namespace zelvo::reference {

int formattedScanElement(const char* at, ElementText& name, ElementText& value) {
    int consumed = -1;
    // %n is not counted in sscanf's result, so both texts can be read although the closing tag is
    // missing; consumed then stays -1 and marks the failure.
    if (std::sscanf(at, kElementFormat, name, value, &consumed) != 2 || consumed < 0) {
        return -1;
    }
    return consumed;
}

StraightforwardInstance* straightforwardCreate(void* hostContext, const char* params) {
    auto* instance = new StraightforwardInstance;
    instance->hostContext = hostContext;
    if (params != nullptr) {
        formattedScanElements(params, [instance](const char* name, const char* value) {
            if (std::strcmp(name, "address") == 0) {
                // The last address element wins. The number is stored as strtol gives it, without
                // a range check, and text without digits gives 0.
                instance->address = static_cast<std::int32_t>(std::strtol(value, nullptr, 10));
            }
        });
    }
    return instance;
}

void straightforwardRelease(StraightforwardInstance* instance) { delete instance; }

int straightforwardNearest(const SpeedTable& table, std::int64_t speed) {
    int best = 0;
    // A negative distance means that no entry has been looked at yet, so entry 0 is taken first
    // whatever the speed.
    std::int64_t bestDistance = -1;
    for (int i = 0; i < kSpeedSteps; ++i) {
        const std::int64_t entry = table[static_cast<std::size_t>(i)];
        const std::int64_t distance = entry > speed ? entry - speed : speed - entry;
        // "<=" lets the later, higher step win a tie.
        if (bestDistance < 0 || distance <= bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

}  // namespace zelvo::reference
