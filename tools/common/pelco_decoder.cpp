/*
 * Turns seven-byte Pelco D frames into commands and text, and picks such frames out of a byte
 * stream. FrameFinder::feed gathers bytes and lets a frame through once checksumValid agrees;
 * decodeCommand reads a frame's fields into a PelcoCommand, which plausibleFrame judges and
 * describeCommand puts into words. decodeCommand does not look at the checksum, so a caller that
 * needs it right checks it first. Only FrameFinder keeps state between calls: the bytes of a
 * candidate not yet decided.
 */
#include "pelco_decoder.hpp"

#include <algorithm>
#include <cstdio>

namespace zelvo::tools {

std::optional<PelcoBytes> asFrame(const std::uint8_t* bytes, std::size_t count) {
    // The length is compared first, so that bytes[0] is not read from an empty run.
    if (count != kPelcoFrameSize || bytes[0] != kPelcoSync) {
        return std::nullopt;
    }
    PelcoBytes frame;
    std::copy(bytes, bytes + kPelcoFrameSize, frame.begin());
    return frame;
}

std::uint8_t pelcoChecksum(const PelcoBytes& frame) {
    unsigned sum = 0;
    // The sync byte and the checksum byte itself stay out of the sum: FF 01 00 07 00 05 gives 1 +
    // 0 + 7 + 0 + 5 = 13, so byte 6 must be 0D.
    for (std::size_t i = 1; i <= 5; ++i) {
        sum += frame[i];
    }
    return static_cast<std::uint8_t>(sum % 256U);
}

bool checksumValid(const PelcoBytes& frame) { return frame[6] == pelcoChecksum(frame); }

PelcoBytes pelcoFrame(int address, int command1, int command2, int data1, int data2) {
    PelcoBytes frame = {kPelcoSync,
                        static_cast<std::uint8_t>(address),
                        static_cast<std::uint8_t>(command1),
                        static_cast<std::uint8_t>(command2),
                        static_cast<std::uint8_t>(data1),
                        static_cast<std::uint8_t>(data2),
                        0};
    // Computed last, since it reads bytes 1 to 5 of the filled frame.
    frame[6] = pelcoChecksum(frame);
    return frame;
}

PelcoCommand decodeCommand(const PelcoBytes& frame) {
    const std::uint8_t command1 = frame[2];
    const std::uint8_t command2 = frame[3];
    const std::uint8_t data1 = frame[4];
    const std::uint8_t data2 = frame[5];
    PelcoCommand command;

    // Bit 0 of command 2 set marks an extended command, named by command 2.
    if ((command2 & 0x01U) != 0) {
        // Set before the checks below, so that a command left as Other carries its number too.
        command.number = data2;
        // The extended commands are known here only with command 1 and data 1 at zero; other
        // values leave the kind at its default, Other.
        if (command1 != 0x00 || data1 != 0x00) {
            return command;
        }
        switch (command2) {
            case 0x03:
                command.kind = PelcoCommand::Kind::SetPreset;
                break;
            case 0x05:
                command.kind = PelcoCommand::Kind::ClearPreset;
                break;
            case 0x07:
                command.kind = PelcoCommand::Kind::GoToPreset;
                break;
            case 0x09:
                command.kind = PelcoCommand::Kind::SetAuxiliary;
                break;
            case 0x0B:
                command.kind = PelcoCommand::Kind::ClearAuxiliary;
                break;
            default:
                break;
        }
        return command;
    }

    // Standard command. Command 1: bit 0 focus near, bit 1 iris open, bit 2
    // iris close. Command 2: bit 1 right, 2 left, 3 up, 4 down, 5 zoom tele,
    // 6 zoom wide, 7 focus far.
    command.kind = PelcoCommand::Kind::Motion;
    const bool right = (command2 & 0x02U) != 0;
    const bool left = (command2 & 0x04U) != 0;
    const bool up = (command2 & 0x08U) != 0;
    const bool down = (command2 & 0x10U) != 0;
    const bool tele = (command2 & 0x20U) != 0;
    const bool wide = (command2 & 0x40U) != 0;
    const bool far = (command2 & 0x80U) != 0;
    const bool near = (command1 & 0x01U) != 0;
    const bool open = (command1 & 0x02U) != 0;
    const bool close = (command1 & 0x04U) != 0;
    const auto contradiction = [&](bool one, bool other, unsigned bit) {
        if (one && other) {
            command.contradictions |= bit;
        }
    };
    contradiction(right, left, PelcoCommand::kPanContradiction);
    contradiction(up, down, PelcoCommand::kTiltContradiction);
    contradiction(tele, wide, PelcoCommand::kZoomContradiction);
    contradiction(near, far, PelcoCommand::kFocusContradiction);
    contradiction(open, close, PelcoCommand::kIrisContradiction);
    // Equal bits mean neither direction or both, and either way the drive is 0; only
    // contradictions tells the two apart. A command 2 of 0x06 sets right and left, so pan is 0 and
    // kPanContradiction is set.
    command.pan = right == left ? 0 : (right ? 1 : -1);
    command.tilt = up == down ? 0 : (up ? 1 : -1);
    command.zoom = tele == wide ? 0 : (tele ? 1 : -1);
    command.focus = far == near ? 0 : (far ? 1 : -1);
    command.iris = open == close ? 0 : (open ? 1 : -1);
    // Kept as sent, even for an idle drive or above kPelcoTopStep; describeCommand names a step
    // only for a drive that moves.
    command.panStep = data1;
    command.tiltStep = data2;
    return command;
}

bool plausibleFrame(const PelcoBytes& frame) {
    // A stop passes: FF 01 00 00 00 00 01 decodes to Motion with no drive moving and no
    // contradiction.
    const PelcoCommand command = decodeCommand(frame);
    return frame[1] != 0 && command.kind != PelcoCommand::Kind::Other && command.contradictions == 0;
}

namespace {

void append(std::string& text, const std::string& part) {
    if (!text.empty()) {
        text += ", ";
    }
    text += part;
}

struct ContradictionName {
    unsigned bit;
    const char* text;
};

constexpr ContradictionName kContradictionNames[] = {
    {PelcoCommand::kPanContradiction, "left and right both set"},
    {PelcoCommand::kTiltContradiction, "up and down both set"},
    {PelcoCommand::kZoomContradiction, "tele and wide both set"},
    {PelcoCommand::kFocusContradiction, "near and far both set"},
    {PelcoCommand::kIrisContradiction, "open and close both set"},
};

// " at step 12"; a byte above the top step is named as no step of the camera.
std::string stepText(int step) {
    std::string text = " at step " + std::to_string(step);
    // Step 64 becomes " at step 64 (outside the camera's steps 0 to 63)".
    if (step > kPelcoTopStep) {
        text += " (outside the camera's steps 0 to " + std::to_string(kPelcoTopStep) + ")";
    }
    return text;
}

}  // namespace

std::string describeContradictions(const PelcoCommand& command) {
    std::string text;
    for (const ContradictionName& name : kContradictionNames) {
        if ((command.contradictions & name.bit) != 0) {
            append(text, name.text);
        }
    }
    return text;
}

std::string describeCommand(const PelcoCommand& command) {
    const std::string number = std::to_string(command.number);
    switch (command.kind) {
        case PelcoCommand::Kind::SetPreset:
            return "set preset " + number;
        case PelcoCommand::Kind::ClearPreset:
            return "clear preset " + number;
        case PelcoCommand::Kind::GoToPreset:
            return "go to preset " + number;
        case PelcoCommand::Kind::SetAuxiliary:
            return "set auxiliary " + number;
        case PelcoCommand::Kind::ClearAuxiliary:
            return "clear auxiliary " + number;
        case PelcoCommand::Kind::Other:
            return "unknown extended command";
        case PelcoCommand::Kind::Motion:
            break;
    }
    std::string text;
    if (command.pan != 0) {
        append(text, std::string(command.pan < 0 ? "pan left" : "pan right") + stepText(command.panStep));
    }
    if (command.tilt != 0) {
        append(text, std::string(command.tilt < 0 ? "tilt down" : "tilt up") + stepText(command.tiltStep));
    }
    if (command.zoom != 0) {
        append(text, command.zoom < 0 ? "zoom wide" : "zoom tele");
    }
    if (command.focus != 0) {
        append(text, command.focus < 0 ? "focus near" : "focus far");
    }
    if (command.iris != 0) {
        append(text, command.iris < 0 ? "iris close" : "iris open");
    }
    const std::string contradictions = describeContradictions(command);
    if (!contradictions.empty()) {
        append(text, contradictions);
    }
    return text.empty() ? "stop" : text;
}

std::string hexBytes(const std::uint8_t* bytes, std::size_t count) {
    std::string text;
    char digits[4];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned>(bytes[i]));
        if (i != 0) {
            text += ' ';
        }
        text += digits;
    }
    return text;
}

// Between calls buffer_ is either empty or starts with a sync byte. A stray FF before a frame
// shows the resync: FF FF 01 00 07 00 05 needs checksum 07 but ends in 05, so it is rejected, its
// first FF comes out as noFrame and the other six bytes stay. The next byte, 0D, completes FF 01
// 00 07 00 05 0D, which is returned as a frame.
FrameFinder::Step FrameFinder::feed(std::uint8_t byte) {
    Step step;
    if (size_ == 0 && byte != kPelcoSync) {
        step.noFrame[0] = byte;
        step.noFrameCount = 1;
        return step;
    }
    buffer_[size_++] = byte;
    if (size_ < kPelcoFrameSize) {
        return step;
    }
    // Right for an accepted frame, which leaves nothing behind; the rejecting path sets the size
    // again once it knows how many bytes it keeps.
    size_ = 0;
    if (checksumValid(buffer_)) {
        step.frame = buffer_;
        return step;
    }
    step.rejected = buffer_;
    // The search starts at 1, since starting at the candidate's own sync byte would keep all seven
    // bytes and leave no room for the next one. With no further sync byte next ends at 7: all
    // bytes come out and the buffer is empty.
    std::size_t next = 1;
    while (next < kPelcoFrameSize && buffer_[next] != kPelcoSync) {
        ++next;
    }
    // Taken out before the shift below overwrites the front of the buffer.
    std::copy(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(next), step.noFrame.begin());
    step.noFrameCount = next;
    // The rest starts at a sync byte and is shorter than a frame.
    std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(next), buffer_.end(), buffer_.begin());
    size_ = kPelcoFrameSize - next;
    return step;
}

}  // namespace zelvo::tools
