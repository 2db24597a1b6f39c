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

PelcoCommand decodeCommand(const PelcoBytes& frame);

// "left and right both set, near and far both set"; empty when none.
std::string describeContradictions(const PelcoCommand& command);

// "pan left at step 12, tilt up at step 3", "go to preset 5", "stop", ...;
// contradictory bits are named, never taken for a stop.
std::string describeCommand(const PelcoCommand& command);

// "FF 01 00 07 00 05 0D"
std::string hexBytes(const std::uint8_t* bytes, std::size_t count);

// A frame as the bench host prints it: its bytes, two spaces, its meaning.
std::string describeFrame(const std::uint8_t* bytes, std::size_t count);

// Finds frames in a byte stream: a sync byte and six more. Bytes before a
// sync byte are garbage; a frame with a bad checksum is given back too, so
// that the caller can say why it dropped it, and the search resumes at the
// next sync byte inside it.
class FrameFinder {
public:
    struct Found {
        PelcoBytes bytes{};
        bool checksumOk = false;
        std::vector<std::uint8_t> skipped;  // garbage before this frame, unless taken already
    };

    void feed(std::uint8_t byte, std::vector<Found>& out);

    // Garbage since the last frame (or the last takeGarbage()).
    std::size_t pendingGarbage() const { return garbage_.size(); }
    std::vector<std::uint8_t> takeGarbage();

    // The start of a frame still waiting for its other bytes.
    const std::vector<std::uint8_t>& partialFrame() const { return buffer_; }
    void clearPartialFrame() { buffer_.clear(); }

private:
    std::vector<std::uint8_t> buffer_;
    std::vector<std::uint8_t> garbage_;
};

}  // namespace zelvo::tools
