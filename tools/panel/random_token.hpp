// A secret for the panel's URL, from the operating system's random source.
#pragma once

#include <string>

namespace zelvo::panel {

// 32 random bytes as 64 hex digits; throws when no random source answers.
std::string randomToken();

}  // namespace zelvo::panel
