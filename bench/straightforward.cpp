/*
 * Walks the text from one '<' to the next, trying a whole parameter element with sscanf at each,
 * and separately searches the speed table entry by entry. The caller owns the created instance and
 * hands it back to straightforwardRelease.
 */
#include "straightforward.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zelvo::bench {

StraightforwardInstance* straightforwardCreate(void* hostContext, const char* params) {
    auto* instance = new StraightforwardInstance;
    instance->hostContext = hostContext;
    if (params == nullptr) {
        return instance;
    }
    const char* from = params;
    for (const char* open = std::strchr(from, '<'); open != nullptr; open = std::strchr(from, '<')) {
        char name[65];
        char value[65];
        // Stays -1 unless the closing tag matched too: sscanf already returns 2 once name and
        // value are read, and %n is not counted.
        int consumed = -1;
        if (std::sscanf(open, "<parameter name = %*c%64[^'\"]%*c >%64[^<]</parameter>%n", name, value,
                        &consumed) == 2 &&
            consumed >= 0) {
            if (std::strcmp(name, "address") == 0) {
                instance->address = static_cast<std::int32_t>(std::strtol(value, nullptr, 10));
            }
            // A match is skipped whole, otherwise the search resumes one character on. With
            // repeated addresses the last one wins.
            from = open + consumed;
        } else {
            from = open + 1;
        }
    }
    return instance;
}

void straightforwardRelease(StraightforwardInstance* instance) { delete instance; }

int straightforwardNearest(const SpeedTable& table, std::int64_t speed) {
    int best = 0;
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

}  // namespace zelvo::bench
