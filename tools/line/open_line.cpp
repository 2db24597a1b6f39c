#include <string_view>

#include "line.hpp"
#include "rfc2217_line.hpp"
#include "tcp_line.hpp"

#if defined(_WIN32)
#include "windows_serial.hpp"
#else
#include "posix_serial.hpp"
#endif

namespace zelvo::line {

namespace {

#if defined(_WIN32)
constexpr const char* kDeviceExample = "COM3";
#else
constexpr const char* kDeviceExample = "/dev/ttyUSB0";
#endif

}  // namespace

OpenedLine openLine(const std::string& port, const LineSettings& settings) {
    const std::size_t schemeEnd = port.find("://");
    if (schemeEnd == std::string::npos) {
#if defined(_WIN32)
        return openWindowsSerial(port, settings);
#else
        return openPosixSerial(port, settings);
#endif
    }
    const std::string_view scheme(port.data(), schemeEnd);
    const std::string address = port.substr(schemeEnd + 3);
    if (scheme == "socket") {
        return openTcpClient(port, address, settings);
    }
    if (scheme == "rfc2217") {
        return openRfc2217(port, address, settings);
    }
    if (scheme == "socket-listen") {
        return openTcpListener(port, address);
    }
    OpenedLine unknown;
    unknown.error = "unusable port '" + port + "': a port is a serial device (such as " + kDeviceExample +
                    "), socket://HOST:PORT, rfc2217://HOST:PORT or socket-listen://HOST:PORT";
    return unknown;
}

}  // namespace zelvo::line
