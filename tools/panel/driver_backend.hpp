// The panel's cameras as driver instances of the loaded driver: frames go
// to the line when there is one, else to a simulated camera per bus address
// in this process.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "camera_model.hpp"
#include "driver_library.hpp"
#include "line.hpp"
#include "panel_backend.hpp"
#include "pelco_decoder.hpp"

namespace zelvo::panel {

class DriverBackend final : public PanelBackend {
public:
    // port may be null. One camera per initialisation text; address is the
    // bus address it starts at, for the simulated camera and the label.
    struct CameraSetup {
        std::string init;  // empty: none
        int address = 1;
    };
    DriverBackend(const host::DriverExports& driver, line::Line* port,
                  const std::vector<CameraSetup>& cameras);
    ~DriverBackend() override;
    DriverBackend(const DriverBackend&) = delete;
    DriverBackend& operator=(const DriverBackend&) = delete;

    // False when the driver could not create an instance.
    bool opened() const;

    void setObserver(Observer observer) override { observer_ = std::move(observer); }
    std::size_t cameraCount() const override { return cameras_.size(); }
    std::string label(std::size_t camera) const override;
    std::int32_t move(std::size_t camera, std::int32_t pan, std::int32_t tilt, std::int32_t zoom) override;
    std::int32_t execute(std::size_t camera, std::int32_t code, std::int32_t value) override;
    void event(std::size_t camera, const std::string& name, const std::string& value) override;
    void stopAll() override;
    const camsim::CameraModel* simulated(std::size_t camera) const override;

private:
    struct Camera {
        DriverBackend* owner = nullptr;
        std::size_t index = 0;
        ZelvoHandle handle = nullptr;
        int address = 1;  // where its last frame went
        tools::PelcoCommand drive{tools::PelcoCommand::Kind::Motion};
    };
    static std::int32_t onSend(void* context, const std::uint8_t* data, std::int32_t length);
    static std::int32_t onParameterChanged(void* context, const char* name, const char* value);

    const host::DriverExports& driver_;
    line::Line* port_;
    std::vector<std::unique_ptr<Camera>> cameras_;
    std::map<int, camsim::CameraModel> simulated_;  // by bus address, without a line
    Observer observer_;
};

}  // namespace zelvo::panel
