// The speed search (--line auto): listens on the port at each standard
// speed in turn until valid frames arrive (right checksum, an address, a
// command a camera knows: two of them, as one may be chance), then stays at
// that speed.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "line.hpp"

namespace zelvo::camsim {

// "1200 to 115200 baud, 8N1"
std::string searchedSpeeds();

class SpeedSearch {
public:
    static constexpr int kListenMs = 1000;  // at each speed, and again after a first frame
    static constexpr int kFramesToStay = 2;

    struct Found {
        std::unique_ptr<line::Line> line;  // null when stopped or failed
        line::LineSettings settings;
        std::vector<std::uint8_t> bytes;  // read at that speed, the first frame among them
        std::string error;                // why it failed
    };
    using Say = std::function<void(const std::string& line)>;

    SpeedSearch(std::string port, const line::LineSettings& framing, Say say);

    // Searches until a speed gives frames, the port fails or stopped() is true.
    Found run(const std::function<bool()>& stopped);

private:
    std::string port_;
    line::LineSettings framing_;
    Say say_;
};

}  // namespace zelvo::camsim
