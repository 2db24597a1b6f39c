// The groups' outcomes as a JUnit XML report, for a vendor's CI: one test
// suite, one test case per group, the text report's lines in each failure.
#pragma once

#include <string>
#include <vector>

#include "library_file.hpp"

namespace zelvo::check {

struct GroupResult {
    std::string name;
    bool passed = false;
    std::string notJudged;  // a skipped group's reason
    std::vector<std::string> lines;
    double seconds = 0;
};

std::string junitReport(const LibraryFile& file, const std::string& version,
                        const std::vector<GroupResult>& results);

}  // namespace zelvo::check
