// What the control panel drives: a set of cameras, each reached through
// the loaded driver. The panel calls one camera at a time from one thread
// at a time (it holds its own lock around every call); the observer is
// called back on the calling thread, during the call that caused it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zelvo::camsim {
class CameraModel;
}

namespace zelvo::panel {

// Something the panel shows in its trace.
struct Observation {
    enum class Kind {
        Frame,      // bytes went to the line (or to the simulated camera)
        Parameter,  // the driver corrected a parameter: name, value
        LineFailed  // text says why
    };
    Kind kind = Kind::Frame;
    std::size_t camera = 0;
    std::vector<std::uint8_t> bytes;
    std::string name;
    std::string value;
    std::string text;
};

class PanelBackend {
public:
    using Observer = std::function<void(const Observation&)>;

    virtual ~PanelBackend() = default;

    virtual void setObserver(Observer observer) = 0;

    // Cameras are numbered 0 to count - 1; label() names one for the page.
    virtual std::size_t cameraCount() const = 0;
    virtual std::string label(std::size_t camera) const = 0;

    // The driver's three requests; results as the driver gives them.
    virtual std::int32_t move(std::size_t camera, std::int32_t pan, std::int32_t tilt, std::int32_t zoom) = 0;
    virtual std::int32_t execute(std::size_t camera, std::int32_t code, std::int32_t value) = 0;
    virtual void event(std::size_t camera, const std::string& name, const std::string& value) = 0;

    // Stops every camera that the frames sent so far left moving.
    virtual void stopAll() = 0;

    // The simulated camera that a camera's frames reach, when there is no
    // line; null otherwise.
    virtual const camsim::CameraModel* simulated(std::size_t camera) const = 0;
};

}  // namespace zelvo::panel
