// Numbers typed on the bench tools' command lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zelvo::tools {

// A signed decimal that fits in 32 bits, with nothing around it.
std::optional<std::int32_t> parseInt32(const std::string& text);

// A signed decimal of any length (the driver itself saturates).
bool isDecimal(const std::string& text);

}  // namespace zelvo::tools
