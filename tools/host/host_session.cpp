#include "host_session.hpp"

#include <cerrno>

#include "capability_info.hpp"
#include "pelco_decoder.hpp"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace zelvo::host {

namespace {

// A scan's jog: slow enough to see, fast enough to notice.
constexpr std::int32_t kScanPanSpeed = 2000;

std::string addressText(const Camera& camera) {
    return camera.address() ? std::to_string(*camera.address()) : std::string("set by --init");
}

enum class Written { All, Interrupted, Failed };

// Writes all of text. The stop signals interrupt system calls on purpose (a
// read at the prompt must return at Ctrl-C), so a write a signal cuts short
// is not a failed output: it is carried on, unless interrupt is set, when
// the rest is dropped (standard output may be stalled, its reader not
// reading, and the stops must not wait for it).
Written writeWhole(std::FILE* out, const std::string& text, const std::atomic<bool>& interrupt) {
#if defined(_WIN32)
    (void)interrupt;
    return std::fputs(text.c_str(), out) >= 0 && std::fflush(out) == 0 ? Written::All : Written::Failed;
#else
    if (std::fflush(out) != 0) return Written::Failed;
    const int fd = ::fileno(out);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0) {
            if (errno != EINTR) return Written::Failed;
            if (interrupt) return Written::Interrupted;
            continue;
        }
        done += static_cast<std::size_t>(written);
    }
    return Written::All;
#endif
}

}  // namespace

HostSession::HostSession(const loader::DriverExports& driver, line::Line* port, std::FILE* out,
                         std::FILE* err, bool timestamps, const std::atomic<bool>& interrupt)
    : cameras_(driver, port, *this), out_(out), err_(err), timestamps_(timestamps), interrupt_(interrupt) {}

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

void HostSession::print(const std::string& text) {
    if (outputFailed_) return;
    // After a cut-short write, nothing more is printed until the interrupt
    // has been dealt with (the prompt takes Ctrl-C and goes on).
    if (outputInterrupted_ && interrupt_) return;
    outputInterrupted_ = false;
    switch (writeWhole(out_, text, interrupt_)) {
        case Written::All:
            break;
        case Written::Interrupted:
            outputInterrupted_ = true;
            break;
        case Written::Failed:
            outputFailed_ = true;
            outputError_ = errno;
            break;
    }
}

void HostSession::error(const std::string& text) {
    std::fprintf(err_, "zelvo-host: %s\n", text.c_str());
    std::fflush(err_);
}

void HostSession::frameSent(const Camera&, const std::uint8_t* bytes, std::size_t count) {
    print((timestamps_ ? clock_.stamp() : std::string()) + tools::describeFrame(bytes, count) + "\n");
}

void HostSession::parameterChanged(const Camera&, const std::string& name, const std::string& value) {
    print("parameter " + name + " changed to " + value + "\n");
}

void HostSession::lineFailed(const std::string& port, const std::string& why) {
    error("the line failed (" + lineFailureReason(port, why) + "); nothing more is sent");
}

void HostSession::refused(const HostCommand& command, std::int32_t result) {
    const char* meaning = result == ZELVODLL_ERR_UNKNOWN_COMMAND ? "unknown command"
                          : result == ZELVODLL_ERR_OUT_OF_RANGE  ? "value out of range"
                                                                 : "unexpected result";
    error("'" + command.line + "' refused: " + std::to_string(result) + " (" + meaning + ")");
}

bool HostSession::pause(std::int64_t milliseconds) {
    if (ended() || interrupt_) return false;
    return cameras_.watchLine(milliseconds, interrupt_) && !interrupt_ && !ended();
}

HostSession::Outcome HostSession::drive(const HostCommand& command) {
    Camera& camera = *current_;
    const std::int32_t result = command.kind == HostCommand::Kind::Move
                                    ? camera.move(command.pan, command.tilt, command.zoom)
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
        case HostCommand::Kind::Camera:
            if (Camera* camera = cameras_.cameraAt(command.address)) {
                current_ = camera;
                return Outcome::Done;
            } else {
                std::string addresses;
                for (const auto& each : cameras_.cameras()) {
                    addresses += (addresses.empty() ? "" : ", ") + addressText(*each);
                }
                error("no camera at address " + std::to_string(command.address) + " (cameras: " + addresses +
                      ")");
                return Outcome::Rejected;
            }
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
