// The panel's requests as the page posts them: one JSON object per action,
// every field checked against what the capability document offers.
//
//   {"action":"hold","camera":0,"control":"pad","pan":4000,"tilt":-1000}
//   {"action":"hold","camera":0,"control":"zoom"|"focus"|"iris","value":1}
//   {"action":"release","camera":0}
//   {"action":"preset","camera":0,"op":"goto"|"set","number":5}
//   {"action":"button","camera":0,"id":"AUX1","value":"press"|"release"}
//   {"action":"parameter","camera":0,"name":"address","value":200}
//   {"action":"stopAll"}
//
// "camera" defaults to 0. Numbers are integers in the signed 32-bit range;
// the lens values carry the driver's signs (zoom >0 tele, focus >0 near,
// iris >0 close).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo::panel {

// The largest action body accepted, in bytes.
constexpr std::size_t kActionBodyLimit = 1024;

struct Action {
    enum class Kind { Hold, Release, Preset, Button, Parameter, StopAll };
    enum class Control { Pad, Zoom, Focus, Iris };
    Kind kind = Kind::Release;
    std::size_t camera = 0;
    Control control = Control::Pad;  // Hold
    std::int32_t pan = 0;            // Hold on the pad
    std::int32_t tilt = 0;
    std::int32_t value = 0;  // Hold on a lens control, Parameter
    bool store = false;      // Preset: set rather than go to
    std::int32_t number = 0;
    std::string id;      // Button id or Parameter name
    bool press = false;  // Button

    bool operator==(const Action&) const = default;
};

// What the page may ask for: from the capability document and the cameras.
struct ActionLimits {
    std::size_t cameras = 1;
    bool ptz = true;
    bool focus = true;
    bool iris = true;
    std::vector<std::string> buttons;
    std::vector<std::string> parameters;
};

struct ParsedAction {
    std::optional<Action> action;
    std::string error;  // set when the body is refused
};

ParsedAction parseAction(std::string_view body, const ActionLimits& limits);

const char* controlName(Action::Control control);

}  // namespace zelvo::panel
