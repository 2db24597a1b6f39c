// Numbered commands: focus and iris drive, storing and recalling presets.
#pragma once

#include <cstdint>

#include "command_frame.hpp"

namespace zelvo {

constexpr std::int32_t kFirstPreset = 1;
constexpr std::int32_t kLastPreset = 255;

// The result for the host, and the frame when the command sends one.
struct ExecuteOutcome {
    std::int32_t result = 0;  // ZELVODLL_OK or a ZELVODLL_ERR_* code
    bool sends = false;       // whether frame is to be sent
    FrameBody frame;
};

// What a command does; pure, the caller sends the frame.
ExecuteOutcome executeCommand(std::int32_t command, std::int32_t value) noexcept;

}  // namespace zelvo
