// zelvo-host --serve: the control panel in the browser. The transport
// serves the page, the gate admits each request, the holds keep motion to
// what a page holds, and the line worker sends the frames. The page's
// protocol is in docs/panel-protocol.md.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include "capability_info.hpp"
#include "names_book.hpp"
#include "panel_line_worker.hpp"
#include "speed_steps.hpp"

namespace zelvo::panel {

class PanelCameras;

constexpr int kDefaultPanelPort = 8080;
using tools::kNameLimit;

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
    std::map<int, std::string> names;  // --name: camera names by bus address, over the file's
    std::string namesFile;             // --names FILE ("": none)
    tools::NamesBook book;             // the file as read at the start
    std::string namesText;             // the file's text then ("" when missing)
    SpeedSteps speedSteps;             // the driver's speed of each step, for the page
    int maxSpeed = 100;                // the ceiling of every page's speed limit, percent
    std::string urlFile;               // also write the URL there, to a new file ("": none)
    std::FILE* out = stdout;           // the URL and the trace, one line each
    std::FILE* err = stderr;           // warnings and refusals
};

// Serves until stop is set, or until the line fails when retry is empty
// (with it, a lost line is tried again while the panel serves on); stops
// every camera that can be stopped before it returns. The result is an exit
// status.
int servePanel(const PanelSetup& setup, PanelCameras& cameras, const std::atomic<bool>& stop,
               LineRetry retry = {});

}  // namespace zelvo::panel
