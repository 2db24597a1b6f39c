#include "line_settings.hpp"

#include <cstddef>

namespace zelvo::line {

namespace {

constexpr int kBaudRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};

bool knownBaud(int baud) {
    for (const int rate : kBaudRates) {
        if (rate == baud) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string LineSettings::text() const {
    return std::to_string(baud) + "," + std::to_string(dataBits) + parity + std::to_string(stopBits);
}

std::optional<LineSettings> parseLineSettings(const std::string& text) {
    const std::size_t comma = text.find(',');
    if (comma == std::string::npos || comma == 0 || text.size() != comma + 4) {
        return std::nullopt;
    }
    LineSettings settings;
    settings.baud = 0;
    for (std::size_t i = 0; i < comma; ++i) {
        if (text[i] < '0' || text[i] > '9' || settings.baud > 1000000) {
            return std::nullopt;
        }
        settings.baud = settings.baud * 10 + (text[i] - '0');
    }
    const char data = text[comma + 1];
    const char parity = text[comma + 2];
    const char stop = text[comma + 3];
    if (data < '5' || data > '8' || (parity != 'N' && parity != 'E' && parity != 'O') ||
        (stop != '1' && stop != '2') || !knownBaud(settings.baud)) {
        return std::nullopt;
    }
    settings.dataBits = data - '0';
    settings.parity = parity;
    settings.stopBits = stop - '0';
    return settings;
}

}  // namespace zelvo::line
