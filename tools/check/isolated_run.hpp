// Runs one group of cases in a process of its own, so that a driver that
// crashes or hangs there fails that group only: a fork on POSIX; on
// Windows the checker starts itself again for just that group.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "groups.hpp"

namespace zelvo::check {

struct GroupOutcome {
    bool passed = false;
    std::vector<std::string> lines;  // what to show under a FAIL line
    std::string notJudged;           // why a group that passed judged nothing
};

struct RunSettings {
    std::filesystem::path libraryPath;  // absolute
    std::string runGroupOption;         // how the checker asks itself to run one group
    std::chrono::seconds limit;         // a group still running then has hung
};

GroupOutcome runIsolated(const Group& group, const DriverExports& driver, const RunSettings& settings);

// Readies a process started to run one group: a crash there ends it at
// once with its code, without a dialog or a debugger.
void prepareGroupProcess();

// The group in this process, its lines on standard output: the child's
// side. Returns the exit status that the parent reads back.
int runInThisProcess(const Group& group, const DriverExports& driver);

// The parent's reading of a child's output, line by line as it comes.
class ChildOutput {
public:
    void append(const char* bytes, std::size_t count);
    // How the child ended; abnormal names a crash or a hang, placed at the
    // last request it marked.
    GroupOutcome finish(int exitStatus, std::string abnormal);

private:
    void takeLine(std::string line);

    std::string partial_;
    std::string lastMark_;
    std::vector<std::string> lines_;
    std::string notJudged_;
    bool finished_ = false;
};

}  // namespace zelvo::check
