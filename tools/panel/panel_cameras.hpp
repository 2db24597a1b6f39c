// The cameras the panel drives: the host's driven cameras, with the panel
// watching their frames, parameter reports and line failures. Without a
// line, every frame also reaches a simulated camera per bus address in this
// process, whose state the page shows.
//
// Not thread-safe, and no lock guards it: once the panel's line worker
// runs, its thread alone calls in, and the observer is called back on it,
// during the call that caused it. Other threads ask only count() and
// simulating(), which stay as they are once the cameras were added.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "camera_model.hpp"
#include "driven_cameras.hpp"

namespace zelvo::panel {

// Something the panel shows in its trace.
struct Observation {
    enum class Kind {
        Frame,      // bytes went to the line (or to the simulated camera)
        Parameter,  // the driver corrected a parameter: name, value
        LineFailed  // text says why; nothing more is sent
    };
    Kind kind = Kind::Frame;
    std::size_t camera = 0;  // none for a line failure: the line is every camera's
    std::vector<std::uint8_t> bytes;
    std::string name;
    std::string value;
    std::string text;
};

class PanelCameras final : private host::CameraObserver {
public:
    using Observer = std::function<void(const Observation&)>;

    // line may be null: the frames then go to the simulated cameras.
    PanelCameras(const loader::DriverExports& driver, line::Line* line);

    // A camera with the address parameter set, or with the driver's
    // initialisation text as is (null: none). False when the driver could
    // not create an instance.
    bool addCamera(int address) { return cameras_.addCamera(address) != nullptr; }
    bool addCamera(const char* init) { return cameras_.addCamera(init) != nullptr; }

    void setObserver(Observer observer) { observer_ = std::move(observer); }

    // Cameras are numbered 0 to count - 1; label() names one for the page.
    std::size_t count() const { return cameras_.cameras().size(); }
    host::Camera& camera(std::size_t index) const { return *cameras_.cameras().at(index); }
    std::string label(std::size_t index) const;

    // Every camera the frames sent so far left moving, at its own address.
    void stopAll() { cameras_.stopAll(); }
    // Every camera, moving or not: the operator's Stop all.
    void stopEvery() { cameras_.stopEvery(); }

    // Watches the line for a hang-up for up to milliseconds; false once the
    // line failed.
    bool watchLine(std::int64_t milliseconds, const std::atomic<bool>& interrupt) {
        return cameras_.watchLine(milliseconds, interrupt);
    }
    bool lineFailed() const { return cameras_.lineFailed(); }
    // The same port opened again after it failed (see DrivenCameras).
    void switchLine(line::Line* line) { cameras_.switchLine(line); }

    // Without a line: the frames reach simulated cameras.
    bool simulating() const { return simulating_; }
    // The simulated camera that a camera's frames reach, when there is no
    // line; null otherwise.
    const camsim::CameraModel* simulated(std::size_t index) const;

private:
    void frameSent(const host::Camera& camera, const std::uint8_t* bytes, std::size_t count) override;
    void parameterChanged(const host::Camera& camera, const std::string& name,
                          const std::string& value) override;
    void lineFailed(const std::string& port, const std::string& why) override;
    std::size_t indexOf(const host::Camera& camera) const;
    void tell(const Observation& seen) const {
        if (observer_) observer_(seen);
    }

    host::DrivenCameras cameras_;
    bool simulating_;
    std::map<int, camsim::CameraModel> simulated_;  // by bus address
    Observer observer_;
};

}  // namespace zelvo::panel
