// Fuzzes the initialisation text: the scanner must agree with the formatted
// scan reference element for element, and the instance must start at the
// last address element's value.
#include <cstddef>
#include <cstdint>
#include <string>

#include "decimal_text.hpp"
#include "fuzz_checks.hpp"
#include "scan_oracle.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zelvo;
    // The host's text ends at its first NUL.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* params = text.c_str();

    // The reference re-reads the rest of the text at every '<'; keep it to
    // texts it can take quickly.
    test::Elements expected;
    const bool compare = size <= 4096;
    if (compare) {
        expected = test::oracleScan(params);
        fuzz::require(test::scannerScan(params) == expected, "the scanner agrees with the formatted scan");
    }

    fuzz::CheckedHost host;
    if (compare) {
        std::int32_t address = 1;
        for (const auto& [name, value] : expected) {
            if (name == "address") address = decimalToInt32(value.c_str());
        }
        host.expectedAddress = static_cast<std::uint8_t>(static_cast<std::uint32_t>(address) & 0xFFU);
    }
    ZelvoHandle handle = zelvodll_init(&host, 0, params, &fuzz::checkFrame, &fuzz::checkReport);
    fuzz::require(handle != nullptr, "init gives an instance");
    fuzz::require(host.frames == 0 && host.reports == 0, "creation calls no callback");
    if (compare) {
        zelvodll_movePtz(handle, 0, 0, 0);
        fuzz::require(host.frames == 1, "a motion request sends one frame");
    }
    zelvodll_release(handle);
    return 0;
}
