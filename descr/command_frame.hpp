// The 7-byte command frame: sync, address, two command bytes, two data
// bytes and a checksum.
#pragma once

#include <array>
#include <cstdint>

namespace zelvo {

constexpr std::uint8_t kSyncByte = 0xFF;
constexpr std::uint16_t kFrameLength = 7;

// The four bytes a request decides; sync, address and checksum are added
// by buildFrame.
struct FrameBody {
    std::uint8_t command1 = 0;
    std::uint8_t command2 = 0;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;

    friend constexpr bool operator==(const FrameBody&, const FrameBody&) = default;
};

struct CommandFrame {
    std::array<std::uint8_t, kFrameLength> bytes{};
};

// Sums bytes 1 .. length-2 (the sync byte is not summed) modulo 256 and
// stores the sum in the last byte. length must be at least 2.
void frameChecksum(std::uint8_t* frame, std::uint16_t length) noexcept;

// Frames carry the low 8 bits of the address, whatever its value.
CommandFrame buildFrame(std::int32_t address, const FrameBody& body) noexcept;

}  // namespace zelvo
