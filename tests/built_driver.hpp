// The driver built with this test suite, loaded by path once for the run.
#pragma once

#include "driver_library.hpp"

namespace zelvo::test {

using host::DriverExports;
using host::DriverLibrary;

const DriverLibrary& builtDriver();

}  // namespace zelvo::test
