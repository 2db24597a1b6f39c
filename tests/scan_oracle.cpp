/*
 * Finds parameter elements in a text twice, once with sscanf and once with the driver's scanner,
 * and returns both results as the same kind of list for comparison.
 */
#include "scan_oracle.hpp"

#include <cstdio>
#include <cstring>

#include "parameter_scanner.hpp"

namespace zelvo::test {

namespace {

// A space matches any run of white space, even none, and %*c takes any one character as the quote.
// Each text needs 1 to 64 characters: with 65, the next part of the format meets the wrong
// character and the element fails.
constexpr const char* kElementFormat = "<parameter name = %*c%64[^'\"]%*c >%64[^<]</parameter>%n";

}  // namespace

int oracleMatch(const char* at, std::string& name, std::string& value) {
    char nameBuffer[kMaxParameterText + 1] = {};
    char valueBuffer[kMaxParameterText + 1] = {};
    int consumed = -1;
    const int fields = std::sscanf(at, kElementFormat, nameBuffer, valueBuffer, &consumed);
    // Two fields without a count mean that the text broke off or differed after the value.
    if (fields != 2 || consumed < 0) {
        return -1;
    }
    name = nameBuffer;
    value = valueBuffer;
    return consumed;
}

Elements oracleScan(const char* text) {
    Elements found;
    const char* from = text;
    for (;;) {
        const char* open = std::strchr(from, '<');
        if (open == nullptr) {
            return found;
        }
        std::string name;
        std::string value;
        const int consumed = oracleMatch(open, name, value);
        if (consumed >= 0) {
            found.emplace_back(name, value);
            from = open + consumed;
        } else {
            // Moving on by one character, not past the failed text, still finds an element that
            // starts inside it.
            from = open + 1;
        }
    }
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
