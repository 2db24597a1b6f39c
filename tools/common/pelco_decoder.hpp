// Reads Pelco D command frames from their bytes. Written from the
// protocol's byte layout on its own, sharing nothing with the driver's
// encoder, so that the tools catch an encoding fault instead of repeating it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelvo::tools {

constexpr std::size_t kPelcoFrameSize = 7;
constexpr std::uint8_t kPelcoSync = 0xFF;
using PelcoBytes = std::array<std::uint8_t, kPelcoFrameSize>;

// What a frame asks the camera to do.
struct PelcoCommand {
    enum class Kind {
        Motion,  // standard command: pan, tilt, zoom, focus, iris (all idle: stop)
        SetPreset,
        ClearPreset,
        GoToPreset,
        SetAuxiliary,
        ClearAuxiliary,
        Other,  // an extended command these tools do not know
    };
    Kind kind = Kind::Other;
    int pan = 0;  // -1 left, +1 right
    int panStep = 0;
    int tilt = 0;  // -1 down, +1 up
    int tiltStep = 0;
    int zoom = 0;    // -1 wide, +1 tele
    int focus = 0;   // -1 near, +1 far
    int iris = 0;    // -1 close, +1 open
    int number = 0;  // preset or auxiliary number
    // Drives whose two opposite bits were both set; such a drive counts as idle.
    unsigned contradictions = 0;

    // One bit per drive in contradictions.
    static constexpr unsigned kPanContradiction = 1U << 0;
    static constexpr unsigned kTiltContradiction = 1U << 1;
    static constexpr unsigned kZoomContradiction = 1U << 2;
    static constexpr unsigned kFocusContradiction = 1U << 3;
    static constexpr unsigned kIrisContradiction = 1U << 4;

    bool moving() const { return pan != 0 || tilt != 0 || zoom != 0 || focus != 0 || iris != 0; }
};

// The bytes as a frame when they have its length and start with the sync
// byte; the checksum is not looked at.
std::optional<PelcoBytes> asFrame(const std::uint8_t* bytes, std::size_t count);

// The sum of bytes 1 to 5 modulo 256, as byte 6 must hold.
std::uint8_t pelcoChecksum(const PelcoBytes& frame);
bool checksumValid(const PelcoBytes& frame);

// The frame with these fields (each 0 to 255) and its checksum, for traffic
// the tools and their tests make up.
PelcoBytes pelcoFrame(int address, int command1, int command2, int data1, int data2);

PelcoCommand decodeCommand(const PelcoBytes& frame);

// A frame a host would send, not one that chance made of wrong bytes: an
// address, a command a camera knows, no contradictory bits. The checksum is
// not looked at.
bool plausibleFrame(const PelcoBytes& frame);

// "left and right both set, near and far both set"; empty when none.
std::string describeContradictions(const PelcoCommand& command);

// "pan left at step 12, tilt up at step 3", "go to preset 5", "stop", ...;
// contradictory bits are named, never taken for a stop.
std::string describeCommand(const PelcoCommand& command);

// "FF 01 00 07 00 05 0D"
std::string hexBytes(const std::uint8_t* bytes, std::size_t count);

// The highest speed step a camera has; a speed byte above it is no step.
constexpr int kPelcoTopStep = 0x3F;

// Finds frames in a byte stream, one byte at a time: a sync byte and six
// more whose checksum is right. A candidate with a wrong checksum is
// rejected and the search goes on at the next sync byte inside it (the
// address byte may be FF too), so that a real frame behind a torn one is
// not lost; the rejected candidate's bytes before that sync byte hold no
// frame. Every byte comes out exactly once: as part of a frame, or as a
// byte that holds none.
class FrameFinder {
public:
    struct Step {
        // Bytes now known to hold no frame, in the order they came.
        std::array<std::uint8_t, kPelcoFrameSize> noFrame{};
        std::size_t noFrameCount = 0;
        // When set, noFrame starts with this rejected candidate's first bytes.
        std::optional<PelcoBytes> rejected;
        // A frame with a right checksum, after the bytes above.
        std::optional<PelcoBytes> frame;
    };

    Step feed(std::uint8_t byte);

    // The start of a frame still waiting for its other bytes.
    const std::uint8_t* partialFrame() const { return buffer_.data(); }
    std::size_t partialFrameSize() const { return size_; }
    void clearPartialFrame() { size_ = 0; }

private:
    PelcoBytes buffer_{};
    std::size_t size_ = 0;
};

}  // namespace zelvo::tools
