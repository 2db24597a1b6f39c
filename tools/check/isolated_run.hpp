// Runs one group of cases in a process of its own, so that a driver that
// crashes or hangs there fails that group only: a fork on POSIX; on
// Windows the checker starts itself again for just that group.
//
// The child reports to the checker on a channel of its own, never its
// standard output or error (the driver shares those): a pipe the driver is
// not told of, and a group's end is believed only with a token drawn anew
// for each child. Whatever reaches the child's standard output or error
// is the driver's (a driver writes nothing) and fails the group, shown
// byte for byte.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "groups.hpp"

namespace zelvo::check {

struct GroupOutcome {
    bool passed = false;
    std::vector<std::string> lines;  // what to show under a FAIL line
    std::string notJudged;           // why a group that passed judged nothing
    std::vector<std::string> notes;  // what it found, whatever the verdict
};

struct RunSettings {
    std::filesystem::path libraryPath;  // absolute
    std::string runGroupOption;         // how the checker asks itself to run one group
    std::chrono::seconds limit;         // a group still running then has hung
};

GroupOutcome runIsolated(const Group& group, const DriverExports& driver, const RunSettings& settings);

// The child's end of its report channel.
struct ReportChannel {
    std::FILE* out = nullptr;
    std::string token;  // closes the group's end line
};

// Readies a process started to run one group (Windows): a crash there ends
// it at once with its code, without a dialog or a debugger, and the
// channel is taken from what the checker wrote on its standard input.
// Empty when the process was not started by the checker.
std::optional<ReportChannel> prepareGroupProcess();

// The group in this process, its lines on the channel: the child's side.
// Returns the exit status the process ends with: 0 once the end is told,
// whatever the verdict, so that any other status after it is not the
// group's own.
int runInThisProcess(const Group& group, const DriverExports& driver, const ReportChannel& channel);

// What the driver wrote to the process's standard output (stream 1) or
// error (stream 2) since the last look, read by the child itself after
// each call into the driver; empty where the platform part set up nothing.
std::string takeDriverOutput(int stream);

// The stack a host's thread has: Microsoft's linker gives 1 MiB.
constexpr std::size_t kHostStackBytes = std::size_t{1} << 20;

// Runs body on a thread of its own with kHostStackBytes of stack and waits
// for it; false when no such thread could be had.
bool runOnHostStack(void (*body)(void*), void* argument);

// A token no driver can guess: 128 random bits in hex.
std::string freshToken();

// The parent's reading of a child's channel, line by line as it comes.
class ChildOutput {
public:
    explicit ChildOutput(std::string token = {}) : token_(std::move(token)) {}
    void append(const char* bytes, std::size_t count);
    // How the child ended; abnormal names a crash or a hang, placed at the
    // last request it marked. written is what reached the child's
    // standard output and error that it did not read itself (at its exit,
    // say).
    GroupOutcome finish(int exitStatus, std::string abnormal, const std::string& writtenOut = {},
                        const std::string& writtenErr = {});

private:
    void takeLine(std::string line);

    std::string token_;
    std::string partial_;
    std::string lastMark_;
    std::vector<std::string> lines_;
    std::string notJudged_;
    std::string fault_;  // what a fault the child named was
    std::vector<std::string> notes_;
    bool finished_ = false;
    bool verdictPassed_ = false;
};

}  // namespace zelvo::check
