// A COM port in the Windows build.
#pragma once

#include <windows.h>

#include <string>

#include "line.hpp"

namespace zelvo::line {

// The name CreateFile takes: COM3 becomes \\.\COM3 (the form every port
// above COM9 needs, and right for all of them); other names stay as given.
std::string comDevicePath(const std::string& port);

// Speed, data bits, parity and stop bits from settings, binary mode, and
// no flow control of any kind (hardware or XON/XOFF).
void applyLineSettings(DCB& dcb, const LineSettings& settings);

// What a port's DCB holds, as GetCommState reads it back.
KeptSettings keptSettings(const DCB& dcb);

// Reads return as soon as a byte is there, or after readTimeoutMs with none;
// one WriteFile may take the time its bytes need at the line's speed and a
// few tens of milliseconds more (a write tries again until its limit).
COMMTIMEOUTS lineTimeouts(int baud, int readTimeoutMs);

// Opens the port exclusively, sets it up and reads the settings back: a
// warning for each one the port did not keep.
OpenedLine openWindowsSerial(const std::string& port, const LineSettings& settings);

}  // namespace zelvo::line
