// The checker's own statement of what a conforming driver sends: the frame
// layout, the speed steps of both axes, the lens, preset and auxiliary
// commands and the address rules, written out independently of the driver
// so that the two can disagree.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace zelvo::check {

using Frame = std::array<std::uint8_t, 7>;

// The camera's speed at each step 0..63, in the units of movePtz's pan and
// tilt arguments.
using SpeedTable = std::array<std::int32_t, 64>;
extern const SpeedTable kPanSpeeds;
extern const SpeedTable kTiltSpeeds;

// The one model served, and the capability document byte for byte.
extern const char kModelName[];
std::string capabilityDocument();
constexpr std::size_t kCapabilityDocumentLength = 555;

// 0xFF, the address's low 8 bits, the four command bytes, their sum.
Frame frame(std::int32_t address, std::uint8_t command1, std::uint8_t command2, std::uint8_t data1,
            std::uint8_t data2);

// The step whose speed is nearest to |speed|; exactly halfway, the faster.
std::uint8_t nearestStep(const SpeedTable& table, std::int64_t speed);

Frame motionFrame(std::int32_t address, std::int32_t pan, std::int32_t tilt, std::int32_t zoom);

struct ExecuteExpectation {
    std::int32_t result;
    std::optional<Frame> frame;
};
ExecuteExpectation executeExpectation(std::int32_t address, std::int32_t command, std::int32_t value);

// An auxiliary button event: a frame for AUX1..AUX4 with press or release.
std::optional<Frame> eventFrame(std::int32_t address, const std::string& name, const std::string& value);

// Decimal text as the address is read: leading white space, a sign, digits;
// saturating at the 32-bit limits.
std::int32_t decimalValue(const std::string& text);

// The address an "address" event leaves, and the text reported for it when
// it had to be corrected.
struct AddressExpectation {
    std::int32_t address;
    std::optional<std::string> reported;
};
AddressExpectation addressEventExpectation(const std::string& text);

// "" for a frame whose last byte is the sum of bytes 1 to 5, or
// " (checksum 13, should be 14)".
std::string checksumFault(const std::uint8_t* frame);

// "FF 01 00 07 00 05 0D".
std::string hex(const std::uint8_t* bytes, std::size_t count);
inline std::string hex(const Frame& bytes) { return hex(bytes.data(), bytes.size()); }

}  // namespace zelvo::check
