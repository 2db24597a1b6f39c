#include "camera_model.hpp"

namespace zelvo::camsim {

namespace {

using tools::PelcoCommand;

std::string numberList(const std::set<int>& numbers) {
    std::string text;
    for (const int number : numbers) {
        text += (text.empty() ? "" : " ") + std::to_string(number);
    }
    return text.empty() ? "none" : text;
}

}  // namespace

std::string CameraModel::act(const PelcoCommand& command) {
    const std::string number = std::to_string(command.number);
    switch (command.kind) {
        case PelcoCommand::Kind::Motion:
            drive_ = command;
            return tools::describeCommand(command);
        case PelcoCommand::Kind::SetPreset:
            presets_.insert(command.number);
            return "store preset " + number;
        case PelcoCommand::Kind::ClearPreset:
            presets_.erase(command.number);
            return "clear preset " + number;
        case PelcoCommand::Kind::GoToPreset:
            if (presets_.count(command.number) == 0) {
                return "recall preset " + number + ": not stored, staying put";
            }
            // Moving to a preset ends any continuous motion.
            drive_ = PelcoCommand{PelcoCommand::Kind::Motion};
            return "recall preset " + number;
        case PelcoCommand::Kind::SetAuxiliary:
            auxiliary_.insert(command.number);
            return "auxiliary " + number + " on";
        case PelcoCommand::Kind::ClearAuxiliary:
            auxiliary_.erase(command.number);
            return "auxiliary " + number + " off";
        case PelcoCommand::Kind::Other:
            break;
    }
    return "unknown command, ignored";
}

std::string CameraModel::stateText() const {
    return tools::describeCommand(drive_) + "; presets stored: " + numberList(presets_) +
           "; auxiliary on: " + numberList(auxiliary_);
}

}  // namespace zelvo::camsim
