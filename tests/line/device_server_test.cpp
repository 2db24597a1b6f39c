// The bench host through the tests' device server (device_server.hpp),
// judged by the bytes on its camera line and their times.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "device_server.hpp"

namespace zelvo::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const std::string kHost = ZELVO_HOST_PATH;
const std::string kCamsim = ZELVO_CAMSIM_PATH;

using LineFrame = DeviceServer::LineFrame;

bool pans(const LineFrame& frame) { return frame.bytes.size() == 7 && (frame.bytes[3] & 0x06) != 0; }

milliseconds frameTime(const DeviceServer& server) {
    return std::chrono::ceil<milliseconds>(server.byteTime() * 7);
}

// A server in one of the ways a session meets it.
enum class Mode { Carry, Busy, Stall };
std::unique_ptr<DeviceServer> serverFor(Mode mode, int baud = 4800, bool telnet = false) {
    DeviceServer::Options options;
    options.baud = baud;
    options.telnet = telnet;
    auto server = std::make_unique<DeviceServer>(options);
    if (mode == Mode::Busy) server->busy("Port already in use\r\n");
    if (mode == Mode::Stall) server->stall();
    return server;
}

std::vector<std::string> manyMoves(int count) {
    std::vector<std::string> moves;
    for (int i = 0; i < count; ++i) moves.push_back("move " + std::to_string(100 + i) + " 0 0");
    return moves;
}

long long msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<milliseconds>(to - from).count();
}

// A server that will not carry the session: the session fails with the
// server's own words where it gave any, naming the port, whatever was sent.
TEST(DeviceServerFailures, TheSessionFailsWhenTheFramesDoNotReachTheLine) {
    struct Case {
        const char* what;
        Mode mode;
        std::vector<std::string> commands;
        const char* says;
    };
    const Case cases[] = {
        {"busy, a recall", Mode::Busy, {"preset goto 5"}, "Port already in use"},
        {"busy, a stop", Mode::Busy, {"stop"}, "Port already in use"},
        {"stalled", Mode::Stall, {"move 2000 0 0 for 300"}, "did not answer the end"},
    };
    for (const Case& c : cases) {
        const auto owned = serverFor(c.mode);
        DeviceServer& server = *owned;
        const auto start = Clock::now();
        const ChildResult host = runTool(kHost, [&] {
            // A busy server's connections close at once: each is a failed
            // try, for all of --reconnect's time.
            std::vector<std::string> arguments{"--port", server.port(), "--reconnect", "1"};
            arguments.insert(arguments.end(), c.commands.begin(), c.commands.end());
            return arguments;
        }());
        EXPECT_EQ(host.exitStatus, 3) << c.what << ": " << host.err;
        EXPECT_NE(host.err.find("the line " + server.port() + " is lost: "), std::string::npos)
            << c.what << ": " << host.err;
        EXPECT_NE(host.err.find(c.says), std::string::npos) << c.what << ": " << host.err;
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(5)) << c.what;
    }
}

// A script of motions faster than the line: the host reads ahead, the moves
// the drive replaces never go out, and the timed drive lasts its time on
// the line and not just in the host.
TEST(DeviceServerPace, ATimedDriveAfterManyMovesLastsItsTimeOnTheLine) {
    DeviceServer server;
    std::vector<std::string> arguments{"--port", server.port()};
    const std::vector<std::string> moves = manyMoves(100);
    arguments.insert(arguments.end(), moves.begin(), moves.end());
    arguments.push_back("move 2000 0 0 for 1000");
    const ChildResult host = runTool(kHost, arguments);
    ASSERT_EQ(host.exitStatus, 0) << host.err;
    const std::vector<LineFrame> frames = server.frames();
    ASSERT_GE(frames.size(), 2U);
    // The drive's frame is the last motion before the stop at the end.
    const LineFrame& stop = frames.back();
    const LineFrame& drive = frames[frames.size() - 2];
    EXPECT_TRUE(stop.isStop());
    EXPECT_TRUE(pans(drive));
    const long long lasted = msBetween(drive.at, stop.at);
    EXPECT_GT(lasted, 1000 - frameTime(server).count() - 5);
    // A loaded machine wakes the host a little late; the backlog the drive
    // must not wait behind is a hundred frames, far beyond this margin.
    EXPECT_LT(lasted, 1000 + frameTime(server).count() + 30);
    EXPECT_LE(frames.size(), 4U) << "the moves waiting for the line were replaced";
    EXPECT_NE(host.err.find(" replaced while waiting"), std::string::npos) << host.err;
}

// Ctrl-C while motions stream in from a pipe: the stop is on the line
// within two frame times (and a little), and the session ends as the signal
// says, not as a failed line, on raw TCP and through RFC 2217 alike.
TEST(DeviceServerPace, TheStopOfCtrlCIsOnTheLineWithinTwoFrames) {
    for (const char* scheme : {"socket", "rfc2217"}) {
        const auto owned = serverFor(Mode::Carry, 4800, std::string(scheme) == "rfc2217");
        DeviceServer& server = *owned;
        std::string input;
        for (const std::string& move : manyMoves(150)) input += move + "\n";
        ChildProcess host(kHost, {"--port", server.port(scheme)}, input, true);
        const auto until = Clock::now() + std::chrono::seconds(10);
        while (server.lineBytes().size() < 2 * 7 && Clock::now() < until) {
            std::this_thread::sleep_for(milliseconds(1));
        }
        ASSERT_GE(server.lineBytes().size(), 2U * 7) << scheme;
        const auto signalled = Clock::now();
        host.signal(SIGINT);
        const ChildResult result = host.finish(std::chrono::seconds(10));
        EXPECT_EQ(result.exitStatus, 128 + SIGINT) << scheme << ": " << result.err;
        EXPECT_EQ(result.err.find("lost"), std::string::npos) << scheme << ": " << result.err;
        std::this_thread::sleep_for(milliseconds(100));
        const std::vector<LineFrame> frames = server.frames();
        ASSERT_FALSE(frames.empty()) << scheme;
        EXPECT_TRUE(frames.back().isStop()) << scheme;
        EXPECT_LE(msBetween(signalled, frames.back().at), 2 * frameTime(server).count() + 20) << scheme;
        EXPECT_LT(frames.size(), 60U) << scheme << ": the motions went on after the signal";
    }
}

// At 1200 baud a frame takes 58 ms: the session ends only once the server
// has had the time to put the last ones on its line, the stop included.
TEST(DeviceServerPace, TheLastFramesOfASlowLineAreOnItBeforeTheSessionEnds) {
    const auto owned = serverFor(Mode::Carry, 1200);
    DeviceServer& server = *owned;
    std::vector<std::string> arguments{"--port", server.port(), "--line", "1200,8N1"};
    // Presets, which nothing replaces while they wait, then a move that the
    // end's stop cannot replace across its wait.
    for (int preset = 1; preset <= 11; ++preset) arguments.push_back("preset set " + std::to_string(preset));
    arguments.insert(arguments.end(), {"move 100 0 0", "wait 1"});
    const ChildResult host = runTool(kHost, arguments);
    ASSERT_EQ(host.exitStatus, 0) << host.err;
    const std::vector<LineFrame> frames = server.frames();
    ASSERT_EQ(frames.size(), 13U);
    EXPECT_TRUE(frames.back().isStop());
}

// Both tools' help lists every port the line layer takes, from its table.
TEST(PortsHelp, BothToolsListEveryKindOfPort) {
    for (const std::string& tool : {kHost, kCamsim}) {
        const ChildResult help = runTool(tool, {"--help"});
        EXPECT_EQ(help.exitStatus, 0) << tool;
        for (const char* form :
             {"/dev/ttyUSB0", "socket://HOST:PORT", "rfc2217://HOST:PORT", "socket-listen://HOST:PORT"}) {
            EXPECT_NE(help.out.find(form), std::string::npos) << tool << " --help lacks " << form;
        }
    }
}

}  // namespace
}  // namespace zelvo::test
