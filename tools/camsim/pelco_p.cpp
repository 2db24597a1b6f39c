/*
 * Builds, checks and describes eight-byte Pelco P frames, and finds them in a byte stream. The
 * finder holds back bytes as long as they could still begin a frame. A step then returns either a
 * whole frame or the bytes that turned out to belong to none, in the order they came.
 */
#include "pelco_p.hpp"

#include <algorithm>

#include "pelco_decoder.hpp"

namespace zelvo::camsim {

namespace {

struct DirectionBit {
    std::uint8_t bit;
    const char* name;
};

// In the second command byte.
constexpr DirectionBit kDirections[] = {
    {0x02, "right"}, {0x04, "left"}, {0x08, "up"}, {0x10, "down"}, {0x20, "tele"}, {0x40, "wide"},
};
// The sum of the bits in the table above; a direction added there must be added here, or it is
// also reported as another bit.
constexpr std::uint8_t kDirectionBits = 0x7E;

std::string hexOf(std::uint8_t byte) { return tools::hexBytes(&byte, 1); }

}  // namespace

std::uint8_t pelcoPChecksum(const std::uint8_t* frame) {
    std::uint8_t sum = 0;
    // Stops before the last byte, so the result is the same whether or not the checksum is already
    // in place.
    for (std::size_t i = 0; i + 1 < kPelcoPFrameSize; ++i) sum = static_cast<std::uint8_t>(sum ^ frame[i]);
    return sum;
}

bool isPelcoPFrame(const std::uint8_t* bytes) {
    return bytes[0] == kPelcoPStart && bytes[6] == kPelcoPEnd && bytes[7] == pelcoPChecksum(bytes);
}

// Cameras count from 1 but are sent from 0: camera 1 goes out as 0. Each value keeps only its low
// eight bits.
PelcoPBytes pelcoPFrame(int camera, int command1, int command2, int panSpeed, int tiltSpeed) {
    PelcoPBytes frame = {kPelcoPStart,
                         static_cast<std::uint8_t>(camera - 1),
                         static_cast<std::uint8_t>(command1),
                         static_cast<std::uint8_t>(command2),
                         static_cast<std::uint8_t>(panSpeed),
                         static_cast<std::uint8_t>(tiltSpeed),
                         kPelcoPEnd,
                         0};
    frame[7] = pelcoPChecksum(frame.data());
    return frame;
}

std::string describePelcoP(const std::uint8_t* frame) {
    std::string directions;
    for (const DirectionBit& direction : kDirections) {
        if ((frame[3] & direction.bit) != 0)
            directions += (directions.empty() ? "" : " and ") + std::string(direction.name);
    }
    std::string text = "Pelco P frame for camera " + std::to_string(frame[1] + 1) + ": " +
                       (directions.empty() ? "no direction" : directions) + ", pan speed " +
                       std::to_string(frame[4]) + ", tilt speed " + std::to_string(frame[5]);
    // A second byte of 0x8B reads as right (0x02) and up (0x08), and leaves 0x81 as other bits.
    const std::uint8_t otherSecond = static_cast<std::uint8_t>(frame[3] & ~kDirectionBits);
    if (frame[2] != 0) text += ", first command byte " + hexOf(frame[2]);
    if (otherSecond != 0) text += ", other bits " + hexOf(otherSecond) + " in the second";
    return text;
}

PelcoPFinder::Step PelcoPFinder::feed(std::uint8_t byte) {
    Step step;
    // There is room because fewer than eight bytes stay held between calls: eight either make a
    // frame or lose at least the first.
    held_[size_++] = byte;
    while (size_ > 0) {
        // A frame so far: its start, and its end byte where it belongs.
        const bool fits = held_[0] == kPelcoPStart && (size_ <= 6 || held_[6] == kPelcoPEnd);
        if (fits && size_ < kPelcoPFrameSize) return step;
        if (fits && isPelcoPFrame(held_.data())) {
            step.frame = held_;
            size_ = 0;
            return step;
        }
        // Not a frame from here: the first byte holds none, and the search
        // goes on at the next.
        step.passed[step.passedCount++] = held_[0];
        // The rest is tested again because a frame may start inside it. After two start bytes in a
        // row, a seventh byte that is not the end byte drops only the first, and the six left can
        // still become a frame.
        std::copy(held_.begin() + 1, held_.begin() + static_cast<std::ptrdiff_t>(size_), held_.begin());
        --size_;
    }
    return step;
}

// Gives up an unfinished frame, at most seven bytes, so that the next byte starts a new search.
PelcoPFinder::Step PelcoPFinder::flush() {
    Step step;
    std::copy(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(size_), step.passed.begin());
    step.passedCount = size_;
    size_ = 0;
    return step;
}

}  // namespace zelvo::camsim
