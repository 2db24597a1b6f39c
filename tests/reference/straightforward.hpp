// A straightforward implementation of what the driver does in its own
// forms: the C library's formatted scan with the element format tried at
// every '<' of the initialisation text, and the nearest speed step found by
// looking at all 64 entries. The benchmarks measure the driver beside it,
// and the tests and fuzz targets check the driver against it.
#pragma once

#include <cstdint>
#include <cstring>

#include "motion.hpp"
#include "parameter_scanner.hpp"

namespace zelvo::reference {

// The element form as a formatted scan.
constexpr const char* kElementFormat = "<parameter name = %*c%64[^'\"]%*c >%64[^<]</parameter>%n";

using ElementText = char[kMaxParameterText + 1];

// Characters the formatted scan consumes at 'at' for a whole element, or -1;
// name and value are filled on success.
int formattedScanElement(const char* at, ElementText& name, ElementText& value);

// Calls visit(name, value) for every element of text, trying the formatted
// scan at every '<': searches start at the text's first character, right
// after each element found, and one past a '<' that starts none.
template <typename Visit>
void formattedScanElements(const char* text, Visit visit) {
    const char* from = text;
    for (const char* open = std::strchr(from, '<'); open != nullptr; open = std::strchr(from, '<')) {
        ElementText name;
        ElementText value;
        const int consumed = formattedScanElement(open, name, value);
        if (consumed >= 0) {
            visit(name, value);
            from = open + consumed;
        } else {
            from = open + 1;
        }
    }
}

struct StraightforwardInstance {
    void* hostContext = nullptr;
    std::int32_t address = 1;
};

// Allocates an instance and applies the text's address elements.
StraightforwardInstance* straightforwardCreate(void* hostContext, const char* params);
void straightforwardRelease(StraightforwardInstance* instance);

// The step whose entry is nearest to speed, ties to the higher step.
int straightforwardNearest(const SpeedTable& table, std::int64_t speed);

}  // namespace zelvo::reference
