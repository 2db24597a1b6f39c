// What one group of cases writes while it runs in its child process: a
// mark before each request (so that a crash can be placed) and, for each
// case that fails, the request with what was expected and what came.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

namespace zelvo::check {

// How a group's lines start on the child's output, which the driver may
// print to as well: the parent keeps the last mark and prints the reports.
constexpr char kMarkPrefix[] = "@ ";
constexpr char kReportPrefix[] = "| ";
constexpr char kNotJudgedPrefix[] = "~ ";
// A fact the group found, shown under its PASS or FAIL line.
constexpr char kNotePrefix[] = "i ";
// What a fault was, told by the child as the fault ends it.
constexpr char kFaultPrefix[] = "! ";
// Written once the group's body has returned, followed by the child's
// token and the verdict: without it the process ended under the group,
// whatever its exit status.
constexpr char kFinishedPrefix[] = "= ";
constexpr char kPassedVerdict[] = " passed";
constexpr char kFailedVerdict[] = " failed";

// One line whatever a driver gave: control bytes and bytes beyond ASCII as
// \xNN, cut short when very long.
std::string printable(const std::string& text);

class GroupReport {
public:
    explicit GroupReport(std::FILE* out) : out_(out) {}

    // The request about to be made; only the last one is ever shown.
    void mark(const std::string& request);
    // One case: fails when received differs from expected.
    void check(const std::string& request, const std::string& expected, const std::string& received);
    // The same for a long text: where the first difference is (line and
    // column, from 1) and the two texts around it.
    void checkText(const std::string& request, const std::string& expected, const std::string& received);
    void fail(const std::string& request, const std::string& expected, const std::string& received);
    // The group could not judge the driver here, and why: it is shown as
    // skipped, not passed.
    void notJudged(const std::string& why);
    // A finding to show whatever the verdict.
    void note(const std::string& text);
    // Says how many failing cases were not shown.
    void finish();
    // The group's body has returned: the last line the group writes, with
    // the child's token and the verdict.
    void finished(const std::string& token);
    // The request marked last, for what is noticed between requests.
    std::string lastMark() const;

    bool passed() const;

private:
    void write(const std::string& text);

    std::FILE* out_;
    mutable std::mutex mutex_;
    int failures_ = 0;
    std::string lastMark_;
};

}  // namespace zelvo::check
