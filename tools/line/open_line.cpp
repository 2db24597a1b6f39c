#include "line.hpp"

#if defined(_WIN32)
#include "windows_serial.hpp"
#else
#include "posix_serial.hpp"
#endif

namespace zelvo::line {

OpenedLine openLine(const std::string& port, const LineSettings& settings) {
#if defined(_WIN32)
    return openWindowsSerial(port, settings);
#else
    return openPosixSerial(port, settings);
#endif
}

}  // namespace zelvo::line
