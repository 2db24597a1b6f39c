// The checker's arguments as UTF-8 text on every platform: on Windows read
// from the wide-character command line, so that a path outside the ANSI
// code page arrives whole.
#pragma once

#include <string>
#include <vector>

namespace zelvo::check {

std::vector<std::string> utf8Arguments(int argc, char** argv);

}  // namespace zelvo::check
