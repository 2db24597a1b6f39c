// The events the panel sends its pages, as JSON text: one function per
// event, every string escaped (bytes that are not UTF-8 replaced).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "panel_holds.hpp"
#include "panel_line_worker.hpp"

#include <nlohmann/json.hpp>

namespace zelvo::panel {

enum class Holder { None, You, Other };

std::string welcomeEvent(PageId page, const std::string& pageDataJson);
std::string traceEvent(double seconds, const WorkerEvent& frame, const std::string& name);
std::string parameterEvent(const WorkerEvent& parameter);
std::string refusedEvent(const WorkerEvent& refused);
// holderPage: the page holding the camera, if any.
std::string cameraEvent(const CameraView& view, const std::string& name, Holder holder,
                        std::optional<PageId> holderPage);
std::string holdEndedEvent(const PageNote& note);
// label: the camera as the page's selector names it.
std::string busyEvent(const PageNote& note, const std::string& label);
std::string stopTakenEvent(const WorkerEvent& taken);
std::string speedLimitEvent(int percent, int maxSpeed);
std::string pongEvent(const std::string& idJson);
std::string lineFailedEvent(const std::string& why);
// The line lost and being tried again (up false), or back.
std::string lineEvent(bool up, const std::string& text);
// The text of the line event while the line is down.
constexpr const char* kLineDownText = "line down, retrying";
// The same once the retry's time (--reconnect) ran out.
constexpr const char* kLineLostText = "line lost, not retrying";
std::string endingEvent();
// The answer to a message with an id; message is "" when it went through.
// address: the camera's address after an address change.
std::string resultEvent(const std::string& idJson, bool ok, const std::string& message,
                        std::optional<int> address = std::nullopt);

// Any JSON value as text the page can read whatever bytes it holds.
std::string safeDump(const nlohmann::json& value);

}  // namespace zelvo::panel
