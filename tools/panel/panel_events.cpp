/*
 * Builds the JSON messages that the panel's pages read, each marked by its "type" key. The
 * functions share no state and can be called in any order: each takes the facts it needs as
 * arguments, builds a JSON value and returns it as a single line of text. All but the welcome
 * event go through safeDump, so a stray byte in a camera name or an error text cannot make the
 * dump throw. Hold notes get their wording from the reason table in the hold rules, which keeps a
 * reason and its sentence together.
 */
#include "panel_events.hpp"

#include <cstdio>

namespace zelvo::panel {

using nlohmann::json;

// With its default error handler, dump throws on a string that is not valid UTF-8; replace puts
// U+FFFD there instead. The -1 keeps the text on one line.
std::string safeDump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// pageDataJson is pasted in unparsed, so it must already be one complete JSON value: page 7 with
// {} gives {"type":"welcome","pageId":7,"page":{}}.
std::string welcomeEvent(PageId page, const std::string& pageDataJson) {
    return R"({"type":"welcome","pageId":)" + std::to_string(page) + R"(,"page":)" + pageDataJson + "}";
}

std::string traceEvent(double seconds, const WorkerEvent& frame, const std::string& name) {
    char time[32];
    // The time travels as a string with three decimals, so 1.5 seconds is sent as "1.500".
    std::snprintf(time, sizeof time, "%.3f", seconds);
    return safeDump({{"type", "trace"},
                     {"time", time},
                     {"camera", frame.camera},
                     {"name", name},
                     {"bytes", frame.bytes},
                     {"meaning", frame.meaning},
                     {"cause", frame.cause}});
}

std::string parameterEvent(const WorkerEvent& parameter) {
    return safeDump({{"type", "parameter"},
                     {"camera", parameter.camera},
                     {"name", parameter.name},
                     {"value", parameter.value}});
}

std::string refusedEvent(const WorkerEvent& refused) {
    return safeDump(
        {{"type", "refused"}, {"camera", refused.camera}, {"text", refused.cause + ": " + refused.text}});
}

std::string cameraEvent(const CameraView& view, const std::string& name, Holder holder,
                        std::optional<PageId> holderPage) {
    json event{{"type", "camera"},
               {"camera", view.camera},
               {"name", name},
               {"state", cameraStateName(view.state)},
               {"moving", view.state == CameraState::Moving},
               {"drive", view.drive},
               {"aux", view.aux},
               {"auxUnknown", view.auxUnknown}};
    // holderPage, address and holder are always present and null when there is nothing to tell, so
    // an update can clear an earlier value.
    event["holderPage"] = holderPage ? json(*holderPage) : json(nullptr);
    event["address"] = view.address ? json(*view.address) : json(nullptr);
    event["holder"] = holder == Holder::You     ? json("you")
                      : holder == Holder::Other ? json("other")
                                                : json(nullptr);
    // Unlike the nullable keys above, this one is left out when empty.
    if (!view.simulated.empty()) event["simulated"] = view.simulated;
    return safeDump(event);
}

std::string holdEndedEvent(const PageNote& note) {
    return safeDump({{"type", "holdEnded"},
                     {"press", note.press},
                     {"camera", note.camera},
                     {"reason", endReasonName(note.reason)},
                     {"text", endReasonText(note.reason)}});
}

// Expects a Busy note: the hold rules fill in note.holder for that kind and leave it 0 in a
// HoldEnded note.
std::string busyEvent(const PageNote& note, const std::string& label) {
    return safeDump({{"type", "busy"},
                     {"press", note.press},
                     {"camera", note.camera},
                     {"holderPage", note.holder},
                     {"text", label + " is held by page " + std::to_string(note.holder) +
                                  ": press again once it is released."}});
}

std::string stopTakenEvent(const WorkerEvent& taken) {
    return safeDump(
        {{"type", "stopTaken"}, {"press", taken.timing.press}, {"camera", taken.camera}, {"ms", taken.ms}});
}

std::string speedLimitEvent(int percent, int maxSpeed) {
    return safeDump({{"type", "speedLimit"}, {"value", percent}, {"maxSpeed", maxSpeed}});
}

std::string pongEvent(const std::string& idJson) {
    json event{{"type", "pong"}};
    // idJson is JSON text, parsed so that the id returns with its own type: 7 stays a number and
    // "7" a string. An empty idJson gives null.
    event["id"] = idJson.empty() ? json(nullptr) : json::parse(idJson, nullptr, false);
    return safeDump(event);
}

std::string lineFailedEvent(const std::string& why) {
    return safeDump({{"type", "lineFailed"},
                     {"text", "The line to the cameras failed (" + why +
                                  "): nothing more can be sent and the panel has ended. A camera shown "
                                  "as may be moving must be stopped another way."}});
}

std::string lineEvent(bool up, const std::string& text) {
    return safeDump({{"type", "line"}, {"state", up ? "up" : "down"}, {"text", text}});
}

std::string endingEvent() {
    return safeDump({{"type", "ending"}, {"text", "zelvo-host has ended and the panel is closed."}});
}

std::string resultEvent(const std::string& idJson, bool ok, const std::string& message,
                        std::optional<int> address) {
    json event{{"type", "result"}, {"ok", ok}, {"message", message}};
    // The key is added only when an address was passed, so other results carry none.
    if (address) event["address"] = *address;
    event["id"] = idJson.empty() ? json(nullptr) : json::parse(idJson, nullptr, false);
    return safeDump(event);
}

}  // namespace zelvo::panel
