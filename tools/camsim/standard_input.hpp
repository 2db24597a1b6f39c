// Standard input behind the line interface, for the simulator without a
// port: "zelvo-host ... | zelvo-camsim --hex", or bytes from a file.
#pragma once

#include <memory>

#include "line.hpp"

namespace zelvo::camsim {

// Reads only; Closed at the end of input.
std::unique_ptr<line::Line> standardInputLine();

}  // namespace zelvo::camsim
