#include "isolated_run.hpp"

#include <cstdio>

namespace zelvo::check {

namespace {

// A driver gone wild could print without end; the report stays bounded.
constexpr std::size_t kLinesKept = 200;

}  // namespace

int runInThisProcess(const Group& group, const DriverExports& driver) {
    GroupReport report(stdout);
    group.run(driver, report);
    report.finish();
    std::fflush(stdout);
    return report.passed() ? 0 : 1;
}

void ChildOutput::append(const char* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (bytes[i] == '\n') {
            takeLine(std::move(partial_));
            partial_.clear();
        } else if (bytes[i] != '\r' && partial_.size() < 4096) {
            partial_ += bytes[i];
        }
    }
}

void ChildOutput::takeLine(std::string line) {
    if (line.rfind(kMarkPrefix, 0) == 0) {
        lastMark_ = line.substr(sizeof kMarkPrefix - 1);
    } else if (lines_.size() < kLinesKept) {
        lines_.push_back(std::move(line));
    }
}

GroupOutcome ChildOutput::finish(int exitStatus, std::string abnormal) {
    // A group ends with 0 or 1; anything else is the driver ending the process.
    if (abnormal.empty() && exitStatus != 0 && exitStatus != 1) {
        abnormal = "the process ended with exit status " + std::to_string(exitStatus);
    }
    if (!partial_.empty()) {
        takeLine(std::move(partial_));
        partial_.clear();
    }
    GroupOutcome outcome;
    outcome.lines = std::move(lines_);
    if (!abnormal.empty()) {
        outcome.lines.push_back("  request:  " +
                                (lastMark_.empty() ? std::string("(before the first request)") : lastMark_));
        outcome.lines.push_back("  expected: the request returns");
        outcome.lines.push_back("  received: " + abnormal);
        return outcome;
    }
    outcome.passed = exitStatus == 0 && outcome.lines.empty();
    if (!outcome.passed && outcome.lines.empty()) {
        outcome.lines.push_back("  the group failed without saying which case");
    }
    return outcome;
}

}  // namespace zelvo::check
