// The reference for the parameter scanner, in the shape the tests compare:
// the straightforward formatted scan (straightforward.hpp) collected
// into name and value pairs. Used by the scanner's differential test and by
// the fuzz targets.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zelvo::test {

using Elements = std::vector<std::pair<std::string, std::string>>;

// Characters the formatted scan consumes at 'at' for a whole element, or -1.
int oracleMatch(const char* at, std::string& name, std::string& value);

// Every element of text, searching from its first character and right after
// each element found.
Elements oracleScan(const char* text);

// The same walk with the driver's scanner.
Elements scannerScan(const char* text);

}  // namespace zelvo::test
