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
std::string cameraEvent(const CameraView& view, const std::string& name, Holder holder);
std::string holdEndedEvent(const PageNote& note);
std::string busyEvent(const PageNote& note);
std::string stopTimeEvent(const WorkerEvent& stopTime);
std::string speedLimitEvent(int percent);
std::string lineFailedEvent(const std::string& why);
std::string endingEvent();
// The answer to a message with an id; message is "" when it went through.
std::string resultEvent(const std::string& idJson, bool ok, const std::string& message);

// Any JSON value as text the page can read whatever bytes it holds.
std::string safeDump(const nlohmann::json& value);

}  // namespace zelvo::panel
