/*
 * Turns a request body into an Action, or into one error text saying why it was refused.
 * parseAction checks the size, parses the JSON while looking for repeated keys, and hands the
 * result to readAction, which picks a branch by the action name and checks the fields that branch
 * allows against the limits. The helpers report a bad field by throwing Refused, which parseAction
 * catches, so callers see a refusal as a value.
 */
#include "panel_actions.hpp"

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

namespace zelvo::panel {

namespace {

using nlohmann::json;

// Carries the refusal text from any depth of the field helpers straight to parseAction, where it
// becomes ParsedAction::error.
struct Refused {
    std::string why;
};

// The result refers into object, so it must not outlive it.
const json& field(const json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end()) {
        throw Refused{std::string("missing field '") + name + "'"};
    }
    return *found;
}

std::int32_t int32Field(const json& object, const char* name) {
    const json& value = field(object, name);
    const std::string what = std::string("'") + name + "' must be an integer in the 32-bit range";
    // The JSON library stores a number without a minus sign as unsigned, so large values need
    // their own check. Read as signed 64-bit, 18446744073709551615 would become -1 and pass the
    // range test below; here it is refused, as is 2147483648.
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
            throw Refused{what};
        }
        return static_cast<std::int32_t>(value.get<std::uint64_t>());
    }
    // Numbers written with a fraction or exponent, such as 4.0 or 1e3, are stored as floating
    // point and refused, even when their value is whole.
    if (!value.is_number_integer()) {
        throw Refused{what};
    }
    const std::int64_t number = value.get<std::int64_t>();
    if (number < std::numeric_limits<std::int32_t>::min() ||
        number > std::numeric_limits<std::int32_t>::max()) {
        throw Refused{what};
    }
    return static_cast<std::int32_t>(number);
}

std::string textField(const json& object, const char* name) {
    const json& value = field(object, name);
    if (!value.is_string()) {
        throw Refused{std::string("'") + name + "' must be a string"};
    }
    return value.get<std::string>();
}

// Only the named fields (and "action", "camera") may be present.
void onlyFields(const json& object, std::initializer_list<const char*> allowed) {
    for (const auto& item : object.items()) {
        const std::string& key = item.key();
        const bool known =
            key == "action" || key == "camera" ||
            std::any_of(allowed.begin(), allowed.end(), [&](const char* name) { return key == name; });
        if (!known) {
            throw Refused{"unknown field '" + key + "'"};
        }
    }
}

bool listed(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Reads the camera before the action's own fields, so a bad camera number is reported ahead of
// most other mistakes. Each branch either returns a finished action or throws; a partly filled one
// never gets out.
Action readAction(const json& object, const ActionLimits& limits) {
    if (!object.is_object()) {
        throw Refused{"the body must be a JSON object"};
    }
    Action action;
    const std::string kind = textField(object, "action");
    if (object.contains("camera")) {
        const std::int32_t camera = int32Field(object, "camera");
        // With two cameras, 0 and 1 pass and 2 is refused. A body without the field keeps the
        // default, camera 0.
        if (camera < 0 || static_cast<std::size_t>(camera) >= limits.cameras) {
            throw Refused{"no camera " + std::to_string(camera)};
        }
        action.camera = static_cast<std::size_t>(camera);
    }
    if (kind == "hold") {
        action.kind = Action::Kind::Hold;
        const std::string control = textField(object, "control");
        // A control that the limits switch off fails this test and the next, and so gets the same
        // refusal as a name that does not exist.
        if (control == "pad" && limits.ptz) {
            onlyFields(object, {"control", "pan", "tilt"});
            action.control = Action::Control::Pad;
            action.pan = int32Field(object, "pan");
            action.tilt = int32Field(object, "tilt");
            return action;
        }
        if ((control == "zoom" && limits.ptz) || (control == "focus" && limits.focus) ||
            (control == "iris" && limits.iris)) {
            onlyFields(object, {"control", "value"});
            // The condition above has already narrowed the name to three, so the last case can
            // only be iris.
            action.control = control == "zoom"    ? Action::Control::Zoom
                             : control == "focus" ? Action::Control::Focus
                                                  : Action::Control::Iris;
            action.value = int32Field(object, "value");
            return action;
        }
        throw Refused{"unknown control '" + control + "'"};
    }
    if (kind == "release") {
        onlyFields(object, {});
        action.kind = Action::Kind::Release;
        return action;
    }
    if (kind == "preset") {
        onlyFields(object, {"op", "number"});
        action.kind = Action::Kind::Preset;
        const std::string op = textField(object, "op");
        if (op != "goto" && op != "set") {
            throw Refused{"'op' must be \"goto\" or \"set\""};
        }
        action.store = op == "set";
        // Only the 32-bit range is checked here; the limits hold no range for preset numbers.
        action.number = int32Field(object, "number");
        return action;
    }
    if (kind == "button") {
        onlyFields(object, {"id", "value"});
        action.kind = Action::Kind::Button;
        action.id = textField(object, "id");
        if (!listed(limits.buttons, action.id)) {
            throw Refused{"unknown button '" + action.id + "'"};
        }
        const std::string value = textField(object, "value");
        if (value != "press" && value != "release") {
            throw Refused{"'value' must be \"press\" or \"release\""};
        }
        action.press = value == "press";
        return action;
    }
    if (kind == "parameter") {
        onlyFields(object, {"name", "value"});
        action.kind = Action::Kind::Parameter;
        action.id = textField(object, "name");
        if (!listed(limits.parameters, action.id)) {
            throw Refused{"unknown parameter '" + action.id + "'"};
        }
        action.value = int32Field(object, "value");
        return action;
    }
    if (kind == "stopAll") {
        // onlyFields lets "camera" through for every action, so it has to be refused separately
        // here. The number itself was checked earlier: with one camera, a stopAll for camera 9 is
        // answered with "no camera 9", and one for camera 0 with this text.
        if (object.contains("camera")) {
            throw Refused{"unknown field 'camera'"};
        }
        onlyFields(object, {});
        action.kind = Action::Kind::StopAll;
        return action;
    }
    throw Refused{"unknown action '" + kind + "'"};
}

}  // namespace

const char* controlName(Action::Control control) {
    switch (control) {
        case Action::Control::Pad:
            return "pad";
        case Action::Control::Zoom:
            return "zoom";
        case Action::Control::Focus:
            return "focus";
        case Action::Control::Iris:
            return "iris";
    }
    // Reached only by a value outside the enumerators.
    return "?";
}

// Sets either action or error, never both.
ParsedAction parseAction(std::string_view body, const ActionLimits& limits) {
    ParsedAction parsed;
    // Checked before parsing, so an oversized body costs no parse. A body of exactly
    // kActionBodyLimit bytes is still accepted.
    if (body.size() > kActionBodyLimit) {
        parsed.error = "the body is longer than " + std::to_string(kActionBodyLimit) + " bytes";
        return parsed;
    }
    // A key given twice is refused: which of the two counts is up to the
    // reader, and the page never sends one.
    std::vector<std::set<std::string>> keys;
    // keys holds one set for each object that is open at the moment, innermost last. In
    // {"a":1,"a":2} the second insert into the same set fails and marks the body; in {"a":{"a":1}}
    // the inner key goes into a set of its own, so nothing is repeated.
    bool repeatedKey = false;
    const json object = json::parse(
        body,
        [&](int, json::parse_event_t event, json& parsedValue) {
            if (event == json::parse_event_t::object_start) {
                keys.emplace_back();
            } else if (event == json::parse_event_t::object_end) {
                keys.pop_back();
            } else if (event == json::parse_event_t::key &&
                       !keys.back().insert(parsedValue.get<std::string>()).second) {
                repeatedKey = true;
            }
            // Returning false would drop the element from the result. Repeats are only noted here
            // and refused once parsing is done.
            return true;
        },
        false);
    // With exceptions turned off in the call above, a syntax error yields a discarded value
    // instead of a throw. It is tested first, so a malformed body that also repeats a key is
    // reported as not JSON.
    if (object.is_discarded()) {
        parsed.error = "the body is not JSON";
        return parsed;
    }
    if (repeatedKey) {
        parsed.error = "a key is given twice";
        return parsed;
    }
    try {
        parsed.action = readAction(object, limits);
    } catch (const Refused& refused) {
        parsed.error = refused.why;
    }
    return parsed;
}

}  // namespace zelvo::panel
