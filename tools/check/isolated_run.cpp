#include "isolated_run.hpp"

#include <cstdio>
#include <random>

#include "watched_driver.hpp"

namespace zelvo::check {

namespace {

// A driver gone wild could print without end; the report stays bounded.
constexpr std::size_t kLinesKept = 200;
constexpr char kAfterTheEnd[] = "the end of the group, after its last request";

// What the process's standard streams got that the child did not read
// itself, as the group's last failure.
void addWritten(std::vector<std::string>& lines, const std::string& where, const char* stream,
                const std::string& bytes) {
    if (bytes.empty()) {
        return;
    }
    lines.push_back("  request:  " + where);
    lines.push_back("  expected: nothing on " + std::string(stream) + " (a driver writes no output)");
    lines.push_back("  received: " + std::to_string(bytes.size()) + " bytes: '" + printable(bytes) + "'");
}

}  // namespace

std::string freshToken() {
    std::random_device source;
    char text[33];
    std::snprintf(text, sizeof text, "%08x%08x%08x%08x", source(), source(), source(), source());
    return text;
}

int runInThisProcess(const Group& group, const DriverExports& driver, const ReportChannel& channel) {
    GroupReport report(channel.out);
    nameContextFaults(channel.out);
    HostEnd::setStrayReport(&report);
    watchOutput(&report);
    // The requests run on a thread with a host's stack, not the main
    // thread's larger one.
    struct Run {
        const Group& group;
        const DriverExports& driver;
        GroupReport& report;
    } run{group, watchedExports(driver), report};
    if (!runOnHostStack(
            [](void* argument) {
                Run& it = *static_cast<Run*>(argument);
                it.group.run(it.driver, it.report);
            },
            &run)) {
        report.fail("(before the first request)", "a thread with a stack of 1 MiB", "none could be had");
    }
    watchOutput(nullptr);
    HostEnd::setStrayReport(nullptr);
    // What ends the process after this (a memory checker's verdict, an
    // exit handler) is placed here.
    report.mark(kAfterTheEnd);
    report.finish();
    report.finished(channel.token);
    std::fflush(channel.out);
    return 0;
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
    const std::string end = kFinishedPrefix + token_;
    if (!token_.empty() && line == end + kPassedVerdict) {
        finished_ = true;
        verdictPassed_ = true;
    } else if (!token_.empty() && line == end + kFailedVerdict) {
        finished_ = true;
    } else if (line.rfind(kNotePrefix, 0) == 0 && notes_.size() < kLinesKept) {
        notes_.push_back(line.substr(sizeof kNotePrefix - 1));
    } else if (line.rfind(kFaultPrefix, 0) == 0) {
        fault_ = line.substr(sizeof kFaultPrefix - 1);
    } else if (line.rfind(kMarkPrefix, 0) == 0) {
        lastMark_ = line.substr(sizeof kMarkPrefix - 1);
    } else if (line.rfind(kNotJudgedPrefix, 0) == 0) {
        notJudged_ = line.substr(sizeof kNotJudgedPrefix - 1);
    } else if (line.rfind(kReportPrefix, 0) == 0 && lines_.size() < kLinesKept) {
        lines_.push_back(line.substr(sizeof kReportPrefix - 1));
    }
}

GroupOutcome ChildOutput::finish(int exitStatus, std::string abnormal, const std::string& writtenOut,
                                 const std::string& writtenErr) {
    if (!partial_.empty()) {
        takeLine(std::move(partial_));
        partial_.clear();
    }
    // A group passes only when its body returned, told so with its token,
    // and the process then ended with 0. Any other end (exit() from the
    // driver, a memory checker's verdict, an exit handler) is the process
    // ended under it, before or after the group's end.
    if (abnormal.empty() && !finished_) {
        abnormal = "the process ended with exit status " + std::to_string(exitStatus) +
                   " before the group ran to its end";
    } else if (abnormal.empty() && exitStatus != 0) {
        abnormal = "the process ended with exit status " + std::to_string(exitStatus) +
                   " after the group ran to its end";
    }
    if (!abnormal.empty() && !fault_.empty()) {
        abnormal += ": " + fault_;
    }
    GroupOutcome outcome;
    outcome.lines = std::move(lines_);
    outcome.notes = std::move(notes_);
    const std::string where = lastMark_.empty()
                                  ? std::string("(before the first request)")
                                  : lastMark_ + (lastMark_ == kAfterTheEnd ? "" : ", or after it returned");
    if (!abnormal.empty()) {
        outcome.lines.push_back("  request:  " +
                                (lastMark_.empty() ? std::string("(before the first request)") : lastMark_));
        outcome.lines.push_back("  expected: the request returns");
        outcome.lines.push_back("  received: " + abnormal);
    }
    addWritten(outcome.lines, where, "standard output", writtenOut);
    addWritten(outcome.lines, where, "standard error", writtenErr);
    if (!abnormal.empty()) {
        return outcome;
    }
    outcome.passed = verdictPassed_ && outcome.lines.empty();
    if (outcome.passed) {
        outcome.notJudged = std::move(notJudged_);
    }
    return outcome;
}

}  // namespace zelvo::check
