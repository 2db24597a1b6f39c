/*
 * Maps a command number and value to a result code and, where one is due, the four body bytes of a
 * frame. Nothing is sent here; the caller checks the flag and sends.
 */
#include "lens_presets.hpp"

#include "zelvodll.h"

namespace zelvo {

namespace {

// Only the sign of a drive value counts.
FrameBody driveBody(std::int32_t value, FrameBody negative, FrameBody positive) noexcept {
    if (value < 0) {
        return negative;
    }
    if (value > 0) {
        return positive;
    }
    // The caller still sends this body, so a value of 0 produces a frame.
    return FrameBody{};  // all zero: stop
}

constexpr FrameBody kFocusFar{0x00, 0x80, 0, 0};
constexpr FrameBody kFocusNear{0x01, 0x00, 0, 0};
constexpr FrameBody kIrisOpen{0x02, 0x00, 0, 0};
constexpr FrameBody kIrisClose{0x04, 0x00, 0, 0};
constexpr std::uint8_t kSetPreset = 0x03;
constexpr std::uint8_t kGoToPreset = 0x07;

ExecuteOutcome presetCommand(std::uint8_t command2, std::int32_t preset) noexcept {
    // Checked before the cast below, which keeps only the low 8 bits: 257 would otherwise go out
    // as preset 1.
    if (preset < kFirstPreset || preset > kLastPreset) {
        return {ZELVODLL_ERR_OUT_OF_RANGE, false, {}};
    }
    return {ZELVODLL_OK, true, FrameBody{0x00, command2, 0, static_cast<std::uint8_t>(preset)}};
}

}  // namespace

ExecuteOutcome executeCommand(std::int32_t command, std::int32_t value) noexcept {
    switch (command) {
        case ZELVODLL_CMD_FOCUS:
            // A value of -5 selects kFocusFar and 5 selects kFocusNear.
            return {ZELVODLL_OK, true, driveBody(value, kFocusFar, kFocusNear)};
        case ZELVODLL_CMD_IRIS:
            return {ZELVODLL_OK, true, driveBody(value, kIrisOpen, kIrisClose)};
        case ZELVODLL_CMD_ACCEPTED_32:
        case ZELVODLL_CMD_ACCEPTED_33:
            // Reports success without a frame, whatever the value.
            return {ZELVODLL_OK, false, {}};
        case ZELVODLL_CMD_GOTO_PRESET:
            return presetCommand(kGoToPreset, value);
        case ZELVODLL_CMD_SET_PRESET:
            return presetCommand(kSetPreset, value);
        default:
            return {ZELVODLL_ERR_UNKNOWN_COMMAND, false, {}};
    }
}

}  // namespace zelvo
