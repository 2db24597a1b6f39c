// The pages' messages, on the socket or posted to /api/action: one JSON
// object each, every field checked against what the panel offers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "panel_holds.hpp"

namespace zelvo::panel {

// The largest message accepted, in bytes.
constexpr std::size_t kMessageLimit = 1024;

struct Message {
    enum class Kind {
        Hello,
        Hold,
        Lens,
        Button,
        Release,
        Pause,
        Preset,
        Parameter,
        SpeedLimit,
        CameraName,
        PresetName,
        Ping,
        StopAll
    };
    Kind kind = Kind::StopAll;
    std::string id;  // the "id" field as JSON text, echoed in the result; empty when none
    std::int64_t press = 0;
    std::size_t camera = 0;
    Motion motion;
    LensDrive lens = LensDrive::None;
    bool pressed = false;
    std::int32_t number = 0;
    std::string name;   // button, preset action, parameter name, pause reason, a new name
    std::string value;  // parameter value, hello token, the names' version read
};

// What the pages may name: from the capability document and the cameras.
struct MessageLimits {
    std::size_t cameras = 1;
    bool ptz = true;
    bool focus = true;
    bool iris = true;
    std::vector<std::string> buttons;
    std::vector<std::string> parameters;
    int presetMin = 1;
    int presetMax = 255;
    int maxSpeed = 100;  // the ceiling of a page's speed limit
};

struct ParsedMessage {
    std::optional<Message> message;
    std::string error;  // a fixed text when refused
    std::string id;     // echoed even when refused, if it was readable
};

ParsedMessage parseMessage(std::string_view text, const MessageLimits& limits);

// The host's rules for a camera's new address, in the host's words: a whole
// number, 1 to 127, no other camera's (addresses: every camera's, by index).
// "" and address set when it may be taken.
std::string addressRefusal(const std::string& value, std::size_t camera,
                           const std::vector<std::optional<int>>& addresses, int& address);

}  // namespace zelvo::panel
