/*
 * Turns raw line bytes into events in the order they came. Each byte goes first to finder_; the
 * bytes it gives back as holding no frame go on to pelcoP_, and what that passes on gathers in
 * skipped_ until a line of it is reported. Complete frames go to the camera whose address they
 * carry. All of this state lives between calls, so a frame may be split over several feeds, and a
 * caller needs quiet or end to get the last waiting bytes out.
 */
#include "camera_bus.hpp"

#include <algorithm>
#include <cstdio>
#include <string_view>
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
        const std::uint8_t byte = bytes[i];
        if (byte == tools::kPelcoSync && finder_.partialFrameSize() == 0) {
            // Skipped bytes are shown when a frame starts, not when it ends.
            reportSkipped(out);
        }
        const tools::FrameFinder::Step step = finder_.feed(byte);
        // All seven bytes of the candidate hold no frame: a frame with a bad
        // checksum, not the start of a torn one.
        if (step.rejected && step.noFrameCount == tools::kPelcoFrameSize) wholeRejected_ = true;
        for (std::size_t k = 0; k < step.noFrameCount; ++k) {
            // Keeps the first candidate only, and sets it before its bytes are passed on: skip may
            // report a full line inside this loop, and that line needs the candidate for its
            // checksum text.
            if (k == 0 && step.rejected && !rejected_) {
                rejected_ = step.rejected;
            }
            skip(pelcoP_.feed(step.noFrame[k]), out);
        }
        if (step.frame) {
            // What pelcoP_ still holds came before this frame, so it is flushed and reported
            // first; otherwise the events would be out of line order.
            skip(pelcoP_.flush(), out);
            reportSkipped(out);
            frame(*step.frame, out);
        }
    }
}

// Leaves the partial frame in finder_ alone, so a frame interrupted by a pause can still be
// completed by a later feed.
void CameraBus::quiet(std::vector<Event>& out) {
    skip(pelcoP_.flush(), out);
    reportSkipped(out);
}

void CameraBus::skip(const PelcoPFinder::Step& step, std::vector<Event>& out) {
    for (std::size_t k = 0; k < step.passedCount; ++k) {
        skipped_.push_back(step.passed[k]);
        if (skipped_.size() == kSkippedPerLine) {
            reportSkipped(out);
        }
    }
    if (!step.frame) return;
    // The passed bytes precede the frame, so a line still short of kSkippedPerLine is closed here.
    reportSkipped(out);
    Event event;
    event.kind = Kind::PelcoP;
    event.bytes.assign(step.frame->begin(), step.frame->end());
    // Pelco-P counts addresses from zero on the wire: a byte of 00 is address 1.
    event.address = (*step.frame)[1] + 1;
    event.line = hex(event.bytes) + "  " + describePelcoP(step.frame->data());
    out.push_back(std::move(event));
}

void CameraBus::end(End why, std::vector<Event>& out) {
    quiet(out);
    const std::size_t size = finder_.partialFrameSize();
    if (size == 0) {
        return;
    }
    const char* cause = why == End::InputEnded ? "the input ended"
                        : why == End::HungUp   ? "the line hung up"
                        : why == End::HostLeft ? "the host left"
                                               : "the simulator was stopped";
    Event event;
    event.kind = Kind::CutOff;
    event.bytes.assign(finder_.partialFrame(), finder_.partialFrame() + size);
    event.line = hex(event.bytes) + "  cut off after " + std::to_string(size) + " of " +
                 std::to_string(tools::kPelcoFrameSize) + " bytes: " + cause;
    out.push_back(std::move(event));
    // Without this, the first bytes of a later connection would be taken as the rest of the old
    // frame. The event has its own copy by now.
    finder_.clearPartialFrame();
}

void CameraBus::reportSkipped(std::vector<Event>& out) {
    if (skipped_.empty()) {
        return;
    }
    Event event;
    event.kind = Kind::Skipped;
    const std::string count =
        std::to_string(skipped_.size()) + (skipped_.size() == 1 ? " byte: " : " bytes: ") + hex(skipped_);
    if (!rejected_) {
        event.line = "skipped " + count;
    } else {
        event.badChecksum = wholeRejected_;
        const tools::PelcoBytes& candidate = *rejected_;
        const std::string checksum = "bad checksum, expected " + hexByte(tools::pelcoChecksum(candidate)) +
                                     ", received " + hexByte(candidate[6]);
        // The four-iterator form also compares lengths, so BadChecksum needs exactly the
        // candidate's seven bytes. With two stray bytes in front, nine in all, the event stays
        // Skipped and the text names the candidate separately.
        if (std::equal(skipped_.begin(), skipped_.end(), candidate.begin(), candidate.end())) {
            event.kind = Kind::BadChecksum;
            event.line = hex(skipped_) + "  dropped: " + checksum;
        } else {
            event.line = "dropped " + count +
                         "  no frame: " + tools::hexBytes(candidate.data(), candidate.size()) + " has a " +
                         checksum;
        }
    }
    // Moved only after the text is built from it. A moved-from vector has no promised content,
    // hence the clear; the candidate and its flag go too, or the next run would repeat this
    // checksum message.
    event.bytes = std::move(skipped_);
    skipped_.clear();
    rejected_.reset();
    wholeRejected_ = false;
    out.push_back(std::move(event));
}

void CameraBus::frame(const tools::PelcoBytes& bytes, std::vector<Event>& out) {
    Event event;
    event.bytes.assign(bytes.begin(), bytes.end());
    event.address = bytes[1];
    event.line = hex(event.bytes) + "  ";
    CameraModel* target = camera(event.address);
    if (target == nullptr) {
        event.kind = Kind::OtherAddress;
        event.line += "ignored: for address " + std::to_string(event.address);
    } else {
        const CameraModel::Outcome outcome = target->handle(tools::decodeCommand(bytes));
        event.kind = eventKind(outcome.kind);
        // "refused: left and right both set" leaves "left and right both set". Every refusal must
        // start with the prefix, since substr throws when the text is shorter than it.
        if (event.kind == Kind::Refused)
            event.reason = outcome.text.substr(std::string_view(CameraModel::kRefusedPrefix).size());
        if (cameras_.size() > 1) {
            event.line += "camera " + std::to_string(event.address) + ": ";
        }
        event.line += outcome.text;
    }
    out.push_back(std::move(event));
}

std::vector<std::string> CameraBus::stateLines() const {
    std::vector<std::string> text;
    // The map is ordered, so the lines come by ascending address, whatever order the constructor
    // was given.
    for (const auto& [address, model] : cameras_) {
        text.push_back(
            (cameras_.size() > 1 ? "state of camera " + std::to_string(address) + ": " : "state: ") +
            model.stateText());
    }
    return text;
}

}  // namespace zelvo::camsim
