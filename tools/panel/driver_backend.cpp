/*
 * Keeps one driver instance per configured camera and turns the panel's requests into driver
 * calls. Frames come back through onSend, which writes them to the line or feeds a simulated
 * camera, tells the observer, and records the address and motion each frame carries. label,
 * simulated and stopAll work from that record, so they follow what was sent, not what was
 * requested. A camera whose instance could not be created stays in the list with a null handle,
 * which opened reports.
 */
#include "driver_backend.hpp"

namespace zelvo::panel {

DriverBackend::DriverBackend(const host::DriverExports& driver, line::Line* port,
                             const std::vector<CameraSetup>& cameras)
    : driver_(driver), port_(port) {
    for (const CameraSetup& setup : cameras) {
        // The driver is handed this object's address as callback context, so each camera has its
        // own heap block: when the vector grows, only the pointers move. owner, index and address
        // are set before init so that a callback made during it finds them.
        auto camera = std::make_unique<Camera>();
        camera->owner = this;
        camera->index = cameras_.size();
        camera->address = setup.address;
        camera->handle = driver_.init(camera.get(), 0, setup.init.empty() ? nullptr : setup.init.c_str(),
                                      &DriverBackend::onSend, &DriverBackend::onParameterChanged);
        cameras_.push_back(std::move(camera));
    }
}

DriverBackend::~DriverBackend() {
    for (const auto& camera : cameras_) {
        if (camera->handle != nullptr) {
            driver_.release(camera->handle);
        }
    }
}

bool DriverBackend::opened() const {
    for (const auto& camera : cameras_) {
        if (camera->handle == nullptr) {
            return false;
        }
    }
    // Having no cameras also counts as not opened.
    return !cameras_.empty();
}

std::string DriverBackend::label(std::size_t camera) const {
    return "camera " + std::to_string(camera + 1) + " (address " +
           std::to_string(cameras_.at(camera)->address) + ")";
}

std::int32_t DriverBackend::onSend(void* context, const std::uint8_t* data, std::int32_t length) {
    auto* camera = static_cast<Camera*>(context);
    DriverBackend& self = *camera->owner;
    // A negative length is treated as an empty frame instead of wrapping to a huge size.
    const auto count = static_cast<std::size_t>(length < 0 ? 0 : length);
    Observation seen{Observation::Kind::Frame, camera->index, {data, data + count}, {}, {}, {}};
    bool written = true;
    if (self.port_ != nullptr) {
        written = self.port_->write(data, count);
    }
    if (self.observer_) {
        self.observer_(seen);
    }
    // The observer hears of the frame first, then of the failure. written is false only after a
    // write to the port, so port_ is not null here.
    if (!written && self.observer_) {
        self.observer_({Observation::Kind::LineFailed, camera->index, {}, {}, {}, self.port_->error()});
    }
    if (const auto frame = tools::asFrame(data, count)) {
        camera->address = (*frame)[1];
        const tools::PelcoCommand command = tools::decodeCommand(*frame);
        if (command.kind == tools::PelcoCommand::Kind::Motion) {
            // Kept for stopAll. Commands other than motion and go-to-preset leave it unchanged.
            camera->drive = command;
        } else if (command.kind == tools::PelcoCommand::Kind::GoToPreset) {
            // Going to a preset ends continuous motion.
            camera->drive = tools::PelcoCommand{tools::PelcoCommand::Kind::Motion};
        }
        if (self.port_ == nullptr && tools::checksumValid(*frame)) {
            // The first frame to an address creates its simulated camera; cameras sending to the
            // same address share one.
            self.simulated_[(*frame)[1]].act(command);
        }
    }
    return 0;
}

std::int32_t DriverBackend::onParameterChanged(void* context, const char* name, const char* value) {
    auto* camera = static_cast<Camera*>(context);
    if (camera->owner->observer_) {
        camera->owner->observer_({Observation::Kind::Parameter, camera->index, {}, name, value, {}});
    }
    return 0;
}

std::int32_t DriverBackend::move(std::size_t camera, std::int32_t pan, std::int32_t tilt, std::int32_t zoom) {
    return driver_.movePtz(cameras_.at(camera)->handle, pan, tilt, zoom);
}

std::int32_t DriverBackend::execute(std::size_t camera, std::int32_t code, std::int32_t value) {
    return driver_.execute(cameras_.at(camera)->handle, code, value);
}

void DriverBackend::event(std::size_t camera, const std::string& name, const std::string& value) {
    driver_.handleEvent(cameras_.at(camera)->handle, name.c_str(), value.c_str());
}

void DriverBackend::stopAll() {
    for (const auto& camera : cameras_) {
        // A copy, because the stop frame comes back through onSend, which overwrites
        // camera->drive. If focus was running, reading drive after movePtz could give 0 and the
        // focus stop would be skipped.
        const tools::PelcoCommand driven = camera->drive;
        if (camera->handle == nullptr || !driven.moving()) {
            continue;
        }
        // The stop frame, then a stop for each lens drive the last frame ran.
        driver_.movePtz(camera->handle, 0, 0, 0);
        if (driven.focus != 0) {
            driver_.execute(camera->handle, ZELVODLL_CMD_FOCUS, 0);
        }
        if (driven.iris != 0) {
            driver_.execute(camera->handle, ZELVODLL_CMD_IRIS, 0);
        }
    }
}

const camsim::CameraModel* DriverBackend::simulated(std::size_t camera) const {
    if (port_ != nullptr) {
        return nullptr;
    }
    // Returned for an address that no valid frame has reached yet, so without a line the result is
    // not null.
    static const camsim::CameraModel kUntouched;
    const auto found = simulated_.find(cameras_.at(camera)->address);
    return found == simulated_.end() ? &kUntouched : &found->second;
}

}  // namespace zelvo::panel
