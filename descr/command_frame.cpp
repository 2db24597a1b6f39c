/*
 * Fills a frame in order, sync, address and the four body bytes, and computes the checksum last
 * because it sums bytes already in place.
 */
#include "command_frame.hpp"

namespace zelvo {

void frameChecksum(std::uint8_t* frame, std::uint16_t length) noexcept {
    std::uint8_t sum = 0;
    for (std::uint16_t i = 1; i + 1 < length; ++i) {
        sum = static_cast<std::uint8_t>(sum + frame[i]);
    }
    frame[length - 1] = sum;
}

CommandFrame buildFrame(std::int32_t address, const FrameBody& body) noexcept {
    CommandFrame frame;
    frame.bytes[0] = kSyncByte;
    // Address 300 is 0x12C, so the frame carries 0x2C.
    frame.bytes[1] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(address) & 0xFFU);
    frame.bytes[2] = body.command1;
    frame.bytes[3] = body.command2;
    frame.bytes[4] = body.data1;
    frame.bytes[5] = body.data2;
    frameChecksum(frame.bytes.data(), kFrameLength);
    return frame;
}

}  // namespace zelvo
