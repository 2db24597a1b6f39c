// A file written whole or not at all, for what a script reads while a tool
// runs: the text goes into a new file beside it, which then replaces it, so
// that a reader (or a crash) never sees half of it.
#pragma once

#include <string>

namespace zelvo::tools {

// False with why set when the file could not be written; the old one, if
// any, is then left as it was.
bool writeFileAtomically(const std::string& path, const std::string& text, std::string& why);

}  // namespace zelvo::tools
