// zelvo-host --serve: the control panel in the browser. One page built
// from the driver's capability document, a live trace pushed by
// Server-Sent Events, and actions posted as JSON. Motion runs only while a
// control is held: the page repeats its hold, and the server stops the
// camera on release, when no repeat came within kHoldTimeout, when an event
// stream drops and at exit.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "capability_info.hpp"

namespace zelvo::panel {

class PanelCameras;

constexpr std::chrono::milliseconds kHoldTimeout{500};
constexpr int kDefaultPanelPort = 8080;

struct ServeAddress {
    std::string host = "127.0.0.1";  // an IPv4 address, or an IPv6 one without brackets
    int port = kDefaultPanelPort;    // 0: any free port
};

// "[ADDRESS:]PORT": "8080", "127.0.0.1:8080", "[::1]:8080".
std::optional<ServeAddress> parseServeAddress(const std::string& text, std::string& error);

struct PanelSetup {
    ServeAddress address;
    std::string model;  // the driver's first model name
    tools::CapabilityInfo capabilities;
    std::FILE* out = stdout;  // the URL and the trace, one line each
    std::FILE* err = stderr;  // warnings and refusals
};

// Serves until stop is set or the line fails; stops every camera that can
// be stopped before it returns. The result is an exit status.
int servePanel(const PanelSetup& setup, PanelCameras& cameras, const std::atomic<bool>& stop);

}  // namespace zelvo::panel
