/*
 * Applies decoded commands to one camera's state and words the answer. handle first refuses preset
 * or auxiliary number 0, then changes drive_, presets_, auxiliary_ or atPreset_ according to the
 * command's kind. Each accepted change also raises revision_, while refused and unknown commands
 * return with the state untouched. stateText reads the same members back as one line.
 */
#include "camera_model.hpp"

namespace zelvo::camsim {

namespace {

using tools::PelcoCommand;
using Kind = CameraModel::Outcome::Kind;

// The set is sorted and free of duplicates, so numbers stored as 5, 1, 5 read "1 5".
std::string numberList(const std::set<int>& numbers) {
    std::string text;
    for (const int number : numbers) {
        text += (text.empty() ? "" : " ") + std::to_string(number);
    }
    return text.empty() ? "none" : text;
}

// Refusals are built here so that they share the prefix, which CameraBus cuts off by its length to
// get the reason.
CameraModel::Outcome refused(const std::string& why) {
    return {Kind::Refused, CameraModel::kRefusedPrefix + why};
}

}  // namespace

CameraModel::Outcome CameraModel::handle(const PelcoCommand& command) {
    const std::string number = std::to_string(command.number);
    const bool presetCommand = command.kind == PelcoCommand::Kind::SetPreset ||
                               command.kind == PelcoCommand::Kind::ClearPreset ||
                               command.kind == PelcoCommand::Kind::GoToPreset;
    const bool auxiliaryCommand = command.kind == PelcoCommand::Kind::SetAuxiliary ||
                                  command.kind == PelcoCommand::Kind::ClearAuxiliary;
    // Checked before the switch, so that 0 never gets into presets_ or, with the next check, into
    // auxiliary_.
    if (presetCommand && command.number == 0) {
        return refused(tools::describeCommand(command) + ", presets start at 1");
    }
    if (auxiliaryCommand && command.number == 0) {
        return refused(tools::describeCommand(command) + ", auxiliary outputs start at 1");
    }
    switch (command.kind) {
        case PelcoCommand::Kind::Motion: {
            // Which way was meant cannot be known: the whole frame is refused.
            if (command.contradictions != 0) {
                return refused(tools::describeContradictions(command));
            }
            // The command replaces the drives as a whole. After "left", a frame that says only
            // "down" ends the pan, because its own pan is 0.
            drive_ = command;
            // A stop frame does not move the camera, so the preset it stands at remains valid.
            if (command.moving()) {
                atPreset_.reset();
            }
            // Raised even when the frame repeats the present state: a view may redraw once too
            // often but does not miss a change.
            ++revision_;
            return {Kind::Done, tools::describeCommand(command)};
        }
        case PelcoCommand::Kind::SetPreset:
            presets_.insert(command.number);
            ++revision_;
            return {Kind::Done, "store preset " + number};
        case PelcoCommand::Kind::ClearPreset:
            presets_.erase(command.number);
            ++revision_;
            return {Kind::Done, "clear preset " + number};
        case PelcoCommand::Kind::GoToPreset:
            // Answered as Done although nothing changes, so revision_ stays as it is.
            if (presets_.count(command.number) == 0) {
                return {Kind::Done, "recall preset " + number + ": not stored, staying put"};
            }
            // Moving to a preset ends any continuous motion.
            drive_ = PelcoCommand{PelcoCommand::Kind::Motion};
            atPreset_ = command.number;
            ++revision_;
            return {Kind::Done, "recall preset " + number};
        case PelcoCommand::Kind::SetAuxiliary:
            auxiliary_.insert(command.number);
            ++revision_;
            return {Kind::Done, "auxiliary " + number + " on"};
        case PelcoCommand::Kind::ClearAuxiliary:
            auxiliary_.erase(command.number);
            ++revision_;
            return {Kind::Done, "auxiliary " + number + " off"};
        case PelcoCommand::Kind::Other:
            break;
    }
    return {Kind::Unknown, "unknown command, ignored"};
}

std::string CameraModel::stateText() const {
    return tools::describeCommand(drive_) + "; presets stored: " + numberList(presets_) +
           "; auxiliary on: " + numberList(auxiliary_);
}

}  // namespace zelvo::camsim
