#include "camera_bus.hpp"

#include <cstdio>
#include <utility>

namespace zelvo::camsim {

namespace {

using Kind = CameraBus::Event::Kind;

std::string hex(const std::vector<std::uint8_t>& bytes) {
    return tools::hexBytes(bytes.data(), bytes.size());
}

std::string hexByte(std::uint8_t byte) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(byte));
    return text;
}

Kind eventKind(CameraModel::Outcome::Kind kind) {
    switch (kind) {
        case CameraModel::Outcome::Kind::Refused:
            return Kind::Refused;
        case CameraModel::Outcome::Kind::Unknown:
            return Kind::Unknown;
        case CameraModel::Outcome::Kind::Done:
            break;
    }
    return Kind::Acted;
}

}  // namespace

CameraBus::CameraBus(const std::vector<int>& addresses) {
    for (const int address : addresses) {
        cameras_.try_emplace(address);
    }
}

CameraModel* CameraBus::camera(int address) {
    const auto it = cameras_.find(address);
    return it == cameras_.end() ? nullptr : &it->second;
}

const CameraModel* CameraBus::camera(int address) const {
    const auto it = cameras_.find(address);
    return it == cameras_.end() ? nullptr : &it->second;
}

void CameraBus::feed(const std::uint8_t* bytes, std::size_t count, std::vector<Event>& out) {
    for (std::size_t i = 0; i < count; ++i) {
        if (bytes[i] == tools::kPelcoSync && finder_.partialFrame().empty()) {
            // Skipped bytes are shown when a frame starts, not when it ends.
            reportSkipped(finder_.takeGarbage(), out);
        }
        const std::size_t garbageBefore = finder_.pendingGarbage();
        finder_.feed(bytes[i], found_);
        for (const auto& found : found_) {
            frame(found, out);
        }
        found_.clear();
        if (bytes[i] == tools::kPelcoSync) {
            runWithoutStart_ = 0;
            continue;
        }
        if (finder_.pendingGarbage() <= garbageBefore) {
            continue;  // part of a frame
        }
        ++runWithoutStart_;
        if (finder_.pendingGarbage() == kSkippedPerLine || runWithoutStart_ == kHintAfter) {
            reportSkipped(finder_.takeGarbage(), out);
        }
        if (runWithoutStart_ == kHintAfter) {
            Event hint;
            hint.kind = Kind::NoFrameStart;
            hint.line = "hint: no frame start (FF) in " + std::to_string(kHintAfter) +
                        " bytes: check the speed setting (--line) and whether the A and B wires are swapped";
            out.push_back(std::move(hint));
        }
    }
}

void CameraBus::quiet(std::vector<Event>& out) { reportSkipped(finder_.takeGarbage(), out); }

void CameraBus::end(End why, std::vector<Event>& out) {
    quiet(out);
    const std::vector<std::uint8_t>& partial = finder_.partialFrame();
    if (partial.empty()) {
        return;
    }
    const char* cause = why == End::InputEnded ? "the input ended"
                        : why == End::HungUp   ? "the line hung up"
                                               : "the simulator was stopped";
    Event event;
    event.kind = Kind::CutOff;
    event.bytes = partial;
    event.line = hex(partial) + "  cut off after " + std::to_string(partial.size()) + " of " +
                 std::to_string(tools::kPelcoFrameSize) + " bytes: " + cause;
    out.push_back(std::move(event));
    finder_.clearPartialFrame();
}

void CameraBus::reportSkipped(std::vector<std::uint8_t> bytes, std::vector<Event>& out) {
    if (bytes.empty()) {
        return;
    }
    Event event;
    event.kind = Kind::Skipped;
    event.line =
        "skipped " + std::to_string(bytes.size()) + (bytes.size() == 1 ? " byte: " : " bytes: ") + hex(bytes);
    event.bytes = std::move(bytes);
    out.push_back(std::move(event));
}

void CameraBus::frame(const tools::FrameFinder::Found& found, std::vector<Event>& out) {
    reportSkipped(found.skipped, out);
    Event event;
    event.bytes.assign(found.bytes.begin(), found.bytes.end());
    event.address = found.bytes[1];
    event.line = hex(event.bytes) + "  ";
    CameraModel* target = camera(event.address);
    if (!found.checksumOk) {
        event.kind = Kind::BadChecksum;
        event.line += "dropped: bad checksum, expected " + hexByte(tools::pelcoChecksum(found.bytes)) +
                      ", received " + hexByte(found.bytes[6]);
    } else if (target == nullptr) {
        event.kind = Kind::OtherAddress;
        event.line += "ignored: for address " + std::to_string(event.address);
    } else {
        const CameraModel::Outcome outcome = target->handle(tools::decodeCommand(found.bytes));
        event.kind = eventKind(outcome.kind);
        if (cameras_.size() > 1) {
            event.line += "camera " + std::to_string(event.address) + ": ";
        }
        event.line += outcome.text;
    }
    out.push_back(std::move(event));
}

std::vector<std::string> CameraBus::stateLines() const {
    std::vector<std::string> text;
    for (const auto& [address, model] : cameras_) {
        text.push_back(
            (cameras_.size() > 1 ? "state of camera " + std::to_string(address) + ": " : "state: ") +
            model.stateText());
    }
    return text;
}

}  // namespace zelvo::camsim
