/*
 * Turns a message body from a page into a checked Message or one error sentence, and judges
 * whether an address typed for a camera may be used. parseMessage() checks size, JSON, repeated
 * keys and the id, then read() takes the fields that belong to the type; its helpers throw
 * Refused, which parseMessage() turns into the error text. The limits passed in decide which
 * commands, names and ranges exist, so a message may pass for one set of cameras and be refused
 * for another. Nothing is kept between calls.
 */
#include "panel_messages.hpp"

#include <algorithm>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <set>

#include "host_commands.hpp"
#include "names_book.hpp"

namespace zelvo::panel {

namespace {

using nlohmann::json;

// Thrown by the field helpers to leave read() from any depth. It does not derive from
// std::exception, so it needs the catch of its own in parseMessage().
struct Refused {
    std::string why;
};

// The reference points into object, so it is good only while that object lives.
const json& field(const json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end()) throw Refused{std::string("missing field '") + name + "'"};
    return *found;
}

std::int64_t integer(const json& object, const char* name, std::int64_t low, std::int64_t high) {
    const json& value = field(object, name);
    const std::string what = std::string("'") + name + "' must be an integer from " + std::to_string(low) +
                             " to " + std::to_string(high);
    // The JSON library stores a parsed integer without a minus sign as unsigned. It is compared
    // with high before the cast, because 18446744073709551615 would otherwise turn into -1.
    if (value.is_number_unsigned()) {
        const std::uint64_t number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(high) || static_cast<std::int64_t>(number) < low) {
            throw Refused{what};
        }
        return static_cast<std::int64_t>(number);
    }
    // Fractions stop here, and so does 1.0, which the library reads as floating point.
    if (!value.is_number_integer()) throw Refused{what};
    const std::int64_t number = value.get<std::int64_t>();
    if (number < low || number > high) throw Refused{what};
    return number;
}

// Only a missing field gives 0; one given as null is still refused. The 0 skips the range check,
// so the range should include it.
std::int64_t optionalInteger(const json& object, const char* name, std::int64_t low, std::int64_t high) {
    return object.contains(name) ? integer(object, name, low, high) : 0;
}

std::string text(const json& object, const char* name) {
    const json& value = field(object, name);
    if (!value.is_string()) throw Refused{std::string("'") + name + "' must be a string"};
    return value.get<std::string>();
}

// type and id are accepted with every message, so the callers do not list them.
void onlyFields(const json& object, std::initializer_list<const char*> allowed) {
    for (const auto& item : object.items()) {
        const std::string& key = item.key();
        if (key == "type" || key == "id") continue;
        if (std::none_of(allowed.begin(), allowed.end(), [&](const char* name) { return key == name; })) {
            throw Refused{"unknown field"};
        }
    }
}

bool listed(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// One more than this, 9007199254740992, would share its floating-point value with
// 9007199254740993, and two presses could no longer be told apart.
constexpr std::int64_t kPressMax = 9007199254740991;  // what a page's number holds exactly

// Each branch refuses unknown fields before it reads values, so a message with both faults is told
// about the field. A refusal leaves by exception, so no half-filled Message is returned.
Message read(const json& object, const MessageLimits& limits) {
    Message message;
    const std::string type = text(object, "type");
    // Cameras are numbered from 0: with four of them, 0 to 3 are accepted.
    auto camera = [&] {
        message.camera = static_cast<std::size_t>(
            integer(object, "camera", 0, static_cast<std::int64_t>(limits.cameras) - 1));
    };
    auto press = [&] { message.press = integer(object, "press", 1, kPressMax); };
    if (type == "hello") {
        onlyFields(object, {"token"});
        message.kind = Message::Kind::Hello;
        message.value = text(object, "token");
    } else if (type == "hold") {
        if (!limits.ptz) throw Refused{"these cameras do not pan, tilt or zoom"};
        onlyFields(object, {"press", "camera", "pan", "tilt", "zoom"});
        message.kind = Message::Kind::Hold;
        press();
        camera();
        // An axis left out stays at 0, so a page names only the axes it drives. Zoom takes just
        // -1, 0 or 1: a direction without a speed.
        message.motion.pan = static_cast<std::int32_t>(optionalInteger(object, "pan", -kPanFull, kPanFull));
        message.motion.tilt =
            static_cast<std::int32_t>(optionalInteger(object, "tilt", -kTiltFull, kTiltFull));
        message.motion.zoom = static_cast<std::int32_t>(optionalInteger(object, "zoom", -1, 1));
    } else if (type == "lens") {
        onlyFields(object, {"press", "camera", "command"});
        message.kind = Message::Kind::Lens;
        press();
        camera();
        const std::string command = text(object, "command");
        // A command the cameras lack falls through to the same refusal as a misspelt one.
        if (limits.focus && command == "focusNear") {
            message.lens = LensDrive::FocusNear;
        } else if (limits.focus && command == "focusFar") {
            message.lens = LensDrive::FocusFar;
        } else if (limits.iris && command == "irisOpen") {
            message.lens = LensDrive::IrisOpen;
        } else if (limits.iris && command == "irisClose") {
            message.lens = LensDrive::IrisClose;
        } else {
            throw Refused{"unknown lens command"};
        }
    } else if (type == "button") {
        onlyFields(object, {"press", "camera", "button", "pressed"});
        message.kind = Message::Kind::Button;
        press();
        camera();
        message.name = text(object, "button");
        if (!listed(limits.buttons, message.name)) throw Refused{"unknown button"};
        const json& pressed = field(object, "pressed");
        // Only JSON true and false pass; 1 or "true" is refused.
        if (!pressed.is_boolean()) throw Refused{"'pressed' must be true or false"};
        message.pressed = pressed.get<bool>();
    } else if (type == "release") {
        // A release names the press alone, and a camera field is refused; which camera it concerns
        // has to follow from the press number.
        onlyFields(object, {"press"});
        message.kind = Message::Kind::Release;
        press();
    } else if (type == "pause") {
        onlyFields(object, {"reason"});
        message.kind = Message::Kind::Pause;
        message.name = text(object, "reason");
        if (message.name != "hidden" && message.name != "blur" && message.name != "pointercancel" &&
            message.name != "camera") {
            throw Refused{"'reason' must be hidden, blur, pointercancel or camera"};
        }
    } else if (type == "preset") {
        onlyFields(object, {"camera", "action", "number"});
        message.kind = Message::Kind::Preset;
        camera();
        message.name = text(object, "action");
        if (message.name != "goto" && message.name != "set") {
            throw Refused{"'action' must be goto or set"};
        }
        message.number =
            static_cast<std::int32_t>(integer(object, "number", limits.presetMin, limits.presetMax));
    } else if (type == "parameter") {
        onlyFields(object, {"camera", "name", "value"});
        message.kind = Message::Kind::Parameter;
        camera();
        message.name = text(object, "name");
        if (!listed(limits.parameters, message.name)) throw Refused{"unknown parameter"};
        message.value = text(object, "value");
        // Counted in bytes, not characters: 64 plain letters pass, but 33 letters of two bytes
        // each make 66 and are refused.
        if (message.value.size() > 64) throw Refused{"'value' is too long"};
    } else if (type == "cameraName" || type == "presetName") {
        // Both renames share this branch and differ by the preset number. The new name travels in
        // message.name and the version in message.value.
        const bool preset = type == "presetName";
        if (preset) {
            onlyFields(object, {"version", "camera", "number", "name"});
            message.number =
                static_cast<std::int32_t>(integer(object, "number", limits.presetMin, limits.presetMax));
        } else {
            onlyFields(object, {"version", "camera", "name"});
        }
        message.kind = preset ? Message::Kind::PresetName : Message::Kind::CameraName;
        camera();
        message.value = text(object, "version");
        message.name = text(object, "name");
        // The name's own rules are the names book's; this only bounds it.
        if (message.name.size() > 4 * tools::kNameLimit) throw Refused{"'name' is too long"};
    } else if (type == "speedLimit") {
        onlyFields(object, {"value"});
        message.kind = Message::Kind::SpeedLimit;
        message.number = static_cast<std::int32_t>(integer(object, "value", 1, limits.maxSpeed));
    } else if (type == "ping") {
        onlyFields(object, {});
        message.kind = Message::Kind::Ping;
    } else if (type == "stopAll") {
        onlyFields(object, {});
        message.kind = Message::Kind::StopAll;
    } else {
        throw Refused{"unknown message type"};
    }
    return message;
}

}  // namespace

// Either message or error is set on return. The id is stored before read() runs, so a refusal of
// the content can still be matched to its request; the earlier errors come without an id.
ParsedMessage parseMessage(std::string_view body, const MessageLimits& limits) {
    ParsedMessage parsed;
    if (body.size() > kMessageLimit) {
        parsed.error = "the message is longer than " + std::to_string(kMessageLimit) + " bytes";
        return parsed;
    }
    // A key given twice is refused: which of the two counts is up to the
    // reader, and the page never sends one. Depth is bounded by the size.
    std::vector<std::set<std::string>> keys;
    bool repeatedKey = false;
    const json object = json::parse(
        body,
        [&](int, json::parse_event_t event, json& parsedValue) {
            if (event == json::parse_event_t::object_start) {
                keys.emplace_back();
            } else if (event == json::parse_event_t::object_end) {
                if (!keys.empty()) keys.pop_back();
            } else if (event == json::parse_event_t::key && !keys.empty() &&
                       !keys.back().insert(parsedValue.get<std::string>()).second) {
                // Only noted here, and the parse goes on, so that broken JSON and a repeated key
                // get different answers.
                repeatedKey = true;
            }
            return true;
        },
        false);
    // Exceptions are switched off in the parse call above, so a syntax error arrives as a
    // discarded value.
    if (object.is_discarded()) {
        parsed.error = "the message is not JSON";
        return parsed;
    }
    if (repeatedKey) {
        parsed.error = "a key is given twice";
        return parsed;
    }
    if (!object.is_object()) {
        parsed.error = "the message must be a JSON object";
        return parsed;
    }
    if (const auto id = object.find("id"); id != object.end()) {
        if (!id->is_number() && !id->is_string()) {
            parsed.error = "'id' must be a number or a string";
            return parsed;
        }
        // Kept as JSON text, so the number 7 and the string "7" stay different: the string keeps
        // its quotes. Other characters than ASCII are escaped, and the replace handler keeps bad
        // UTF-8 from throwing out here, ahead of the try.
        parsed.id = id->dump(-1, ' ', true, json::error_handler_t::replace);
    }
    try {
        parsed.message = read(object, limits);
        parsed.message->id = parsed.id;
    } catch (const Refused& refused) {
        parsed.error = refused.why;
    } catch (const json::exception&) {
        parsed.error = "the message does not read";
    }
    return parsed;
}

// Returns the refusal, or an empty string once address is set; on a refusal address is left as it
// was. Blanks around the value are dropped, so " 12 " reads as 12.
std::string addressRefusal(const std::string& value, std::size_t camera,
                           const std::vector<std::optional<int>>& addresses, int& address) {
    const std::size_t first = value.find_first_not_of(" \t");
    const std::size_t last = value.find_last_not_of(" \t");
    const std::string word =
        first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
    // One word of digits and a sign, so that the host's parser reads the
    // value and nothing after it.
    if (word.empty() || word.find_first_not_of("+-0123456789") != std::string::npos) {
        return "malformed number '" + value + "'";
    }
    const host::ParsedLine parsed = host::parseCommandLine("address " + word);
    if (!parsed.error.empty()) return parsed.error;
    const int wanted = parsed.command->address;
    for (std::size_t other = 0; other < addresses.size(); ++other) {
        // The camera's own entry is skipped, so giving it the address it already has is no clash.
        // An entry without an address never equals a number.
        if (other != camera && addresses[other] == wanted) return host::addressTakenMessage(wanted);
    }
    address = wanted;
    return {};
}

}  // namespace zelvo::panel
