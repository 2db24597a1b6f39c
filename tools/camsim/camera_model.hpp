// What a camera does with the commands it accepts: its drive state, the
// presets it has stored and its auxiliary outputs.
#pragma once

#include <set>
#include <string>

#include "pelco_decoder.hpp"

namespace zelvo::camsim {

class CameraModel {
public:
    // Carries out one command addressed to this camera and says what it did.
    std::string act(const tools::PelcoCommand& command);

    // The motion and lens drives as the last command left them.
    const tools::PelcoCommand& drive() const { return drive_; }
    const std::set<int>& presets() const { return presets_; }
    const std::set<int>& auxiliaryOn() const { return auxiliary_; }

    // "stop; presets stored: 1 5; auxiliary on: none"
    std::string stateText() const;

private:
    tools::PelcoCommand drive_{tools::PelcoCommand::Kind::Motion};
    std::set<int> presets_;
    std::set<int> auxiliary_;
};

}  // namespace zelvo::camsim
