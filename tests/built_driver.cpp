#include "built_driver.hpp"

namespace zelvo::test {

const loader::DriverLibrary& builtDriver() {
    // ZELVODLL_PATH is set by the build: the full path on POSIX, the file
    // name on Windows, where the DLL sits beside the test program.
    static const loader::DriverLibrary library(ZELVODLL_PATH);
    return library;
}

}  // namespace zelvo::test
