#include "host_session.hpp"

#include <algorithm>

#include <chrono>

#include "capability_info.hpp"
#include "driver_output.hpp"
#include "pelco_decoder.hpp"
#include "tool_messages.hpp"

namespace zelvo::host {

namespace {

// A scan's jog: slow enough to see, fast enough to notice.
constexpr std::int32_t kScanPanSpeed = 2000;

std::string addressText(const Camera& camera) {
    return camera.address() ? std::to_string(*camera.address()) : std::string("set by --init");
}

}  // namespace

HostSession::HostSession(const loader::DriverExports& driver, line::Line* port, tools::OutputQueue& out,
                         bool timestamps, const std::atomic<bool>& interrupt,
                         tools::RecordingWriter* recording)
    : cameras_(driver, port, *this),
      out_(out),
      timestamps_(timestamps),
      interrupt_(interrupt),
      recording_(recording) {}

bool HostSession::addCameras(const std::vector<int>& addresses) {
    for (const int address : addresses) {
        Camera* camera = cameras_.addCamera(address);
        if (camera == nullptr) {
            error("the driver could not create an instance");
            return false;
        }
        if (current_ == nullptr) current_ = camera;
    }
    return true;
}

bool HostSession::addCamera(const char* init) {
    current_ = cameras_.addCamera(init);
    if (current_ == nullptr) error("the driver could not create an instance");
    return current_ != nullptr;
}

void HostSession::error(const std::string& text) { tools::report({}, text); }

std::vector<int> HostSession::addresses() const {
    std::vector<int> addresses;
    for (const auto& camera : cameras_.cameras()) {
        if (camera->address()) addresses.push_back(*camera->address());
    }
    return addresses;
}

void HostSession::frameSent(const Camera&, const std::uint8_t* bytes, std::size_t count) {
    if (recording_ != nullptr) recording_->frame(recording_->now(), bytes, count);
    print((timestamps_ ? clock_.stamp() : std::string()) + tools::frameText(bytes, count).line() + "\n");
}

void HostSession::parameterChanged(const Camera&, const std::string& name, const std::string& value) {
    print("parameter " + name + " changed to " + value + "\n");
}

void HostSession::lineFailed(const std::string& port, const std::string& why) {
    error("the line failed (" + lineFailureReason(port, why) + "); nothing more is sent");
}

void HostSession::refused(const HostCommand& command, std::int32_t result) {
    error("'" + command.line + "' refused: " + std::to_string(result) + " (" +
          tools::driverResultMeaning(result) + ")");
}

bool HostSession::pause(std::int64_t milliseconds) {
    // In slices, so that a failed standard output (its writer says so
    // later) ends the wait too, within a slice.
    constexpr std::int64_t kSlice = 50;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        if (ended() || interrupt_) return false;
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) return true;
        cameras_.watchLine(left < kSlice ? left : kSlice, interrupt_);
    }
}

HostSession::Outcome HostSession::drive(const HostCommand& command) {
    Camera& camera = *current_;
    const auto capped = [&](std::int32_t speed, std::int32_t top) {
        const std::int32_t most = top * maxSpeed_ / 100;
        return std::clamp(speed, -most, most);
    };
    const std::int32_t result =
        command.kind == HostCommand::Kind::Move
            ? camera.move(capped(command.pan, kPanLimit), capped(command.tilt, kTiltLimit), command.zoom)
            : camera.execute(command.code, command.value);
    if (result != ZELVODLL_OK) {
        refused(command, result);
        return Outcome::Refused;
    }
    if (command.runFor >= 0) {
        // Run, wait, stop; cut short, the stop goes out at once.
        pause(command.runFor);
        camera.stopIfMoving();
    }
    return Outcome::Done;
}

HostSession::Outcome HostSession::scan(const HostCommand& command) {
    Camera& camera = *current_;
    // The scan probes addresses; afterwards the commands go where they went.
    const std::optional<int> before = camera.address();
    Outcome outcome = Outcome::Done;
    for (std::int32_t address = command.address; address <= command.lastAddress; ++address) {
        camera.event("address", std::to_string(address));
        if (camera.address() != address) {
            error("scan ends: the driver keeps this camera at address " + addressText(camera) + ", not " +
                  std::to_string(address));
            outcome = Outcome::Rejected;
            break;
        }
        camera.move(kScanPanSpeed, 0, 0);
        const bool whole = pause(command.milliseconds);
        camera.stopIfMoving();
        print("address " + std::to_string(address) + ": jogged\n");
        if (!whole || !pause(kScanPause)) {
            if (interrupt_) print("scan stopped at address " + std::to_string(address) + "\n");
            break;
        }
    }
    if (before) camera.event("address", std::to_string(*before));
    return outcome;
}

HostSession::Outcome HostSession::run(const HostCommand& command) {
    if (ended()) return Outcome::Done;
    switch (command.kind) {
        case HostCommand::Kind::Info:
            printInfo();
            return Outcome::Done;
        case HostCommand::Kind::Move:
        case HostCommand::Kind::Execute:
            return drive(command);
        case HostCommand::Kind::Event:
            current_->event(command.name, command.text);
            return Outcome::Done;
        case HostCommand::Kind::Address:
            if (const Camera* other = cameras_.cameraAt(command.address);
                other != nullptr && other != current_) {
                error(addressTakenMessage(command.address));
                return Outcome::Rejected;
            }
            current_->event("address", std::to_string(command.address));
            return Outcome::Done;
        case HostCommand::Kind::Camera:
            if (Camera* camera = cameras_.cameraAt(command.address)) {
                current_ = camera;
                return Outcome::Done;
            }
            error(noCameraMessage(command.address, addresses()));
            return Outcome::Rejected;
        case HostCommand::Kind::Wait:
            pause(command.milliseconds);
            return Outcome::Done;
        case HostCommand::Kind::Scan:
            return scan(command);
        case HostCommand::Kind::Help:
            print(commandHelp());
            return Outcome::Done;
        case HostCommand::Kind::Quit:
            return Outcome::Quit;
    }
    return Outcome::Done;
}

void HostSession::printInfo() {
    const loader::DriverExports& driver = cameras_.driver();
    std::string text;
    const char* const* models = driver.getModelList(nullptr);
    for (std::size_t i = 0; models != nullptr && models[i] != nullptr; ++i) {
        text += std::string("model: ") + models[i] + "\n";
    }
    const char* document = driver.getCapabilities(nullptr);
    const tools::CapabilityInfo info = tools::readCapabilities(document != nullptr ? document : "");
    text += "presets: " + info.presetRange + "\n";
    for (const auto& parameter : info.parameters) {
        text += "parameter: " + parameter.name + " (default " + parameter.defaultValue + ")\n";
    }
    for (const auto& button : info.buttons) {
        text += "button: " + button.id + " (" + button.label + ")\n";
    }
    text += "line: " + info.lineType + " " + info.lineSettings + "\n";
    for (const auto& camera : cameras_.cameras()) {
        text += "camera: address " + addressText(*camera) + ", " +
                (camera->moving() ? tools::describeCommand(camera->drive()) : std::string("stopped")) +
                (camera.get() == current_ ? " (commands go here)" : "") + "\n";
    }
    print(text);
}

}  // namespace zelvo::host
