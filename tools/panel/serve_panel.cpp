/*
 * Turns the host's options into a running panel. Names are collected by bus address first; then
 * the serve address and the driver's capability document are checked, the cameras are created on
 * the line, and all of it goes to servePanel, whose exit status is passed on. A failure before
 * that point is reported on stderr and returns without serving. The caller owns the line
 * throughout: a reopened one is moved into the caller's own pointer.
 */
#include "serve_panel.hpp"

#include <cstdio>

#include "capability_info.hpp"
#include "exit_status.hpp"
#include "number_text.hpp"
#include "panel_cameras.hpp"
#include "panel_server.hpp"

namespace zelvo::panel {

std::string parseCameraName(const std::string& text, std::map<int, std::string>& names) {
    const std::size_t equals = text.find('=');
    // Without '=' the substr takes the whole text, so "7" parses as address 7 and only the npos
    // test below refuses it. That test must come before substr(equals + 1), where npos + 1 wraps
    // to 0.
    const auto address = tools::parseInt32(text.substr(0, equals));
    if (equals == std::string::npos || !address || *address < 1 || *address > 255) {
        return "--name takes ADDRESS=TEXT with an address 1 to 255, not '" + text + "'";
    }
    const std::string name = text.substr(equals + 1);
    if (const std::string why = tools::nameRefusal(name); !why.empty()) return "--name " + text + ": " + why;
    // The last name wins: "3=Door" and then "3=Gate" leaves Gate. A refused text leaves the map as
    // it was.
    names[*address] = name;
    return {};
}

int serveCameras(const loader::DriverExports& driver, std::unique_ptr<line::Line>& port,
                 const line::LineSettings* settings, const CameraChoice& cameras, const std::string& where,
                 const keeper::RetryLimit& limit, const std::atomic<bool>& stop) {
    line::Line* line = port.get();
    PanelSetup setup;
    std::string error;
    const auto address = parseServeAddress(where, error);
    if (!address) {
        std::fprintf(stderr, "zelvo-host: --serve %s: %s\n", where.c_str(), error.c_str());
        return tools::kExitUsage;
    }
    setup.address = *address;
    setup.names = cameras.names;
    setup.maxSpeed = cameras.maxSpeed;
    setup.urlFile = cameras.urlFile;
    setup.namesFile = cameras.namesFile;
    setup.book = cameras.book;
    setup.namesText = cameras.namesText;
    const char* const* models = driver.getModelList(nullptr);
    setup.model = models != nullptr && models[0] != nullptr ? models[0] : "camera";
    const char* document = driver.getCapabilities(nullptr);
    setup.capabilities = tools::readCapabilities(document != nullptr ? document : "");
    if (!setup.capabilities.error.empty()) {
        std::fprintf(stderr, "zelvo-host: the driver's capability document does not read: %s\n",
                     setup.capabilities.error.c_str());
        return tools::kExitUsage;
    }
    setup.speedSteps = probeSpeedSteps(driver);
    PanelCameras panelCameras(driver, line);
    bool created = true;
    if (cameras.init) {
        created = panelCameras.addCamera(cameras.init->c_str());
    } else {
        for (const int bus : cameras.addresses) created = created && panelCameras.addCamera(bus);
    }
    // After one failed address the && skips the rest. An empty address list leaves created true,
    // so the count is tested too.
    if (!created || panelCameras.count() == 0) {
        std::fprintf(stderr, "zelvo-host: the driver could not create an instance\n");
        return tools::kExitRefused;
    }
    if (line == nullptr) {
        std::fprintf(stderr, "zelvo-host: no port: frames go to a simulated camera per address\n");
    }
    // Left empty without a line or settings, which makes servePanel end when the line fails.
    LineRetry retry;
    if (line != nullptr && settings != nullptr) {
        // The keeper's retry: its back-off, and a line lost again within
        // a second of opening is a failed try of the same loss.
        auto keeper = std::make_shared<keeper::LineRetry>(line->name(), *settings, limit);
        // The shared pointer keeps one keeper, with its state, across all tries. ranOut is written
        // only once the limit is used up.
        retry.reopen = [keeper](const std::atomic<bool>& ended, std::string& ranOut) {
            keeper::LineRetry::Opened opened = keeper->reopen(ended);
            if (opened.ranOut) ranOut = opened.error;
            return std::move(opened.line);
        };
        retry.limitText = limit.never() ? std::string() : limit.text();
        // The assignment destroys the lost line, so old raw pointers to it dangle; use the
        // returned one from here on.
        retry.adopt = [&port](std::unique_ptr<line::Line> back) {
            port = std::move(back);
            return port.get();
        };
    }
    return servePanel(setup, panelCameras, stop, std::move(retry));
}

}  // namespace zelvo::panel
