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
constexpr void frameChecksum(std::uint8_t* frame, std::uint16_t length) noexcept {
    std::uint8_t sum = 0;
    for (std::uint16_t i = 1; i + 1 < length; ++i) {
        sum = static_cast<std::uint8_t>(sum + frame[i]);
    }
    frame[length - 1] = sum;
}

// Frames carry the low 8 bits of the address, whatever its value. Defined
// here, and summing the bytes as values rather than through memory, so that
// a request builds its frame in registers and stores it once.
constexpr CommandFrame buildFrame(std::int32_t address, const FrameBody& body) noexcept {
    const auto addressByte = static_cast<std::uint8_t>(static_cast<std::uint32_t>(address) & 0xFFU);
    const auto checksum =
        static_cast<std::uint8_t>(addressByte + body.command1 + body.command2 + body.data1 + body.data2);
    return CommandFrame{
        {kSyncByte, addressByte, body.command1, body.command2, body.data1, body.data2, checksum}};
}

// The sum above is frameChecksum's, checked here once for a carry past 255.
constexpr bool checksumsAgree(std::int32_t address, const FrameBody& body) {
    CommandFrame frame = buildFrame(address, body);
    const std::uint8_t built = frame.bytes[kFrameLength - 1];
    frameChecksum(frame.bytes.data(), kFrameLength);
    return built == frame.bytes[kFrameLength - 1];
}
static_assert(checksumsAgree(0xFF, {0x00, 0x07, 0x00, 0x10}) &&
              checksumsAgree(300, {0xFF, 0xFF, 0xFF, 0xFF}));

}  // namespace zelvo
