// --url-file: the panel's URL, token and all, written for a service or a
// script to read. The file is made new, never an existing one reused and
// never a link followed, readable by the user alone: 0600 on Linux, on
// Windows an access list that names only its owner.
#pragma once

#include <string>

namespace zelvo::panel {

// Writes text to a new file at path; "" when done, else why not.
std::string writeNewPrivateFile(const std::string& path, const std::string& text);

}  // namespace zelvo::panel
