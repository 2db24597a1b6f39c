// How the tools show what the driver did, the same in the host's output and
// the panel's trace: a frame as its bytes and their meaning, kept apart so
// that each can lay them out its own way, and the meaning of a request's
// result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zelvo::tools {

struct FrameText {
    std::string bytes;    // "FF 01 00 07 00 05 0D"
    std::string meaning;  // "address 1: go to preset 5"
    // The host's line: "FF 01 00 07 00 05 0D  address 1: go to preset 5"
    std::string line() const { return bytes + "  " + meaning; }
};

FrameText frameText(const std::uint8_t* bytes, std::size_t count);

// "unknown command", "value out of range", "unexpected result".
const char* driverResultMeaning(std::int32_t result);

}  // namespace zelvo::tools
