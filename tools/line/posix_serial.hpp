// A local serial device on POSIX (a USB RS-485 adapter, a pseudo-terminal).
#pragma once

#include <termios.h>

#include <memory>
#include <string>

#include "line.hpp"

namespace zelvo::line {

// Raw mode with the given settings and no flow control, applied to tio.
void applyLineSettings(termios& tio, const LineSettings& settings);

OpenedLine openPosixSerial(const std::string& device, const LineSettings& settings);

}  // namespace zelvo::line
