// The host at its edges, as a field engineer meets it: a reader that does
// not read, every signal at a moment the camera moves, odd input. Each case
// is judged by the bytes at the far end of a pseudo-terminal and the time
// they arrive there.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "host_test_support.hpp"

namespace zelvo::test {
namespace {

using Clock = std::chrono::steady_clock;
using Lines = std::vector<std::string>;
using std::chrono::milliseconds;

const std::string kPanRight43 = frameLine(1, 0x00, 0x02, 0x2B, 0x00);  // move 3000 0 0

// A stop must reach the line within 100 ms of its cause; the bound leaves
// room for a loaded test machine.
constexpr auto kStopBound = milliseconds(250);

long since(Clock::time_point then) {
    return static_cast<long>(std::chrono::duration_cast<milliseconds>(Clock::now() - then).count());
}

// A pipe whose reader has not read yet, filled to the brim: a write to it
// blocks until the test reads.
struct StalledPipe {
    int read = -1;
    int write = -1;
    StalledPipe() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return;
        read = ends[0];
        write = ends[1];
        ::fcntl(write, F_SETFL, O_NONBLOCK);
        const std::string filler(4096, 'x');
        while (::write(write, filler.data(), filler.size()) > 0) {
        }
        ::fcntl(write, F_SETFL, 0);
    }
    ~StalledPipe() {
        if (read >= 0) ::close(read);
        if (write >= 0) ::close(write);
    }
    // Everything until the writer closes, the filler included.
    std::string readAll() const {
        std::string text;
        while (readAvailable(read, text, 10000) > 0) {
        }
        return text;
    }
};

TEST(HostStalledOutput, ATimedDriveRunsOnTheClockAndTheReaderGetsTheLinesLater) {
    PseudoTerminal line;
    StalledPipe out;
    const pid_t pid = spawn(kHost, {"--port", line.device, "move 3000 0 0 for 300"}, -1, out.write, -1);
    ::close(out.write);
    out.write = -1;
    ASSERT_TRUE(line.waitForBytes(7));
    const auto moved = Clock::now();
    ASSERT_TRUE(line.waitForBytes(14, std::chrono::seconds(5))) << "the stop waited for the reader";
    const long ran = since(moved);
    EXPECT_GE(ran, 290);
    EXPECT_LT(ran, 300 + kStopBound.count());
    EXPECT_EQ(line.frames(), (Lines{kPanRight43, stopLine(1)}));
    // The host waits for its reader, which then gets every line.
    ::usleep(200 * 1000);
    const std::string printed = out.readAll();
    EXPECT_EQ(waitForExit(pid, std::chrono::seconds(10)), 0);
    EXPECT_NE(printed.find(kPanRight43 + "\n" + stopLine(1) + "\n"), std::string::npos);
}

TEST(HostStalledOutput, BeyondTheBoundLinesAreDroppedAndCountedAtTheEnd) {
    PseudoTerminal line;
    StalledPipe out;
    int err[2];
    ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
    int in[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    const pid_t pid = spawn(kHost, {"--port", line.device, "--script", "-"}, in[0], out.write, err[1]);
    ::close(in[0]);
    ::close(err[1]);
    ::close(out.write);
    out.write = -1;
    std::string script;
    for (int i = 0; i < 1500; ++i) script += "help\n";  // some 2 MB of help text
    script += "preset goto 1\n";
    ASSERT_EQ(::write(in[1], script.data(), script.size()), static_cast<ssize_t>(script.size()));
    ::close(in[1]);
    // The recall is on the line: the help before it has all been printed,
    // as far as the host is concerned, and its reader has not read.
    ASSERT_TRUE(line.waitForBytes(7));
    const std::string printed = out.readAll();
    std::string message;
    while (readAvailable(err[0], message, 10000) > 0) {
    }
    ::close(err[0]);
    // A dropped listing line is a failure of the session.
    EXPECT_EQ(waitForExit(pid), 1);
    EXPECT_LT(printed.size(), 1200U * 1024U) << "the bound held";
    EXPECT_GT(printed.size(), 900U * 1024U);
    // What was printed and what was counted as dropped add up to all of it.
    const std::size_t helpLines = lines(runTool(kHost, {"help"}).out).size();
    const std::size_t printedLines =
        static_cast<std::size_t>(std::count(printed.begin(), printed.end(), '\n'));
    const std::string count = std::to_string(1500 * helpLines + 1 - printedLines);
    EXPECT_NE(
        message.find("zelvo-host: standard output: " + count + " lines dropped: its reader fell behind"),
        std::string::npos)
        << message;
}

// Every signal whose default ends the process: the stop first, then the
// exit status 128 + the number.
class HostEndingSignals : public ::testing::TestWithParam<int> {};

TEST_P(HostEndingSignals, StopTheCameraWithinTheBoundAndEndWithTheirNumber) {
    const int signal = GetParam();
    PseudoTerminal line;
    ChildProcess host(kHost, {"--port", line.device, "move 3000 0 0", "wait 30000", "preset goto 1"});
    ASSERT_TRUE(line.waitForBytes(7)) << host.outputSoFar();
    const auto sent = Clock::now();
    host.signal(signal);
    ASSERT_TRUE(line.waitForBytes(14, std::chrono::seconds(5)));
    EXPECT_LT(since(sent), kStopBound.count());
    const ChildResult result = host.finish(std::chrono::seconds(10));
    line.drain();
    EXPECT_EQ(result.exitStatus, 128 + signal) << result.err;
    EXPECT_EQ(line.frames(), (Lines{kPanRight43, stopLine(1)}));
}

std::string signalName(const ::testing::TestParamInfo<int>& each) {
    if (each.param >= SIGRTMIN) return "RT" + std::to_string(each.param - SIGRTMIN);
    return sigabbrev_np(each.param);
}

INSTANTIATE_TEST_SUITE_P(Each, HostEndingSignals,
                         ::testing::Values(SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGUSR2, SIGALRM,
                                           SIGVTALRM, SIGPROF, SIGXCPU, SIGIO, SIGPWR, SIGSTKFLT, SIGRTMIN,
                                           SIGRTMIN + 5, SIGRTMAX),
                         signalName);

// 'T' when the process is stopped, from /proc.
char processState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

// The signals whose default suspends: the cameras are stopped first, then
// the host suspends; continued, it goes on with the next command (the timed
// drive the suspension cut is over).
class HostSuspendingSignals : public ::testing::TestWithParam<int> {};

TEST_P(HostSuspendingSignals, StopTheCameraThenSuspendAndGoOnStopped) {
    PseudoTerminal line;
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const pid_t pid =
        spawn(kHost, {"--port", line.device, "move 3000 0 0 for 20000", "preset goto 1"}, -1, out[1], -1);
    ::close(out[1]);
    ASSERT_TRUE(line.waitForBytes(7));
    const auto sent = Clock::now();
    ::kill(pid, GetParam());
    ASSERT_TRUE(line.waitForBytes(14, std::chrono::seconds(5)));
    EXPECT_LT(since(sent), kStopBound.count());
    char state = '?';
    for (int i = 0; i < 100 && (state = processState(pid)) != 'T'; ++i) ::usleep(10 * 1000);
    EXPECT_EQ(state, 'T') << "the host did not suspend";
    // Its stop was printed before it stopped.
    std::string printed;
    while (readAvailable(out[0], printed, 200) > 0) {
    }
    EXPECT_NE(printed.find(stopLine(1)), std::string::npos) << printed;
    line.drain(300);
    EXPECT_EQ(line.frames(), (Lines{kPanRight43, stopLine(1)})) << "nothing while suspended";
    ::kill(pid, SIGCONT);
    EXPECT_EQ(waitForExit(pid, std::chrono::seconds(5)), 0);
    ::close(out[0]);
    line.drain();
    EXPECT_EQ(line.frames(), (Lines{kPanRight43, stopLine(1), frameLine(1, 0, 0x07, 0, 1)}));
}

INSTANTIATE_TEST_SUITE_P(Each, HostSuspendingSignals, ::testing::Values(SIGTSTP, SIGTTIN, SIGTTOU),
                         [](const ::testing::TestParamInfo<int>& each) {
                             return std::string(sigabbrev_np(each.param));
                         });

// What the host read ahead is the script's: after SIGCONT it goes on in
// order with its own waits; only the wait the suspension cut is over.
TEST(HostSuspension, TheCommandsReadAheadRunAfterItWithTheirWaits) {
    PseudoTerminal line;
    const pid_t pid = spawn(
        kHost,
        {"--port", line.device, "move 3000 0 0", "wait 20000", "move 0 3000 0", "wait 600", "preset goto 5"},
        -1, -1, -1);
    ASSERT_TRUE(line.waitForBytes(7));
    ::usleep(200 * 1000);
    const auto sent = Clock::now();
    ::kill(pid, SIGTSTP);
    ASSERT_TRUE(line.waitForBytes(14, std::chrono::seconds(5)));
    EXPECT_LT(since(sent), kStopBound.count());
    char state = '?';
    for (int i = 0; i < 100 && (state = processState(pid)) != 'T'; ++i) ::usleep(10 * 1000);
    EXPECT_EQ(state, 'T') << "the host did not suspend";
    line.drain(300);
    EXPECT_EQ(line.received.size(), 14U) << "nothing while suspended";
    const auto continued = Clock::now();
    ::kill(pid, SIGCONT);
    // The next command at once, then its wait in full before the rest.
    ASSERT_TRUE(line.waitForBytes(21, std::chrono::seconds(5)));
    EXPECT_LT(since(continued), kStopBound.count());
    const auto moved = Clock::now();
    ASSERT_TRUE(line.waitForBytes(35, std::chrono::seconds(5)));
    EXPECT_GE(since(moved), 550);
    EXPECT_LT(since(moved), 600 + kStopBound.count());
    EXPECT_EQ(waitForExit(pid, std::chrono::seconds(5)), 0);
    line.drain();
    EXPECT_EQ(line.frames(), (Lines{kPanRight43, stopLine(1), frameLine(1, 0, 0x08, 0, 0x35), stopLine(1),
                                    frameLine(1, 0, 0x07, 0, 5)}));
}

TEST(HostOutput, AFullFileIsAWriteErrorThatStopsTheCamera) {
    // As "ulimit -f" leaves it: SIGXFSZ would end the host with the camera
    // moving; ignored, the write fails and the session ends stopped.
    PseudoTerminal line;
    const TestDirectory directory;
    const int file = ::open(directory.file("out.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    int err[2];
    ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
    // The summary file is written by the host's own thread, past the limit too.
    const std::string summary = directory.file("summary.json");
    const pid_t pid = spawn(kHost,
                            {"--port", line.device, "--summary-json", summary, "move 3000 0 0", "wait 300",
                             "move 0 3000 0", "wait 20000"},
                            -1, file, err[1], [] {
                                const rlimit limit{60, 60};  // one frame's line
                                ::setrlimit(RLIMIT_FSIZE, &limit);
                            });
    ::close(file);
    ::close(err[1]);
    std::string message;
    while (readAvailable(err[0], message, 10000) > 0) {
    }
    ::close(err[0]);
    EXPECT_EQ(waitForExit(pid, std::chrono::seconds(10)), 1);
    line.drain();
    EXPECT_EQ(line.frames(), (Lines{kPanRight43, frameLine(1, 0, 0x08, 0, 0x35), stopLine(1)}));
    EXPECT_NE(message.find("zelvo-host: standard output: cannot write: File too large"), std::string::npos)
        << message;
}

TEST(HostInput, ALineWithoutEndIsRefusedFastWithBoundedMemory) {
    // 200 MB on standard input without a line end: the host reads no more
    // than its longest line before it refuses.
    int in[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    int err[2];
    ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
    const auto started = Clock::now();
    const pid_t pid = spawn(kHost, {}, in[0], -1, err[1]);
    ::close(in[0]);
    ::close(err[1]);
    const std::string chunk(64 * 1024, 'a');
    std::size_t written = 0;
    while (written < 200U * 1000U * 1000U) {
        const ssize_t wrote = ::write(in[1], chunk.data(), chunk.size());
        if (wrote <= 0) break;  // the host has gone
        written += static_cast<std::size_t>(wrote);
    }
    ::close(in[1]);
    std::string message;
    while (readAvailable(err[0], message, 10000) > 0) {
    }
    ::close(err[0]);
    EXPECT_EQ(waitForExit(pid), 2);
    EXPECT_LT(since(started), 3000);
    EXPECT_LT(written, 10U * 1000U * 1000U) << "the host read on";
    EXPECT_NE(message.find("zelvo-host: line 1 of standard input: longer than 65536 bytes"),
              std::string::npos)
        << message;
}

TEST(HostInput, AScriptOverTheLimitIsRefusedBeforeItIsRead) {
    const TestDirectory directory;
    // The most memory a host held that refused the script at path.
    const auto peakKiB = [](const std::string& path) {
        const pid_t pid = spawn(kHost, {"--script", path}, -1, -1, -1);
        int status = 0;
        rusage usage{};
        EXPECT_EQ(::wait4(pid, &status, 0, &usage), pid);
        EXPECT_EQ(WEXITSTATUS(status), 2) << path;
        return usage.ru_maxrss;
    };
    const std::string big = directory.file("big.txt");
    { std::ofstream make(big); }
    std::filesystem::resize_file(big, 20U * 1024U * 1024U);  // 20 MB of NUL bytes, not on the disk
    const long small = peakKiB(directory.write("small.txt", "mvoe 1 2 3\n"));
    EXPECT_LT(peakKiB(big) - small, 4L * 1024L) << "KiB more: the script was read";
}

TEST(HostInput, ScriptsAreBoundedInSize) {
    const TestDirectory directory;
    std::string big;
    while (big.size() <= 16U * 1024U * 1024U) big += "stop\n";
    const std::string path = directory.write("big.txt", big);
    for (const std::string& script : {path, std::string("/dev/zero")}) {
        const auto started = Clock::now();
        const ChildResult result = runTool(kHost, {"--script", script});
        EXPECT_EQ(result.exitStatus, 2) << script;
        EXPECT_EQ(result.out, "");
        EXPECT_LT(since(started), 3000) << script;
        EXPECT_EQ(messages(result.err),
                  Lines{"zelvo-host: script " + script +
                        " is over 16 MiB (a longer session can come on standard input, read as "
                        "it arrives)"});
    }
}

struct MessageCase {
    std::vector<std::string> arguments;
    Lines err;  // all of standard error
};

void PrintTo(const MessageCase& c, std::ostream* out) {
    for (const std::string& argument : c.arguments) *out << "'" << argument << "' ";
}

const MessageCase kMessageCases[] = {
    // Usage lines only after an error in the options.
    {{"--bogus"},
     {"zelvo-host: unknown option --bogus", "usage: zelvo-host [OPTION]... [COMMAND]...",
      "Try 'zelvo-host --help'."}},
    {{"mvoe 1 2 3"}, {"zelvo-host: command 1: unknown command 'mvoe' (try help) in 'mvoe 1 2 3'"}},
    // What the user typed is escaped, never written raw.
    {{"move \xFF\xFE 0 0"},
     {"zelvo-host: command 1: malformed number '\\xFF\\xFE' in 'move \\xFF\\xFE 0 0'"}},
    {{"move \xC3\xA9 0 0"}, {"zelvo-host: command 1: malformed number '\xC3\xA9' in 'move \xC3\xA9 0 0'"}},
    {{"stop\x1B[2J"}, {"zelvo-host: command 1: control byte 0x1B at column 5 in 'stop\\x1B[2J'"}},
    {{"move 1 0 0 \xC2\x9B"},
     {"zelvo-host: command 1: expected: move PAN TILT ZOOM [for MS] in 'move 1 0 0 \\xC2\\x9B'"}},
};

class HostMessages : public ::testing::TestWithParam<MessageCase> {};

TEST_P(HostMessages, OneLineEachInOneShape) {
    const MessageCase& c = GetParam();
    const ChildResult result = runTool(kHost, c.arguments);
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(messages(result.err), c.err);
}

INSTANTIATE_TEST_SUITE_P(Table, HostMessages, ::testing::ValuesIn(kMessageCases));

}  // namespace
}  // namespace zelvo::test
