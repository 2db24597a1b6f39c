#include "windows_serial.hpp"

namespace zelvo::line {

OpenedLine openWindowsSerial(const std::string& port, const LineSettings&) {
    OpenedLine opened;
    opened.error =
        "cannot open " + port + ": serial ports are not supported in the Windows build of this tool";
    return opened;
}

}  // namespace zelvo::line
