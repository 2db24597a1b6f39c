/*
 * Copies the argc entries of argv byte for byte, without conversion.
 */
#include "command_line.hpp"

namespace zelvo::check {

std::vector<std::string> utf8Arguments(int argc, char** argv) { return {argv, argv + argc}; }

}  // namespace zelvo::check
