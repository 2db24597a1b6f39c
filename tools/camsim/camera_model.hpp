// What a camera does with the commands it accepts: its drives, the presets
// it has stored and its auxiliary outputs. It prints nothing: the simulator
// and the control panel show its answers and its state in their own ways.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "pelco_decoder.hpp"

namespace zelvo::camsim {

class CameraModel {
public:
    struct Outcome {
        enum class Kind {
            Done,     // carried out (a recall of an unstored preset included)
            Refused,  // contradictory bits, preset or auxiliary 0: nothing changed
            Unknown,  // an extended command this camera does not know
        };
        Kind kind = Kind::Done;
        std::string text;  // "store preset 5", "refused: left and right both set", ...
    };

    // How the text of a refusal starts; the reason follows.
    static constexpr const char* kRefusedPrefix = "refused: ";

    // Carries out one command addressed to this camera and says what it did.
    Outcome handle(const tools::PelcoCommand& command);
    // The same, the text only.
    std::string act(const tools::PelcoCommand& command) { return handle(command).text; }

    // The motion and lens drives as the last accepted command left them.
    const tools::PelcoCommand& drive() const { return drive_; }
    int pan() const { return drive_.pan; }                                // -1 left, 0 still, +1 right
    int panStep() const { return drive_.pan != 0 ? drive_.panStep : 0; }  // 0 to 63
    int tilt() const { return drive_.tilt; }                              // -1 down, 0, +1 up
    int tiltStep() const { return drive_.tilt != 0 ? drive_.tiltStep : 0; }
    int zoom() const { return drive_.zoom; }    // -1 wide, 0, +1 tele
    int focus() const { return drive_.focus; }  // -1 near, 0, +1 far
    int iris() const { return drive_.iris; }    // -1 close, 0, +1 open
    bool moving() const { return drive_.moving(); }

    const std::set<int>& presets() const { return presets_; }
    const std::set<int>& auxiliaryOn() const { return auxiliary_; }
    // The stored preset the camera went to last, until a drive moves it away.
    std::optional<int> atPreset() const { return atPreset_; }

    // Counts the changes of state, so that a live view can tell it must redraw.
    std::uint64_t revision() const { return revision_; }

    // "stop; presets stored: 1 5; auxiliary on: none"
    std::string stateText() const;

private:
    tools::PelcoCommand drive_{tools::PelcoCommand::Kind::Motion};
    std::set<int> presets_;
    std::set<int> auxiliary_;
    std::optional<int> atPreset_;
    std::uint64_t revision_ = 0;
};

}  // namespace zelvo::camsim
