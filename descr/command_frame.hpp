// The 7-byte command frame: sync, address, two command bytes, two data
// bytes and a checksum.
#pragma once

#include <array>
#include <cstdint>

#include "zelvodll.h"

namespace zelvo {

constexpr std::uint8_t kSyncByte = 0xFF;

// The four bytes a request decides; sync, address and checksum are added
// by buildFrame. The outcomes that carry one (ExecuteOutcome, EventOutcome)
// mark whether it is sent with a plain flag rather than std::optional:
// that keeps the outcome in registers on the way to the frame, so a
// request stays cheap.
struct FrameBody {
    std::uint8_t command1 = 0;
    std::uint8_t command2 = 0;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;

    friend constexpr bool operator==(const FrameBody&, const FrameBody&) = default;
};

struct CommandFrame {
    std::array<std::uint8_t, ZELVODLL_FRAME_LENGTH> bytes{};
};

// Sums bytes 1 .. length-2 (the sync byte is not summed) modulo 256 and
// stores the sum in the last byte. length must be at least 2.
constexpr void frameChecksum(std::uint8_t* frame, std::uint16_t length) noexcept {
    std::uint8_t sum = 0;
    // Unrolled, a frame of known length is summed in registers.
#pragma GCC unroll 8
    for (std::uint16_t i = 1; i + 1 < length; ++i) {
        sum = static_cast<std::uint8_t>(sum + frame[i]);
    }
    frame[length - 1] = sum;
}

// Frames carry the low 8 bits of the address, whatever its value. Defined
// here so that a request inlines it: with the length a constant, the
// checksum loop unrolls and the frame is built in registers.
constexpr CommandFrame buildFrame(std::int32_t address, const FrameBody& body) noexcept {
    const auto addressByte = static_cast<std::uint8_t>(static_cast<std::uint32_t>(address) & 0xFFU);
    CommandFrame frame{{kSyncByte, addressByte, body.command1, body.command2, body.data1, body.data2, 0}};
    frameChecksum(frame.bytes.data(), ZELVODLL_FRAME_LENGTH);
    return frame;
}

}  // namespace zelvo
