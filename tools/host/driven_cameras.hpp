// Cameras on one line, each with a driver instance of its own, the way a
// host drives them: every frame goes to the line first and then to an
// observer; each camera keeps the drive state its last motion or lens frame
// set, so that whoever ends a session can stop exactly the cameras that
// move, each at its own address. No printing here: the bench host and the
// control panel each observe the frames their own way.
//
// Not thread-safe: one caller at a time for the set and all its cameras.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver_library.hpp"
#include "line.hpp"
#include "pelco_decoder.hpp"

namespace zelvo::host {

// The presets the driver recalls and stores, as its header gives them.
constexpr std::int32_t kFirstPreset = 1;
constexpr std::int32_t kLastPreset = 255;

class Camera;

class CameraObserver {
public:
    virtual ~CameraObserver() = default;
    // A frame the driver made for camera, after it went out on the line
    // (without a line, instead of going out).
    virtual void frameSent(const Camera& camera, const std::uint8_t* bytes, std::size_t count) = 0;
    // The driver corrected a parameter the host gave it (an address out of
    // the driver's range). Comes before the camera takes the value.
    virtual void parameterChanged(const Camera& camera, const std::string& name,
                                  const std::string& value) = 0;
    // The line failed or hung up; nothing more is sent. Once per set.
    virtual void lineFailed(const std::string& port, const std::string& why) = 0;
};

class DrivenCameras;

// Why the line failed, naming the port once: the line's own error text when
// it names the port, else "PORT: why".
std::string lineFailureReason(const std::string& port, const std::string& why);

// One camera: a driver instance and the drive state its frames set.
class Camera {
public:
    ~Camera();
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    // The driver's calls, with its results (movePtz's is always 0). A
    // preset recall first stops a moving camera.
    std::int32_t move(std::int32_t pan, std::int32_t tilt, std::int32_t zoom);
    std::int32_t execute(std::int32_t code, std::int32_t value);
    // A control event. "address" first stops a moving camera at the address
    // it has, so that no stop is ever owed to an address left behind.
    void event(const std::string& name, const std::string& value);

    // The stop frame, once, if the last motion or lens frame left the
    // camera moving.
    void stopIfMoving();
    // The operator's explicit stop: sent whatever the frames so far left,
    // for a stop may have been lost on the way.
    void stop();
    // A stop put ahead of frames already made (a suspension): the drive
    // state stays that of the last frame made, which the line still carries.
    void stopAhead();
    // The line will leave the camera stopped (its waiting motion was
    // dropped): the drive state says so; no frame is sent.
    void lineStopped() { drive_ = tools::PelcoCommand{tools::PelcoCommand::Kind::Motion}; }

    bool moving() const { return drive_.moving(); }
    // The drives as the last frame sent set them; a preset recall ends
    // continuous motion, so it leaves all of them idle.
    const tools::PelcoCommand& drive() const { return drive_; }
    // The address the frames go to: the one it was created with, the last
    // address event, or the last frame's; unknown for a camera set up by an
    // initialisation text that has sent nothing yet.
    std::optional<int> address() const { return address_; }

private:
    friend class DrivenCameras;
    Camera(DrivenCameras& owner, std::optional<int> address);
    bool create(const char* init);
    static std::int32_t onSend(void* context, const std::uint8_t* data, std::int32_t length);
    static std::int32_t onParameterChanged(void* context, const char* name, const char* value);

    DrivenCameras& owner_;
    ZelvoHandle handle_ = nullptr;
    tools::PelcoCommand drive_{tools::PelcoCommand::Kind::Motion};
    std::optional<int> address_;
    bool addressReported_ = false;
};

class DrivenCameras {
public:
    // line may be null: frames then only go to the observer.
    DrivenCameras(const loader::DriverExports& driver, line::Line* line, CameraObserver& observer);
    ~DrivenCameras();
    DrivenCameras(const DrivenCameras&) = delete;
    DrivenCameras& operator=(const DrivenCameras&) = delete;

    // A new camera with the address parameter set, or with the driver's
    // initialisation text as is (null: none). Null when the driver could not
    // create an instance. The camera lives as long as the set.
    Camera* addCamera(int address);
    Camera* addCamera(const char* init);

    const std::vector<std::unique_ptr<Camera>>& cameras() const { return cameras_; }
    // The first camera at that address, or null.
    Camera* cameraAt(int address) const;

    // Stops every moving camera, each at its own address.
    void stopAll();
    // Stops every camera, moving or not (Camera::stop).
    void stopEvery();

    // Waits up to milliseconds, or until interrupt is set, watching the line
    // for a hang-up (bytes coming back are dropped). False when the line
    // failed; true otherwise.
    bool watchLine(std::int64_t milliseconds, const std::atomic<bool>& interrupt);

    bool lineFailed() const { return lineFailed_; }
    // The port opened again after the line failed: the frames go to line
    // from now on, each camera keeping its driver instance and drive state.
    void switchLine(line::Line* line);
    const loader::DriverExports& driver() const { return driver_; }

private:
    friend class Camera;
    // Sends one frame and tells the observer; false once the line failed.
    bool send(const Camera& camera, const std::uint8_t* bytes, std::size_t count);
    void fail(const std::string& why);

    const loader::DriverExports& driver_;
    line::Line* line_;
    CameraObserver& observer_;
    std::vector<std::unique_ptr<Camera>> cameras_;
    bool lineFailed_ = false;
};

}  // namespace zelvo::host
