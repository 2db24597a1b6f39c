// A local serial device on POSIX (a USB RS-485 adapter, a pseudo-terminal).
#pragma once

#include <termios.h>

#include <string>

#include "line.hpp"

namespace zelvo::line {

// Raw mode with the given settings and no flow control, applied to tio.
void applyLineSettings(termios& tio, const LineSettings& settings);

// The speed, data bits, parity and stop bits tio holds.
KeptSettings keptSettings(const termios& tio);

// Opens the device exclusively (a second opener is refused), sets it up and
// reads the settings back: a warning for each one the device did not keep.
OpenedLine openPosixSerial(const std::string& device, const LineSettings& settings);

}  // namespace zelvo::line
