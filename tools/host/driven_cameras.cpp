/*
 * Carries out host calls on a set of cameras that share one line. A call enters the camera's
 * driver instance, the driver hands the resulting frame to onSend, and DrivenCameras::send writes
 * it to the line and then tells the observer. Only a frame that went out changes the camera's
 * drive state, which the stop methods read to tell who still owes a stop. Once the line fails
 * nothing more is sent until switchLine supplies another.
 */
#include "driven_cameras.hpp"

#include <chrono>

#include "number_text.hpp"

#if defined(_WIN32)
#include <windows.h>
#else
#include <time.h>
#endif

namespace zelvo::host {

std::string lineFailureReason(const std::string& port, const std::string& why) {
    return why.find(port) == std::string::npos ? line::lostLine(port, why) : why;
}

namespace {

// A short nap; std::this_thread is missing from some mingw-w64 thread models.
void nap(int milliseconds) {
#if defined(_WIN32)
    Sleep(static_cast<DWORD>(milliseconds));
#else
    // nanosleep wants the nanosecond field below one second, so this form suits naps under 1000
    // ms; watchLine asks for at most 5. A signal may end the nap early, which does no harm since
    // watchLine works out the time left again.
    const timespec interval{0, static_cast<long>(milliseconds) * 1000 * 1000};
    nanosleep(&interval, nullptr);
#endif
}

}  // namespace

Camera::Camera(DrivenCameras& owner, std::optional<int> address) : owner_(owner), address_(address) {}

Camera::~Camera() {
    if (handle_ != nullptr) owner_.driver().release(handle_);
}

bool Camera::create(const char* init) {
    // The driver gets this object's address as the context of both callbacks, so a camera must
    // stay where it is in memory: it cannot be copied, and the set holds it by pointer.
    handle_ = owner_.driver().init(this, 0, init, &Camera::onSend, &Camera::onParameterChanged);
    return handle_ != nullptr;
}

std::int32_t Camera::move(std::int32_t pan, std::int32_t tilt, std::int32_t zoom) {
    return owner_.driver().movePtz(handle_, pan, tilt, zoom);
}

std::int32_t Camera::execute(std::int32_t code, std::int32_t value) {
    // A camera may ignore a recall while it moves: it is stopped first, so
    // that it never keeps moving in place of going to the preset. A recall
    // the driver refuses changes nothing.
    if (code == ZELVODLL_CMD_GOTO_PRESET && value >= kFirstPreset && value <= kLastPreset) stopIfMoving();
    return owner_.driver().execute(handle_, code, value);
}

void Camera::event(const std::string& name, const std::string& value) {
    const bool address = name == "address";
    if (address) {
        stopIfMoving();
        // Cleared before the driver call, because a correction may arrive while handleEvent runs.
        // If 200 were corrected to 127, onParameterChanged stores 127 and sets the flag, which
        // keeps the code below from putting 200 back.
        addressReported_ = false;
    }
    owner_.driver().handleEvent(handle_, name.c_str(), value.c_str());
    if (address && !addressReported_) {
        // Taken as given: the driver reports any correction it makes.
        if (const auto taken = tools::parseInt32(value)) address_ = *taken;
    }
}

void Camera::stopIfMoving() {
    if (drive_.moving()) stop();
}

void Camera::stop() {
    // The drive state is left alone here, so a camera that was moving when the line failed is
    // still stopped by stopIfMoving after switchLine.
    if (owner_.lineFailed()) return;
    // The stop frame ends every drive, the lens's too: one frame per stop.
    move(0, 0, 0);
}

void Camera::stopAhead() {
    // The stop passes through onSend, which would mark the camera idle; the saved state is put
    // back afterwards.
    const tools::PelcoCommand kept = drive_;
    stop();
    drive_ = kept;
}

std::int32_t Camera::onSend(void* context, const std::uint8_t* data, std::int32_t length) {
    auto* self = static_cast<Camera*>(context);
    // A negative length would turn into a huge size_t, so it counts as no bytes.
    const auto count = static_cast<std::size_t>(length < 0 ? 0 : length);
    const auto frame = tools::asFrame(data, count);
    // Taken before the send, so the observer already sees the address this frame carries.
    if (frame) self->address_ = (*frame)[1];
    // An unsent frame leaves the drive state as it was: a stop that did not go out is still owed.
    if (!self->owner_.send(*self, data, count)) return 0;
    if (frame) {
        const tools::PelcoCommand command = tools::decodeCommand(*frame);
        if (command.kind == tools::PelcoCommand::Kind::Motion) {
            self->drive_ = command;
        } else if (command.kind == tools::PelcoCommand::Kind::GoToPreset) {
            // The camera leaves for the preset: continuous motion has ended.
            self->drive_ = tools::PelcoCommand{tools::PelcoCommand::Kind::Motion};
        }
    }
    return 0;
}

std::int32_t Camera::onParameterChanged(void* context, const char* name, const char* value) {
    auto* self = static_cast<Camera*>(context);
    // A std::string must not be built from a null pointer, so null becomes empty text.
    const std::string parameter = name != nullptr ? name : "";
    const std::string text = value != nullptr ? value : "";
    self->owner_.observer_.parameterChanged(*self, parameter, text);
    if (parameter == "address") {
        self->addressReported_ = true;
        if (const auto corrected = tools::parseInt32(text)) self->address_ = *corrected;
    }
    return 0;
}

DrivenCameras::DrivenCameras(const loader::DriverExports& driver, line::Line* line, CameraObserver& observer)
    : driver_(driver), line_(line), observer_(observer) {}

// The cameras go first: their instances belong to the driver.
DrivenCameras::~DrivenCameras() { cameras_.clear(); }

Camera* DrivenCameras::addCamera(int address) {
    const std::string init = "<parameter name='address'>" + std::to_string(address) + "</parameter>";
    std::unique_ptr<Camera> camera(new Camera(*this, address));
    if (!camera->create(init.c_str())) return nullptr;
    cameras_.push_back(std::move(camera));
    return cameras_.back().get();
}

Camera* DrivenCameras::addCamera(const char* init) {
    std::unique_ptr<Camera> camera(new Camera(*this, std::nullopt));
    if (!camera->create(init)) return nullptr;
    cameras_.push_back(std::move(camera));
    return cameras_.back().get();
}

Camera* DrivenCameras::cameraAt(int address) const {
    for (const auto& camera : cameras_) {
        // An address still unknown equals no number, so such a camera is never found here.
        if (camera->address() == address) return camera.get();
    }
    return nullptr;
}

void DrivenCameras::stopAll() {
    for (const auto& camera : cameras_) camera->stopIfMoving();
}

void DrivenCameras::stopEvery() {
    for (const auto& camera : cameras_) camera->stop();
}

bool DrivenCameras::send(const Camera& camera, const std::uint8_t* bytes, std::size_t count) {
    if (lineFailed_) return false;
    if (line_ != nullptr && !line::wentOut(line_->write(bytes, count))) {
        // Without an error a stop request cut the wait: the frame was not
        // sent, and the line takes the stops that follow.
        if (!line_->error().empty()) fail(line_->error());
        return false;
    }
    observer_.frameSent(camera, bytes, count);
    return true;
}

void DrivenCameras::fail(const std::string& why) {
    // Set before the observer is told, so that a stop it might ask for in response sends nothing.
    lineFailed_ = true;
    observer_.lineFailed(line_->name(), why.empty() ? "the line failed" : why);
}

void DrivenCameras::switchLine(line::Line* line) {
    line_ = line;
    lineFailed_ = false;
}

bool DrivenCameras::watchLine(std::int64_t milliseconds, const std::atomic<bool>& interrupt) {
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + std::chrono::milliseconds(milliseconds);
    std::uint8_t dropped[64];
    while (!lineFailed_ && !interrupt) {
        // Rounded up: with 0.4 ms left, rounding down would give 0 and end the wait early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) break;
        // Short slices let the loop look at interrupt about every 20 ms, however long the whole
        // wait is.
        const int slice = static_cast<int>(left < 20 ? left : 20);
        if (line_ == nullptr) {
            nap(slice < 5 ? slice : 5);
            continue;
        }
        const line::Line::ReadResult read = line_->read(dropped, sizeof dropped, slice);
        if (read.status == line::Line::ReadStatus::Closed) {
            fail(line_->error().empty() ? line::lostLine(line_->name(), "it hung up") : line_->error());
        } else if (read.status == line::Line::ReadStatus::Failed) {
            fail(line_->error());
        }
    }
    // An interrupt or the end of the time is not a failure: both give true while the line holds.
    return !lineFailed_;
}

}  // namespace zelvo::host
