// Control events: the four auxiliary buttons and the address parameter.
#pragma once

#include <cstdint>

#include "command_frame.hpp"

namespace zelvo {

constexpr std::int32_t kLowestAddress = 1;
constexpr std::int32_t kHighestAddress = 127;

struct AddressChange {
    std::int32_t address = kLowestAddress;  // the corrected address to store
    bool corrected = false;                 // true when it differs from the text's value
};

// An auxiliary button's frame, an address change, or neither.
struct EventOutcome {
    bool sends = false;  // an auxiliary button frame to send
    FrameBody frame;
    bool setsAddress = false;  // an address event
    AddressChange address;
};

// What an event does; pure, the caller sends and reports. Both texts must
// be non-null. Unknown names, and auxiliary values other than "press" and
// "release", give an empty outcome.
EventOutcome interpretEvent(const char* name, const char* value) noexcept;

}  // namespace zelvo
