#include "text_bounds.hpp"

namespace zelvo::check {

// A DLL's symbols carry no sizes.
std::optional<TextObject> objectHolding(const char*) { return std::nullopt; }

}  // namespace zelvo::check
