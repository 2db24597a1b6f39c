// A serial line's settings as the capability document and --line write
// them: "4800,8N1" (speed, data bits, parity, stop bits).
#pragma once

#include <optional>
#include <string>

namespace zelvo::line {

struct LineSettings {
    int baud = 4800;
    int dataBits = 8;
    char parity = 'N';  // N, E or O
    int stopBits = 1;

    std::string text() const;
    bool operator==(const LineSettings&) const = default;
};

// "BAUD,DPS" such as "4800,8N1" or "9600,8E1"; none when malformed or when
// the baud rate is not one a serial port offers.
std::optional<LineSettings> parseLineSettings(const std::string& text);

}  // namespace zelvo::line
