/*
 * Collects what the reference scan and the driver's own scanner find in a text into lists of the
 * same type, so that a test can compare the two walks directly.
 */
#include "scan_oracle.hpp"

#include "parameter_scanner.hpp"
#include "straightforward.hpp"

namespace zelvo::test {

int oracleMatch(const char* at, std::string& name, std::string& value) {
    reference::ElementText nameText = {};
    reference::ElementText valueText = {};
    const int consumed = reference::formattedScanElement(at, nameText, valueText);
    // Only a whole match overwrites the caller's strings; on -1 they keep what they held.
    if (consumed >= 0) {
        name = nameText;
        value = valueText;
    }
    return consumed;
}

Elements oracleScan(const char* text) {
    Elements found;
    reference::formattedScanElements(
        text, [&found](const char* name, const char* value) { found.emplace_back(name, value); });
    return found;
}

Elements scannerScan(const char* text) {
    Elements found;
    ParameterScanner scanner;
    for (scanner.start(text); scanner.valid(); scanner.next()) {
        found.emplace_back(scanner.name(), scanner.value());
    }
    return found;
}

}  // namespace zelvo::test
