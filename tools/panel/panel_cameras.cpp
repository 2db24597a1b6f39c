/*
 * Passes what the driven cameras report on to the panel's observer, and without a line also plays
 * each valid frame into a simulated camera chosen by the frame's address byte. simulated looks
 * that model up again through the camera's current address.
 */
#include "panel_cameras.hpp"

#include "pelco_decoder.hpp"

namespace zelvo::panel {

// Whether to simulate is settled here for good; switchLine does not change it.
PanelCameras::PanelCameras(const loader::DriverExports& driver, line::Line* line)
    : cameras_(driver, line, *this), simulating_(line == nullptr) {}

std::string PanelCameras::label(std::size_t index) const {
    std::string text = "camera " + std::to_string(index + 1);
    if (const auto address = camera(index).address()) text += " (address " + std::to_string(*address) + ")";
    return text;
}

const camsim::CameraModel* PanelCameras::simulated(std::size_t index) const {
    if (!simulating_) return nullptr;
    static const camsim::CameraModel kUntouched;
    const auto address = camera(index).address();
    // A camera with no known address gets the untouched model, like one whose address has had no
    // valid frame.
    const auto found = address ? simulated_.find(*address) : simulated_.end();
    return found == simulated_.end() ? &kUntouched : &found->second;
}

std::size_t PanelCameras::indexOf(const host::Camera& camera) const {
    const auto& all = cameras_.cameras();
    for (std::size_t index = 0; index < all.size(); ++index) {
        // Compares identity, not content; a camera not in the list is reported as 0.
        if (all[index].get() == &camera) return index;
    }
    return 0;
}

void PanelCameras::frameSent(const host::Camera& camera, const std::uint8_t* bytes, std::size_t count) {
    // The observer runs before the simulated camera acts, so during this call it still sees the
    // state before the frame.
    tell({Observation::Kind::Frame, indexOf(camera), {bytes, bytes + count}, {}, {}, {}});
    if (!simulating_) return;
    const auto frame = tools::asFrame(bytes, count);
    if (frame && tools::checksumValid(*frame)) simulated_[(*frame)[1]].act(tools::decodeCommand(*frame));
}

void PanelCameras::parameterChanged(const host::Camera& camera, const std::string& name,
                                    const std::string& value) {
    tell({Observation::Kind::Parameter, indexOf(camera), {}, name, value, {}});
}

void PanelCameras::lineFailed(const std::string& port, const std::string& why) {
    tell({Observation::Kind::LineFailed, 0, {}, {}, {}, host::lineFailureReason(port, why)});
}

}  // namespace zelvo::panel
