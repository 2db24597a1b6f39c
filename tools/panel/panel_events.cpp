#include "panel_events.hpp"

#include <cstdio>

namespace zelvo::panel {

using nlohmann::json;

std::string safeDump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string welcomeEvent(PageId page, const std::string& pageDataJson) {
    return R"({"type":"welcome","pageId":)" + std::to_string(page) + R"(,"page":)" + pageDataJson + "}";
}

std::string traceEvent(double seconds, const WorkerEvent& frame, const std::string& name) {
    char time[32];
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

std::string cameraEvent(const CameraView& view, const std::string& name, Holder holder) {
    json event{{"type", "camera"},      {"camera", view.camera}, {"name", name},
               {"moving", view.moving}, {"drive", view.drive},   {"aux", view.aux}};
    event["address"] = view.address ? json(*view.address) : json(nullptr);
    event["holder"] = holder == Holder::You     ? json("you")
                      : holder == Holder::Other ? json("other")
                                                : json(nullptr);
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

std::string busyEvent(const PageNote& note) {
    return safeDump({{"type", "busy"},
                     {"press", note.press},
                     {"camera", note.camera},
                     {"text", "held by another page: wait for its release"}});
}

std::string stopTimeEvent(const WorkerEvent& stopTime) {
    return safeDump({{"type", "stopTime"},
                     {"press", stopTime.timing.press},
                     {"camera", stopTime.camera},
                     {"ms", stopTime.ms}});
}

std::string speedLimitEvent(int percent) { return safeDump({{"type", "speedLimit"}, {"value", percent}}); }

std::string lineFailedEvent(const std::string& why) {
    return safeDump({{"type", "lineFailed"},
                     {"text", "the line to the cameras failed (" + why +
                                  "): nothing more can be sent; "
                                  "the panel has ended"}});
}

std::string endingEvent() {
    return safeDump({{"type", "ending"}, {"text", "zelvo-host has ended: the panel is closed"}});
}

std::string resultEvent(const std::string& idJson, bool ok, const std::string& message) {
    json event{{"type", "result"}, {"ok", ok}, {"message", message}};
    event["id"] = idJson.empty() ? json(nullptr) : json::parse(idJson, nullptr, false);
    return safeDump(event);
}

}  // namespace zelvo::panel
