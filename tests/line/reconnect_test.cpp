// A lost port opened again: a USB adapter pulled and put back (a
// pseudo-terminal behind a symlink that is pointed at a new one), a device
// server restarted, killed or turning clients away; the settings set again,
// the stop on the line once it is back, every wait bounded and ended by a
// stop request. The simulator retries its port the same way.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "device_server.hpp"
#include "line.hpp"
#include "pseudo_terminal.hpp"
#include "stop_request.hpp"

namespace zelvo::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const std::string kCamsim = ZELVO_CAMSIM_PATH;
const std::vector<std::uint8_t> kMove{0xFF, 0x01, 0x00, 0x04, 0x20, 0x00, 0x25};
const std::vector<std::uint8_t> kStop{0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01};
const line::LineSettings kSettings{9600, 8, 'N', 1};

long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

// A port name that stays while what it names changes, as /dev/ttyUSB0 does
// when an adapter is pulled and put back.
class PortLink {
public:
    explicit PortLink(const std::string& device)
        : path_("/tmp/zelvo-reconnect-" + std::to_string(::getpid()) + "-" + std::to_string(++counter_)) {
        pointAt(device);
    }
    ~PortLink() { ::unlink(path_.c_str()); }
    PortLink(const PortLink&) = delete;
    PortLink& operator=(const PortLink&) = delete;

    void pointAt(const std::string& device) {
        const std::string next = path_ + ".next";
        ::unlink(next.c_str());
        ASSERT_EQ(::symlink(device.c_str(), next.c_str()), 0);
        ASSERT_EQ(std::rename(next.c_str(), path_.c_str()), 0);
    }
    void remove() { ::unlink(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    static inline int counter_ = 0;
    std::string path_;
};

// Reads until the line reports it is lost, as a session's reads do.
line::Line::ReadStatus readUntilLost(line::Line& line, milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    std::uint8_t buffer[64];
    while (Clock::now() < until) {
        const line::Line::ReadResult result = line.read(buffer, sizeof buffer, 50);
        if (result.status == line::Line::ReadStatus::Closed ||
            result.status == line::Line::ReadStatus::Failed) {
            return result.status;
        }
    }
    return line::Line::ReadStatus::Timeout;
}

class Reconnect : public ::testing::Test {
protected:
    void TearDown() override { tools::clearStopRequest(); }
};

TEST_F(Reconnect, APulledAdapterPutBackIsOpenedAgainWithItsSettingsAndTakesTheStop) {
    auto first = std::make_unique<PseudoTerminal>();
    PortLink link(first->device);
    line::OpenedLine opened = line::openLine(link.path(), kSettings);
    ASSERT_TRUE(opened.line) << opened.error;
    ASSERT_EQ(opened.line->write(kMove.data(), kMove.size()), line::Line::Taken::ByLine);

    first->hangUp();
    link.remove();
    EXPECT_EQ(readUntilLost(*opened.line, milliseconds(3000)), line::Line::ReadStatus::Closed);
    EXPECT_EQ(opened.line->error(), line::lostLine(link.path(), "it hung up"));
    opened.line.reset();

    // The adapter comes back 400 ms later, under the same name.
    PseudoTerminal second;
    std::thread plugIn([&] {
        std::this_thread::sleep_for(milliseconds(400));
        link.pointAt(second.device);
    });
    std::vector<std::string> tries;
    line::ReopenPlan plan;
    plan.limitMs = 5000;
    plan.failedTry = [&](const std::string& why) { tries.push_back(why); };
    const auto start = Clock::now();
    line::OpenedLine back = line::reopenLine(link.path(), kSettings, plan);
    plugIn.join();
    ASSERT_TRUE(back.line) << back.error;
    EXPECT_LT(msSince(start), 400 + line::kReopenPauseMs + 200);
    EXPECT_FALSE(tries.empty()) << "it was tried while the adapter was out";

    // Set again: the new port has the session's speed.
    termios tio{};
    ASSERT_EQ(::tcgetattr(second.slave, &tio), 0);
    EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B9600));
    EXPECT_EQ(back.line->write(kStop.data(), kStop.size()), line::Line::Taken::ByLine) << back.line->error();
    ASSERT_TRUE(second.waitForBytes(7, milliseconds(2000)));
    EXPECT_EQ(second.bytes(), kStop);
}

// Restarted (briefly down), killed (reset, then down) or gone for good: the
// port is tried again within a total time; once it is back the stop is on
// the camera line, on raw TCP and through RFC 2217 (whose settings are
// confirmed again) alike.
TEST_F(Reconnect, ADeviceServerThatRestartsIsConnectedAgainAndTheStopReachesItsLine) {
    for (const char* scheme : {"socket", "rfc2217"}) {
        ServedLine served(scheme);
        DeviceServer& server = served.server;
        line::OpenedLine& opened = served.opened;
        ASSERT_TRUE(opened.line) << scheme << ": " << opened.error;
        EXPECT_TRUE(opened.warnings.empty()) << scheme << ": " << opened.warnings.front();
        ASSERT_EQ(opened.line->write(kMove.data(), kMove.size()), line::Line::Taken::ByLine) << scheme;
        // A restart loses what the server has not yet put on its line; the
        // move is on it first, however slowly a loaded machine runs it.
        ASSERT_TRUE(server.waitForBytes(7, milliseconds(2000))) << scheme;

        server.restart(milliseconds(600));
        EXPECT_EQ(readUntilLost(*opened.line, milliseconds(3000)), line::Line::ReadStatus::Closed) << scheme;
        EXPECT_EQ(opened.line->error(), line::lostLine(server.port(scheme), "the other end closed it"))
            << scheme;
        EXPECT_EQ(opened.line->write(kStop.data(), kStop.size()), line::Line::Taken::Failed) << scheme;
        opened.line.reset();

        line::ReopenPlan plan;
        plan.limitMs = 5000;
        const auto start = Clock::now();
        line::OpenedLine back = line::reopenLine(server.port(scheme), {4800, 8, 'N', 1}, plan);
        ASSERT_TRUE(back.line) << scheme << ": " << back.error;
        // Tried 0, 0.2, 0.6 and 1.4 s after the loss (the back-off doubles):
        // a server back at 0.6 s may just miss the third try.
        EXPECT_LT(msSince(start), 1400 + 700) << scheme;
        EXPECT_TRUE(back.warnings.empty()) << scheme << ": " << back.warnings.front();
        EXPECT_EQ(back.line->write(kStop.data(), kStop.size()), line::Line::Taken::ByLine) << scheme;
        ASSERT_TRUE(server.waitForBytes(14, milliseconds(2000))) << scheme;
        const auto frames = server.frames();
        ASSERT_EQ(frames.size(), 2U) << scheme;
        EXPECT_FALSE(frames[0].isStop()) << scheme;
        EXPECT_TRUE(frames[1].isStop()) << scheme;
        EXPECT_EQ(server.connections(), 2) << scheme;
    }
}

// How reopening ends when the port does not come back: after its limit,
// naming the port and the last reason; within 100 ms of a stop request or
// of the caller's own end; and a limit below 0 tries until one of those.
TEST_F(Reconnect, RetryingEndsAtItsLimitOrWithin100MsOfAStop) {
    DeviceServer server;
    server.refuse();
    const std::string port = server.port();
    struct Case {
        const char* what;
        int limitMs;
        bool stopRequest;  // else the caller's flag ends it
        int endsAtMs;      // when it is asked to end; 0: not asked
    };
    const Case cases[] = {
        {"limit", 700, true, 0},
        {"stop request", 10000, true, 400},
        {"caller's end", -1, false, 400},
        {"stop request before it began", -1, true, -1},
    };
    for (const Case& c : cases) {
        std::atomic<bool> ended{false};
        if (c.endsAtMs < 0) tools::requestStop();
        std::thread ender([&] {
            if (c.endsAtMs <= 0) return;
            std::this_thread::sleep_for(milliseconds(c.endsAtMs));
            if (c.stopRequest) {
                tools::requestStop();
            } else {
                ended = true;
            }
        });
        line::ReopenPlan plan;
        plan.limitMs = c.limitMs;
        plan.ended = &ended;
        int tries = 0;
        plan.failedTry = [&](const std::string&) { ++tries; };
        const auto start = Clock::now();
        const line::OpenedLine result = line::reopenLine(port, {}, plan);
        const long long took = msSince(start);
        ender.join();
        tools::clearStopRequest();
        EXPECT_FALSE(result.line) << c.what;
        EXPECT_GE(tries, 2) << c.what;
        // Begun after the request, it still has its short time for a try.
        const int expected = c.endsAtMs == 0 ? c.limitMs : c.endsAtMs < 0 ? tools::kAfterStopMs : c.endsAtMs;
        EXPECT_GE(took, expected - 5) << c.what;
        EXPECT_LT(took, expected + 100) << c.what;
        if (c.endsAtMs == 0) {
            EXPECT_TRUE(result.lineFailed) << c.what;
            EXPECT_EQ(result.error.rfind(
                          line::lostLine(port, "it did not come back within 0.7 s (cannot connect"), 0),
                      0U)
                << c.what << ": " << result.error;
        } else {
            EXPECT_TRUE(result.stopped) << c.what;
            EXPECT_FALSE(result.lineFailed) << c.what;
        }
    }
}

// The simulator on a port that is pulled and put back: it says so, opens the
// same name again and goes on decoding, its cameras' state kept.
TEST_F(Reconnect, TheSimulatorRetriesItsPortTheSameWay) {
    auto first = std::make_unique<PseudoTerminal>();
    PortLink link(first->device);
    ChildProcess camera(kCamsim, {"--quiet", "--port", link.path(), "--reconnect", "5"});
    ASSERT_TRUE(camera.waitForOutput("listening", std::chrono::seconds(10))) << camera.outputSoFar();
    ASSERT_TRUE(first->send(std::string("\xFF\x01\x00\x09\x00\x01\x0B", 7)));
    ASSERT_TRUE(camera.waitForOutput("auxiliary 1 on", std::chrono::seconds(10))) << camera.outputSoFar();
    first->hangUp();
    link.remove();
    std::this_thread::sleep_for(milliseconds(500));
    PseudoTerminal second;
    link.pointAt(second.device);
    const std::string again = "listening on " + link.path();
    const auto start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(5)) {
        const std::string& out = camera.outputSoFar();
        if (out.find(again) != out.rfind(again)) break;
        camera.waitForOutput("\x01", milliseconds(20));  // reads what came meanwhile
    }
    ASSERT_TRUE(second.send(std::string("\xFF\x01\x00\x00\x00\x00\x01", 7)));
    ASSERT_TRUE(camera.waitForOutput("stop", std::chrono::seconds(10))) << camera.outputSoFar();
    camera.signal(SIGINT);
    const ChildResult result = camera.finish(std::chrono::seconds(10));
    EXPECT_EQ(result.exitStatus, 128 + SIGINT) << result.err;
    const std::vector<std::string> out = lines(result.out);
    ASSERT_GE(out.size(), 4U) << result.out;
    EXPECT_EQ(out[0], "camera at address 1 listening on " + link.path() + " (4800,8N1)");
    EXPECT_EQ(out[1], "FF 01 00 09 00 01 0B  auxiliary 1 on");
    EXPECT_EQ(out[2], "camera at address 1 listening on " + link.path() + " (4800,8N1)");
    EXPECT_EQ(out[3], "FF 01 00 00 00 00 01  stop");
    EXPECT_EQ(result.err, "zelvo-camsim: warning: " + line::lostLine(link.path(), "it hung up") +
                              "; trying it again for 5 s\n");
    // The camera kept its state across the loss.
    EXPECT_NE(result.out.find("auxiliary on: 1"), std::string::npos) << result.out;
}

}  // namespace
}  // namespace zelvo::test
