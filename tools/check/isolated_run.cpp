#include "isolated_run.hpp"

#include <cstdio>

#include "watched_driver.hpp"

namespace zelvo::check {

namespace {

// A driver gone wild could print without end; the report stays bounded.
constexpr std::size_t kLinesKept = 200;
constexpr char kAfterTheEnd[] = "the end of the group, after its last request";

}  // namespace

int runInThisProcess(const Group& group, const DriverExports& driver) {
    GroupReport report(stdout);
    HostEnd::setStrayReport(&report);
    group.run(watchedExports(driver), report);
    HostEnd::setStrayReport(nullptr);
    // What ends the process after this (a memory checker's verdict, an
    // exit handler) is placed here.
    report.mark(kAfterTheEnd);
    report.finish();
    report.finished();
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
    // Anything else on the child's output is the driver's own printing.
    if (line == kFinishedLine) {
        finished_ = true;
    } else if (line.rfind(kMarkPrefix, 0) == 0) {
        lastMark_ = line.substr(sizeof kMarkPrefix - 1);
    } else if (line.rfind(kNotJudgedPrefix, 0) == 0) {
        notJudged_ = line.substr(sizeof kNotJudgedPrefix - 1);
    } else if (line.rfind(kReportPrefix, 0) == 0 && lines_.size() < kLinesKept) {
        lines_.push_back(line.substr(sizeof kReportPrefix - 1));
    }
}

GroupOutcome ChildOutput::finish(int exitStatus, std::string abnormal) {
    if (!partial_.empty()) {
        takeLine(std::move(partial_));
        partial_.clear();
    }
    // A group passes only when its body returned and the process then ended
    // with 0; it fails in its own right with 1 after naming its failures.
    // Any other end (exit() from the driver, a memory checker's verdict)
    // is the process ended under it.
    if (abnormal.empty() && !finished_) {
        abnormal = "the process ended with exit status " + std::to_string(exitStatus) +
                   " before the group ran to its end";
    } else if (abnormal.empty() && exitStatus != 0 && (exitStatus != 1 || lines_.empty())) {
        abnormal = "the process ended with exit status " + std::to_string(exitStatus);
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
    if (outcome.passed) {
        outcome.notJudged = std::move(notJudged_);
    }
    return outcome;
}

}  // namespace zelvo::check
