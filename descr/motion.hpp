// Continuous pan/tilt/zoom motion and the mapping of speeds onto the
// camera's 64 speed steps per axis.
#pragma once

#include <array>
#include <cstdint>

#include "command_frame.hpp"

namespace zelvo {

constexpr int kSpeedSteps = 64;
using SpeedTable = std::array<std::int32_t, kSpeedSteps>;

// Real speed of each step, strictly ascending; defined once in motion.cpp.
extern const SpeedTable kPanSpeedTable;
extern const SpeedTable kTiltSpeedTable;

// Motion bits of command byte 2.
constexpr std::uint8_t kPanRight = 0x02;
constexpr std::uint8_t kPanLeft = 0x04;
constexpr std::uint8_t kTiltUp = 0x08;
constexpr std::uint8_t kTiltDown = 0x10;
constexpr std::uint8_t kZoomTele = 0x20;
constexpr std::uint8_t kZoomWide = 0x40;

// The step whose speed lies closest to speed; exactly halfway between two
// steps the higher one wins. Below the first entry (0 and negative speeds
// included) gives 0, above the last gives 63.
int nearestSpeedIndex(const SpeedTable& table, std::int64_t speed) noexcept;

// The frame body for a motion request; all zero is the stop command.
FrameBody motionBody(std::int32_t pan, std::int32_t tilt, std::int32_t zoom) noexcept;

}  // namespace zelvo
