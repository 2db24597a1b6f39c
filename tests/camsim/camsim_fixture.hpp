// Shared by the simulator's tests: bytes written as hex, and a
// pseudo-terminal whose far end the test holds.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "pseudo_terminal.hpp"
namespace zelvo::test {

inline const std::string kCamsim = ZELVO_CAMSIM_PATH;
inline const std::string kHost = ZELVO_HOST_PATH;

// "FF 01 00 07" into those bytes, as a string to feed a child's input.
inline std::string bytesOf(const std::string& hex) {
    std::string bytes;
    std::size_t i = 0;
    while (i < hex.size()) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        i += 2;
    }
    return bytes;
}

// A line with the --timestamps prefix taken apart: "  1234 ms     +15 ms  text".
struct Stamped {
    long long sinceStart = -1;
    long long sincePrevious = -1;
    std::string text;
};

inline std::optional<Stamped> stamped(const std::string& line) {
    Stamped parts;
    int sign = 0;
    int end = 0;
    if (std::sscanf(line.c_str(), "%lld ms %n", &parts.sinceStart, &sign) != 1 || sign == 0 ||
        line[static_cast<std::size_t>(sign)] != '+' ||
        std::sscanf(line.c_str() + sign, "%lld ms  %n", &parts.sincePrevious, &end) != 1 || end == 0 ||
        line.compare(static_cast<std::size_t>(sign + end) - 2, 2, "  ") != 0) {
        return std::nullopt;
    }
    parts.text = line.substr(static_cast<std::size_t>(sign + end));
    return parts;
}

}  // namespace zelvo::test
