// The host's flow of commands to a slow line, as a field engineer meets it:
// a program writing moves into a pipe, a device server that carries 480
// bytes a second or takes none. Judged by the bytes on the server's camera
// line and their times, the listing and the summary the host prints, and
// its exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "device_server.hpp"
#include "host_test_support.hpp"

namespace zelvo::test {
namespace {

using Clock = std::chrono::steady_clock;

using std::chrono::milliseconds;

long long msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<milliseconds>(to - from).count();
}

milliseconds frameTime(const DeviceServer& server) {
    return std::chrono::ceil<milliseconds>(server.byteTime() * 7);
}

// The host reading a pipe the test writes, its output and errors on pipes
// of their own, read at the end.
class PipedHost {
public:
    explicit PipedHost(const std::vector<std::string>& arguments) {
        int in[2];
        int out[2];
        int err[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
        pid_ = spawn(kHost, arguments, in[0], out[1], err[1]);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        in_ = in[1];
        out_ = out[0];
        err_ = err[0];
        reader_ = std::thread([this] {
            bool outOpen = true;
            bool errOpen = true;
            while (outOpen || errOpen) {
                if (outOpen && readAvailable(out_, outText_, 5) < 0) outOpen = false;
                std::string more;
                if (errOpen && readAvailable(err_, more, 5) < 0) errOpen = false;
                const std::lock_guard<std::mutex> lock(mutex_);
                errText_ += more;
            }
        });
    }
    ~PipedHost() {
        closeInput();
        if (pid_ > 0) waitForExit(pid_, std::chrono::seconds(10));
        if (reader_.joinable()) reader_.join();
        ::close(out_);
        ::close(err_);
    }

    void write(const std::string& text) {
        ASSERT_EQ(::write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // Writes text unless the host stops reading it for longer than limit.
    bool writeWithin(const std::string& text, std::chrono::milliseconds limit) {
        ::fcntl(in_, F_SETFL, O_NONBLOCK);
        const auto until = Clock::now() + limit;
        std::size_t done = 0;
        while (done < text.size() && Clock::now() < until) {
            const ssize_t wrote = ::write(in_, text.data() + done, text.size() - done);
            if (wrote > 0) {
                done += static_cast<std::size_t>(wrote);
            } else {
                std::this_thread::sleep_for(milliseconds(1));
            }
        }
        ::fcntl(in_, F_SETFL, 0);
        return done == text.size();
    }
    // The most memory the host has held so far, in KiB (VmHWM).
    long peakKiB() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        std::string word;
        while (status >> word) {
            if (word == "VmHWM:") {
                long kib = -1;
                status >> kib;
                return kib;
            }
        }
        return -1;
    }
    void closeInput() {
        if (in_ >= 0) ::close(in_);
        in_ = -1;
    }
    void signal(int number) { ::kill(pid_, number); }
    // The exit status; the output and errors are whole afterwards.
    int finish(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        const int status = waitForExit(pid_, timeout);
        pid_ = -1;
        reader_.join();
        return status;
    }
    // Waits until text is on standard error (the host is ready, say).
    bool waitForError(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        const auto until = Clock::now() + timeout;
        while (Clock::now() < until) {
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                if (errText_.find(text) != std::string::npos) return true;
            }
            std::this_thread::sleep_for(milliseconds(2));
        }
        return false;
    }
    const std::string& out() const { return outText_; }
    const std::string& err() const { return errText_; }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string outText_;
    std::string errText_;
    std::mutex mutex_;  // errText_, which the test looks at while it grows
    std::thread reader_;
};

// The number in front of what in the summary line ("12 frames sent").
long summaryCount(const std::string& err, const std::string& what) {
    const std::size_t summary = err.find("zelvo-host: summary: ");
    if (summary == std::string::npos) return -1;
    const std::size_t at = err.find(what, summary);
    if (at == std::string::npos) return -1;
    std::size_t start = at;
    while (start > summary && err[start - 1] >= '0' && err[start - 1] <= '9') --start;
    return start == at ? -1 : std::stol(err.substr(start, at - start));
}

struct StreamCase {
    const char* what;
    const char* scheme;
    int everyMs;  // between two moves; 0: all at once
    int count;    // moves before the stop
};

void PrintTo(const StreamCase& c, std::ostream* out) { *out << c.what; }

class HostStream : public ::testing::TestWithParam<StreamCase> {};

// A stop written after any number of moves, at any rate, is on the camera
// line within two frame times and a little; the moves that waited were
// replaced, and the listing and the summary say exactly what went out.
TEST_P(HostStream, AStopJumpsTheMovesThatWait) {
    const StreamCase& c = GetParam();
    DeviceServer::Options options;
    options.telnet = std::string(c.scheme) == "rfc2217";
    DeviceServer server(options);
    PipedHost host({"--port", server.port(c.scheme)});
    ASSERT_TRUE(host.waitForError("zelvo-host: sending to "));
    std::string burst;
    for (int i = 0; i < c.count; ++i) {
        const std::string move = "move " + std::to_string(100 + i % 3000) + " 0 0\n";
        if (c.everyMs == 0) {
            burst += move;
        } else {
            host.write(move);
            std::this_thread::sleep_for(milliseconds(c.everyMs));
        }
    }
    host.write(burst + "stop\n");
    const auto written = Clock::now();
    ASSERT_TRUE(server.waitForBytes(7, std::chrono::seconds(5)));
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < until && (server.frames().empty() || !server.frames().back().isStop())) {
        std::this_thread::sleep_for(milliseconds(1));
    }
    const std::vector<DeviceServer::LineFrame> frames = server.frames();
    ASSERT_FALSE(frames.empty());
    ASSERT_TRUE(frames.back().isStop()) << c.what;
    std::string times;
    for (const auto& frame : frames) times += std::to_string(msBetween(written, frame.at)) + " ";
    // A little: 30 ms, for reading the lines and a late wake on a loaded
    // machine (a run on CI's two cores took 51 ms once; the fault this
    // guards against took seconds). Under an address sanitizer reading 200
    // lines takes some 30 ms more.
    const long long slack = kUnderAddressSanitizer ? 40 : 0;
    EXPECT_LE(msBetween(written, frames.back().at), 2 * frameTime(server).count() + 30 + slack)
        << c.what << ": " << times;
    host.closeInput();
    EXPECT_EQ(host.finish(), 0) << c.what << ": " << host.err();

    // The listing is what reached the line, and the summary adds up.
    EXPECT_EQ(lines(host.out()).size(), server.frames().size()) << c.what;
    const long sent = summaryCount(host.err(), " frames sent");
    const long replaced = summaryCount(host.err(), " replaced while waiting");
    EXPECT_EQ(sent, static_cast<long>(server.frames().size())) << host.err();
    EXPECT_EQ(sent + replaced, c.count + 1) << host.err();
    EXPECT_NE(host.err().find("; camera 1 stopped"), std::string::npos) << host.err();
}

const StreamCase kStreams[] = {
    {"200 moves at once, then a stop", "socket", 0, 200},
    {"200 moves at once through RFC 2217, then a stop", "rfc2217", 0, 200},
    {"moves at 200 Hz for a second, then a stop", "socket", 5, 200},
    {"moves at 100 Hz for a second, then a stop", "socket", 10, 100},
};

INSTANTIATE_TEST_SUITE_P(Table, HostStream, ::testing::ValuesIn(kStreams));

// An endless stream of moves as fast as a program writes them: the host
// keeps reading, replacing what waits, with its memory bounded.
TEST(HostStreamMemory, AnEndlessStreamOfMovesKeepsMemoryBounded) {
    DeviceServer server;
    PipedHost host({"--port", server.port(), "--quiet"});
    ASSERT_TRUE(host.waitForError("zelvo-host: sending to "));
    std::string chunk;
    for (int i = 0; i < 1000; ++i) chunk += "move " + std::to_string(100 + i) + " 0 0\n";
    const auto until = Clock::now() + std::chrono::seconds(15);
    bool kept = true;
    for (int i = 0; i < 200 && kept; ++i) {  // 200,000 moves, some 3 MB
        kept = host.writeWithin(chunk, std::chrono::duration_cast<milliseconds>(until - Clock::now()));
    }
    EXPECT_TRUE(kept) << "the host stopped reading: the moves queued up behind the line";
    const long peak = host.peakKiB();
    EXPECT_GT(peak, 0);
    // An address sanitizer keeps what is freed for a while: no bound there.
    if (!kUnderAddressSanitizer) {
        EXPECT_LT(peak, 48 * 1024) << "KiB";
    }
    host.write("stop\n");
    host.closeInput();
    EXPECT_EQ(host.finish(), 0) << host.err();
    ASSERT_FALSE(server.frames().empty());
    EXPECT_TRUE(server.frames().back().isStop());
}

// The line lost while the camera moves, then a signal while the host waits
// for a reader of its standard output that does not read: the signal cannot
// hide the camera left moving (exit 3, naming it and why), and the host
// ends within the documented time of the signal.
TEST(HostSignal, ASignalAfterTheLineWasLostStillExitsThree) {
    DeviceServer server;
    int in[2];
    int out[2];
    int err[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
    // A reader that takes nothing: the pipe is full before the host starts.
    ::fcntl(out[1], F_SETFL, O_NONBLOCK);
    const std::string filler(4096, 'x');
    while (::write(out[1], filler.data(), filler.size()) > 0) {
    }
    ::fcntl(out[1], F_SETFL, 0);
    const pid_t pid = spawn(kHost, {"--port", server.port()}, in[0], out[1], err[1]);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    const std::string move = "move 3000 0 0\n";
    ASSERT_EQ(::write(in[1], move.data(), move.size()), static_cast<ssize_t>(move.size()));
    ASSERT_TRUE(server.waitForBytes(7, std::chrono::seconds(5)));
    server.reset();
    std::string message;
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (message.find("the line failed") == std::string::npos && Clock::now() < until) {
        readAvailable(err[0], message, 20);
    }
    ASSERT_NE(message.find("the line failed"), std::string::npos) << message;
    const auto signalled = Clock::now();
    ::kill(pid, SIGINT);
    const int status = waitForExit(pid, std::chrono::seconds(10));
    const long long took = msBetween(signalled, Clock::now());
    while (readAvailable(err[0], message, 100) > 0) {
    }
    ::close(err[0]);
    ::close(out[0]);
    ::close(in[1]);
    EXPECT_EQ(status, 3) << message;
    EXPECT_LT(took, 2000) << "the longest time from a signal to the exit, as documented";
    EXPECT_NE(message.find("zelvo-host: camera 1: may be moving: "), std::string::npos) << message;
    EXPECT_NE(message.find("; camera 1 may be moving"), std::string::npos) << message;
}

// The same signal with the stop taken: the signal's own status.
TEST(HostSignal, ASignalWithTheStopTakenEndsAsTheSignal) {
    DeviceServer server;
    PipedHost host({"--port", server.port()});
    ASSERT_TRUE(server.waitForConnections(1, std::chrono::seconds(5)));
    host.write("move 3000 0 0\nwait 20000\n");
    ASSERT_TRUE(server.waitForBytes(7, std::chrono::seconds(5)));
    host.signal(SIGTERM);
    EXPECT_EQ(host.finish(), 128 + SIGTERM) << host.err();
    EXPECT_TRUE(server.frames().back().isStop());
    EXPECT_NE(host.err().find("; camera 1 stopped"), std::string::npos) << host.err();
}

}  // namespace
}  // namespace zelvo::test

namespace zelvo::test {
namespace {

// Without a port the listing is the whole output: a reader that falls
// behind is waited for, and every frame is listed.
TEST(HostListing, WithoutAPortASlowReaderGetsEveryLine) {
    const TestDirectory directory;
    std::string script;
    for (int i = 0; i < 50000; ++i) script += "preset set " + std::to_string(1 + i % 255) + "\n";
    const std::string path = directory.write("presets.txt", script);
    int out[2];
    int err[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
    const pid_t pid = spawn(kHost, {"--script", path}, -1, out[1], err[1]);
    ::close(out[1]);
    ::close(err[1]);
    std::this_thread::sleep_for(milliseconds(700));  // some 2.7 MB wait for the reader
    std::string listing;
    while (readAvailable(out[0], listing, 10000) > 0) {
    }
    std::string message;
    while (readAvailable(err[0], message, 10000) > 0) {
    }
    ::close(out[0]);
    ::close(err[0]);
    EXPECT_EQ(waitForExit(pid), 0) << message;
    EXPECT_EQ(lines(listing).size(), 50000U);
    EXPECT_EQ(message.find("dropped"), std::string::npos) << message;
}

}  // namespace
}  // namespace zelvo::test

namespace zelvo::test {
namespace {

// A device server restarted, or gone, while the camera moves: the host
// tries the port again for --reconnect seconds, sends the stop once it is
// back, and ends with exit 3 saying whether the stop went out.
TEST(HostReconnect, TheStopGoesOutWhenTheLineComesBack) {
    DeviceServer server;
    PipedHost host({"--port", server.port()});
    ASSERT_TRUE(host.waitForError("zelvo-host: sending to "));
    host.write("move 3000 0 0\nwait 20000\n");
    ASSERT_TRUE(server.waitForBytes(7, std::chrono::seconds(5)));
    server.restart(milliseconds(600));
    EXPECT_EQ(host.finish(), 3) << host.err();
    ASSERT_FALSE(server.frames().empty());
    EXPECT_TRUE(server.frames().back().isStop()) << "no stop after the reconnect";
    EXPECT_EQ(server.connections(), 2);
    EXPECT_NE(host.err().find(": trying it again for 10 s to stop camera 1"), std::string::npos)
        << host.err();
    EXPECT_NE(host.err().find(": back: the stops went out"), std::string::npos) << host.err();
    EXPECT_NE(host.err().find("; camera 1 stopped"), std::string::npos) << host.err();
}

// A device server whose port another client holds takes each connection
// and closes it with its words: each such connection is a failed try, the
// tries back off (200 ms doubling), and the stop goes out once the port is
// free, within --reconnect's time.
TEST(HostReconnect, AConnectionClosedAtOnceIsAFailedTryAndTheStopWaitsForThePortFree) {
    DeviceServer server;
    PipedHost host({"--port", server.port(), "--reconnect", "10"});
    ASSERT_TRUE(host.waitForError("zelvo-host: sending to "));
    host.write("move 3000 0 0\nwait 20000\n");
    ASSERT_TRUE(server.waitForBytes(7, std::chrono::seconds(5)));
    server.busy("Port already in use");
    server.reset();
    ASSERT_TRUE(host.waitForError("trying it again for 10 s"));
    std::this_thread::sleep_for(milliseconds(2000));
    const std::size_t framesWhileBusy = server.frames().size();
    server.carry();
    const auto freed = Clock::now();
    EXPECT_EQ(host.finish(), 3) << host.err();
    // Turned away 0, 0.2, 0.6 and 1.4 s after the loss; at a fixed 200 ms, ten times.
    std::size_t turnedAway = 0;
    for (std::size_t at = 0;
         (at = host.err().find("saying \"Port already in use\"", at)) != std::string::npos; ++at)
        ++turnedAway;
    EXPECT_GE(turnedAway, 3U) << host.err();
    EXPECT_LE(turnedAway, 6U) << host.err();
    const std::vector<DeviceServer::LineFrame> frames = server.frames();
    ASSERT_GT(frames.size(), framesWhileBusy) << "no stop once the port was free: " << host.err();
    EXPECT_TRUE(frames.back().isStop());
    EXPECT_GT(frames.back().at, freed);
    EXPECT_NE(host.err().find(": back: the stops went out"), std::string::npos) << host.err();
    EXPECT_EQ(host.err().find("back, but"), std::string::npos) << host.err();
    EXPECT_NE(host.err().find("; camera 1 stopped"), std::string::npos) << host.err();
}

// A port that never holds: the tries end at --reconnect's time, saying so,
// and the camera may be moving.
TEST(HostReconnect, APortThatNeverHoldsRunsOutAndTheCameraMayBeMoving) {
    DeviceServer server;
    PipedHost host({"--port", server.port(), "--reconnect", "2"});
    ASSERT_TRUE(host.waitForError("zelvo-host: sending to "));
    host.write("move 3000 0 0\nwait 20000\n");
    ASSERT_TRUE(server.waitForBytes(7, std::chrono::seconds(5)));
    server.busy("Port already in use");
    server.reset();
    const auto lost = Clock::now();
    EXPECT_EQ(host.finish(), 3) << host.err();
    EXPECT_GE(msBetween(lost, Clock::now()), 1900);
    EXPECT_LT(msBetween(lost, Clock::now()), 4000);
    EXPECT_NE(host.err().find("did not come back within 2 s (it closed within 1 s of opening)"),
              std::string::npos)
        << host.err();
    EXPECT_EQ(host.err().find(": back"), std::string::npos) << host.err();
    EXPECT_NE(host.err().find("zelvo-host: camera 1: may be moving: "), std::string::npos) << host.err();
}

// Ctrl-Z while the lost line is tried again: the camera cannot be stopped,
// and the host says so before it suspends; continued, it tries on, and
// Ctrl-C ends the tries at once.
TEST(HostReconnect, SuspendedWithTheLineDownItNamesTheCamerasThatMayBeMoving) {
    DeviceServer server;
    PipedHost host({"--port", server.port()});
    ASSERT_TRUE(host.waitForError("zelvo-host: sending to "));
    host.write("move 3000 0 0\nwait 20000\n");
    ASSERT_TRUE(server.waitForBytes(7, std::chrono::seconds(5)));
    server.refuse();
    server.reset();
    ASSERT_TRUE(host.waitForError("trying it again"));
    std::this_thread::sleep_for(milliseconds(300));
    host.signal(SIGTSTP);
    EXPECT_TRUE(host.waitForError("zelvo-host: suspended with the line down: camera 1 may be moving"));
    host.signal(SIGCONT);
    std::this_thread::sleep_for(milliseconds(300));
    const auto signalled = Clock::now();
    host.signal(SIGINT);
    EXPECT_EQ(host.finish(), 3) << host.err();
    EXPECT_LT(msBetween(signalled, Clock::now()), 1000);
    EXPECT_NE(host.err().find("zelvo-host: camera 1: may be moving: "), std::string::npos) << host.err();
}

TEST(HostReconnect, NoneWithZeroAndCtrlCEndsTheTries) {
    {
        DeviceServer server;
        PipedHost host({"--port", server.port(), "--reconnect", "0"});
        ASSERT_TRUE(host.waitForError("zelvo-host: sending to "));
        host.write("move 3000 0 0\nwait 20000\n");
        ASSERT_TRUE(server.waitForBytes(7, std::chrono::seconds(5)));
        server.restart(milliseconds(300));
        EXPECT_EQ(host.finish(), 3) << host.err();
        EXPECT_EQ(host.err().find("trying it again"), std::string::npos) << host.err();
        EXPECT_NE(host.err().find("zelvo-host: camera 1: may be moving: "), std::string::npos) << host.err();
    }
    DeviceServer server;
    PipedHost host({"--port", server.port()});
    ASSERT_TRUE(host.waitForError("zelvo-host: sending to "));
    host.write("move 3000 0 0\nwait 20000\n");
    ASSERT_TRUE(server.waitForBytes(7, std::chrono::seconds(5)));
    server.refuse();
    server.reset();
    ASSERT_TRUE(host.waitForError("trying it again"));
    std::this_thread::sleep_for(milliseconds(300));
    const auto signalled = Clock::now();
    host.signal(SIGINT);
    EXPECT_EQ(host.finish(), 3) << host.err();
    EXPECT_LT(msBetween(signalled, Clock::now()), 1000);
    EXPECT_NE(host.err().find("zelvo-host: camera 1: may be moving: "), std::string::npos) << host.err();
}

}  // namespace
}  // namespace zelvo::test
