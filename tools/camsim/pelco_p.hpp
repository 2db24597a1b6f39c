// Frames of the other protocol of this family, which a host set wrongly
// sends on a camera line: eight bytes, A0, the address (counted from 0),
// four command bytes, AF and the XOR of the seven bytes before it. Read to
// name them in the listing, never carried out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace zelvo::camsim {

constexpr std::size_t kPelcoPFrameSize = 8;
constexpr std::uint8_t kPelcoPStart = 0xA0;
constexpr std::uint8_t kPelcoPEnd = 0xAF;
using PelcoPBytes = std::array<std::uint8_t, kPelcoPFrameSize>;

// The XOR of bytes 0 to 6, as byte 7 must hold.
std::uint8_t pelcoPChecksum(const std::uint8_t* frame);
// Eight bytes with the start, the end and the checksum in their places.
bool isPelcoPFrame(const std::uint8_t* bytes);

// The frame for the camera numbered camera (1 to 256), for traffic the
// tools' tests make up.
PelcoPBytes pelcoPFrame(int camera, int command1, int command2, int panSpeed, int tiltSpeed);

// "Pelco P frame for camera 1: left, pan speed 32, tilt speed 0", with any
// bits that name no direction in hex.
std::string describePelcoP(const std::uint8_t* frame);

// Finds frames in the bytes that hold no Pelco D frame, one byte at a time:
// bytes that cannot begin one come straight back out; from a start byte on
// they are held until they make a frame or cannot.
class PelcoPFinder {
public:
    struct Step {
        std::array<std::uint8_t, kPelcoPFrameSize> passed{};  // bytes that hold no frame, in order
        std::size_t passedCount = 0;
        std::optional<PelcoPBytes> frame;  // after the bytes above
    };
    Step feed(std::uint8_t byte);
    // The bytes held, given back (the line went quiet or ended).
    Step flush();

private:
    PelcoPBytes held_{};
    std::size_t size_ = 0;
};

}  // namespace zelvo::camsim
