// What the host's process tests share: a pseudo-terminal standing in for
// the line (the test keeps both ends and reads what reaches the far one),
// the frames on it as the decoder prints them, and a child started with
// standard streams of the test's choosing.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "pseudo_terminal.hpp"
namespace zelvo::test {

const std::string kHost = ZELVO_HOST_PATH;
const std::string kCamsim = ZELVO_CAMSIM_PATH;

// The frame the decoder prints for these bytes (checksum added).
std::string frameLine(int address, int byte2, int byte3, int byte4, int byte5);
std::string stopLine(int address);

// For spawn: the stream is left closed, as ">&-" leaves it.
constexpr int kClosedStream = -2;

// Starts program with the given descriptors as its standard streams
// (-1: /dev/null; kClosedStream: none); inChild runs in the child just
// before the program starts (to set a limit, say).
pid_t spawn(const std::string& program, const std::vector<std::string>& arguments, int in, int out, int err,
            const std::function<void()>& inChild = {});

// A directory of the test's own, removed with what it holds at the end: no
// two tests (or two runs of the suite) share a file.
class TestDirectory {
public:
    TestDirectory();
    ~TestDirectory();
    TestDirectory(const TestDirectory&) = delete;
    TestDirectory& operator=(const TestDirectory&) = delete;
    // The path of a file in it, written with text when text is given.
    std::string file(const std::string& name) const;
    std::string write(const std::string& name, const std::string& text) const;

private:
    std::string path_;
};

// The messages on standard error but the session's summary line, which the
// tests of the summary read whole.
std::vector<std::string> messages(const std::string& err);

// Waits for the child; its exit code, or 128 + the signal that killed it.
// Kills it after the timeout (and returns -1).
int waitForExit(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace zelvo::test
