// A COM port in the Windows build.
#pragma once

#include <string>

#include "line.hpp"

namespace zelvo::line {

OpenedLine openWindowsSerial(const std::string& port, const LineSettings& settings);

}  // namespace zelvo::line
