// The driver built with this test suite, loaded by path once for the run.
#pragma once

#include "driver_library.hpp"

namespace zelvo::test {

using loader::DriverExports;
using loader::DriverLibrary;

const loader::DriverLibrary& builtDriver();

}  // namespace zelvo::test
