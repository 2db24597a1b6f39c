// A serial line's settings as the capability document and --line write
// them: "4800,8N1" (speed, data bits, parity, stop bits).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace zelvo::line {

struct LineSettings {
    int baud = 4800;
    int dataBits = 8;
    char parity = 'N';  // N, E or O
    int stopBits = 1;

    std::string text() const;
    bool operator==(const LineSettings&) const = default;
};

// One byte's time on the line: a start bit, the data bits, a parity bit if
// any and the stop bits, at the speed (rounded up).
std::chrono::microseconds byteTime(const LineSettings& settings);

// "SPEED,DPS" such as "4800,8N1" or "9600,8e1" (either case); none when
// malformed or when the speed is not one a serial port offers.
std::optional<LineSettings> parseLineSettings(const std::string& text);

// The message both tools print for settings parseLineSettings refuses:
// what was given and what is accepted.
std::string unusableLineSettings(const std::string& text);

// What a port reports it keeps after being set up; 0 (or '\0' for the
// parity) for a value it did not report, a negative speed for one that
// is not a number the port can say.
struct KeptSettings {
    int baud = 0;
    int dataBits = 0;
    char parity = '\0';
    int stopBits = 0;
};

// One warning for each setting the port did not keep or did not confirm,
// naming the port: "/dev/pts/3 did not keep parity E (it has N)".
std::vector<std::string> settingsNotKept(const std::string& port, const LineSettings& wanted,
                                         const KeptSettings& kept);

}  // namespace zelvo::line
