// Control events: the four auxiliary buttons and the address parameter.
#pragma once

#include <cstdint>
#include <optional>

#include "command_frame.hpp"

namespace zelvo {

constexpr std::int32_t kLowestAddress = 1;
constexpr std::int32_t kHighestAddress = 127;

struct AddressChange {
    std::int32_t address = kLowestAddress;  // the corrected address to store
    bool corrected = false;                 // true when it differs from the text's value
};

struct EventOutcome {
    std::optional<FrameBody> frame;         // an auxiliary button frame to send
    std::optional<AddressChange> address;   // an address event
};

// What an event does; pure, the caller sends and reports. Both texts must
// be non-null. Unknown names, and auxiliary values other than "press" and
// "release", give an empty outcome.
EventOutcome interpretEvent(const char* name, const char* value) noexcept;

}  // namespace zelvo
