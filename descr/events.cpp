/*
 * Turns an event's name and value into an outcome without sending or storing anything. The name is
 * compared with the button table first and then with "address"; the caller acts on the flags in
 * the result.
 */
#include "events.hpp"

#include <string_view>

#include "decimal_text.hpp"

namespace zelvo {

namespace {

struct AuxiliaryButton {
    std::string_view id;
    std::uint8_t number;
};

// The button ids the capability document declares.
constexpr AuxiliaryButton kButtons[] = {
    {"AUX1", 1},
    {"AUX2", 2},
    {"AUX3", 3},
    {"AUX4", 4},
};

constexpr std::uint8_t kSetAuxiliary = 0x09;
constexpr std::uint8_t kClearAuxiliary = 0x0B;

}  // namespace

EventOutcome interpretEvent(const char* name, const char* value) noexcept {
    const std::string_view event(name);
    for (const AuxiliaryButton& button : kButtons) {
        // The comparison is exact and case-sensitive, so "aux1" matches no button.
        if (event != button.id) {
            continue;
        }
        const std::string_view action(value);
        if (action == "press") {
            return {true, FrameBody{0x00, kSetAuxiliary, 0, button.number}, false, {}};
        }
        if (action == "release") {
            return {true, FrameBody{0x00, kClearAuxiliary, 0, button.number}, false, {}};
        }
        // Any other value has no command byte: nothing is sent.
        return {};
    }
    if (event == "address") {
        // Text without digits converts to 0, which the clamp below raises to 1.
        const std::int32_t requested = decimalToInt32(value);
        AddressChange change;
        change.address = requested < kLowestAddress    ? kLowestAddress
                         : requested > kHighestAddress ? kHighestAddress
                                                       : requested;
        // Tells the caller to report the change: "200" is stored as 127 and reported, "12" is
        // stored as it is.
        change.corrected = change.address != requested;
        return {false, {}, true, change};
    }
    return {};
}

}  // namespace zelvo
