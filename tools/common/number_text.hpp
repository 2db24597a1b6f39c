// Numbers typed on the bench tools' command lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelvo::tools {

// A signed decimal that fits in 32 bits, with nothing around it.
std::optional<std::int32_t> parseInt32(const std::string& text);

// A signed decimal of any length (the driver itself saturates).
bool isDecimal(const std::string& text);

// The camera addresses of --address: each value a list such as "1,2,5",
// every address 1 to 255 and none twice, in the order given. Appends them
// to addresses; returns why not, or nothing.
std::string parseAddressList(const std::vector<std::string>& values, std::vector<int>& addresses);

}  // namespace zelvo::tools
