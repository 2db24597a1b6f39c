// Runs one of the tools as a child process with its standard streams on
// pipes, the way a shell or a test harness would. POSIX only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace zelvo::test {

struct ChildResult {
    int exitStatus = -1;  // the exit code, or 128 + signal when killed
    std::string out;
    std::string err;
};

class ChildProcess {
public:
    // Starts program with arguments; input is written to its standard input,
    // which is then closed (unless keepInputOpen).
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::string& input = {}, bool keepInputOpen = false);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Reads output until text appears on standard output or the time runs out.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout);

    void signal(int number);

    // Reads everything until the child exits (killing it after the timeout).
    ChildResult finish(std::chrono::milliseconds timeout = std::chrono::seconds(20));

    const std::string& outputSoFar() const { return out_; }

private:
    bool pump(int timeoutMs);

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int error_ = -1;
    std::string out_;
    std::string err_;
};

// Runs to completion.
ChildResult runTool(const std::string& program, const std::vector<std::string>& arguments,
                    const std::string& input = {});

// Waits up to timeoutMs for fd to become readable and appends what one read
// gives. Returns the number of bytes appended, 0 when the time ran out, and
// -1 at the end of input or on an error.
long readAvailable(int fd, std::string& out, int timeoutMs);

// Splits output into lines without their line ends.
std::vector<std::string> lines(const std::string& text);

}  // namespace zelvo::test
