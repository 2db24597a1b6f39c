// The host as a process on a pseudo-terminal, judged by the bytes that
// reach the far end: however a session ends, no camera is left moving, and
// every stop reaches the camera that moves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "connection.hpp"
#include "host_test_support.hpp"
#include "pelco_decoder.hpp"

namespace zelvo::test {
namespace {

using Lines = std::vector<std::string>;

const std::string kPanRight43 = frameLine(1, 0x00, 0x02, 0x2B, 0x00);  // move 3000 0 0
const std::string kPanRight17 = frameLine(1, 0x00, 0x02, 0x11, 0x00);  // move 100 0 0

struct WireCase {
    const char* what;
    std::vector<std::string> arguments;  // after --port DEVICE
    Lines wire;
    int status = 0;
};

void PrintTo(const WireCase& c, std::ostream* out) { *out << c.what; }

const WireCase kWireCases[] = {
    {"a lone move is stopped at the end", {"move 100 0 0"}, {kPanRight17, stopLine(1)}},
    {"a move with for runs, waits and stops", {"move 100 0 0 for 50"}, {kPanRight17, stopLine(1)}},
    {"a lens drive with for sends its stop once",
     {"focus near for 20"},
     {frameLine(1, 0x01, 0x00, 0, 0), stopLine(1)}},
    {"a session ending after a lens drive sends its stop once",
     {"focus near", "iris open"},
     {frameLine(1, 0x01, 0x00, 0, 0), frameLine(1, 0x02, 0x00, 0, 0), stopLine(1)}},
    {"a timed drive sends its stop before the next command",
     {"move 100 0 0 for 30", "aux 1 press", "iris close for 20", "aux 2 press"},
     {kPanRight17, stopLine(1), frameLine(1, 0, 0x09, 0, 1), frameLine(1, 0x04, 0x00, 0, 0), stopLine(1),
      frameLine(1, 0, 0x09, 0, 2)}},
    {"a recall while moving: the stop first, then the recall, no stop after it",
     {"move 100 0 0", "wait 50", "preset goto 7"},
     {kPanRight17, stopLine(1), frameLine(1, 0, 0x07, 0, 7)}},
    {"the same recall by its number",
     {"move 100 0 0", "exec 102 7"},
     {kPanRight17, stopLine(1), frameLine(1, 0, 0x07, 0, 7)}},
    {"an operator's stop is always sent, moving or not",
     {"stop", "move 100 0 0", "preset goto 7", "stop"},
     {stopLine(1), kPanRight17, stopLine(1), frameLine(1, 0, 0x07, 0, 7), stopLine(1)}},
    {"after a corrected address, a plain address is taken up again",
     {"event address 300", "address 9", "camera 9", "move 100 0 0"},
     {frameLine(9, 0x00, 0x02, 0x11, 0x00), stopLine(9)}},
    {"readdressing a moving camera stops it at its old address first",
     {"--address", "1", "move 3000 0 0", "address 9"},
     {kPanRight43, stopLine(1)}},
    {"after readdressing, the final stop goes to the new address",
     {"move 3000 0 0", "address 9", "move 3000 0 0"},
     {kPanRight43, stopLine(1), frameLine(9, 0x00, 0x02, 0x2B, 0x00), stopLine(9)}},
    {"a refused request ends nothing early and skips no stop",
     {"move 100 0 0", "exec 102 0", "preset set 3"},
     {kPanRight17, frameLine(1, 0, 0x03, 0, 3), stopLine(1)},
     1},
    {"quit stops the camera and ends the session",
     {"move 100 0 0", "quit", "preset goto 1"},
     {kPanRight17, stopLine(1)}},
    {"each camera left moving is stopped at its own address",
     {"--address", "1,2,5", "move 100 0 0", "camera 5", "move 0 100 0", "camera 2", "preset goto 3"},
     {kPanRight17, frameLine(5, 0, 0x08, 0, 0x12), frameLine(2, 0, 0x07, 0, 3), stopLine(1), stopLine(5)}},
    {"an address not on the bus is refused before anything is sent",
     {"--address", "1,2", "move 100 0 0", "camera 3", "preset goto 1"},
     {},
     2},
    {"an address onto another camera's is refused before anything is sent",
     {"--address", "1,2", "move 100 0 0", "address 2", "camera 1"},
     {},
     2},
};

// The wire as the case lists it, each camera's frames in their order, but
// for motion a later motion or stop of the same camera may have replaced
// while it waited for the line (the host reads ahead, and how far ahead
// depends on the machine's load), and a stop may go ahead of another
// camera's frames.
bool sameForOneCamera(const Lines& wire, const Lines& expected);

bool sameWithReplacement(const Lines& wire, const Lines& expected) {
    const auto byCamera = [](const Lines& frames) {
        std::map<std::string, Lines> cameras;
        for (const std::string& frame : frames) cameras[frame.substr(3, 2)].push_back(frame);
        return cameras;
    };
    const auto wireCameras = byCamera(wire);
    const auto expectedCameras = byCamera(expected);
    for (const auto& [address, frames] : wireCameras) {
        if (!expectedCameras.contains(address)) return false;
    }
    for (const auto& [address, frames] : expectedCameras) {
        const auto found = wireCameras.find(address);
        if (!sameForOneCamera(found == wireCameras.end() ? Lines{} : found->second, frames)) return false;
    }
    return true;
}

bool sameForOneCamera(const Lines& wire, const Lines& expected) {
    // The frame's bytes from its listed hex: its address and what it does.
    const auto decoded = [](const std::string& frame) {
        tools::PelcoBytes bytes{};
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<std::uint8_t>(std::stoi(frame.substr(i * 3, 2), nullptr, 16));
        }
        return std::make_pair(bytes[1], tools::decodeCommand(bytes));
    };
    const auto isMotion = [](const tools::PelcoCommand& command) {
        return command.kind == tools::PelcoCommand::Kind::Motion;
    };
    std::size_t at = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (at < wire.size() && wire[at] == expected[i]) {
            ++at;
            continue;
        }
        // Left out: only a motion (not a stop) that its camera's next frame,
        // a motion or a stop, replaces.
        const auto [address, command] = decoded(expected[i]);
        if (!isMotion(command) || !command.moving()) return false;
        bool replaced = false;
        for (std::size_t j = i + 1; j < expected.size(); ++j) {
            const auto [nextAddress, next] = decoded(expected[j]);
            if (nextAddress != address) continue;
            replaced = isMotion(next);
            break;
        }
        if (!replaced) return false;
    }
    return at == wire.size();
}

class HostWire : public ::testing::TestWithParam<WireCase> {};

TEST_P(HostWire, EveryStopReachesTheCameraThatMoves) {
    const WireCase& c = GetParam();
    PseudoTerminal line;
    ASSERT_FALSE(line.device.empty());
    std::vector<std::string> arguments{"--port", line.device};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const ChildResult result = runTool(kHost, arguments);
    line.drain();
    EXPECT_EQ(result.exitStatus, c.status) << c.what << "\n" << result.err;
    EXPECT_TRUE(sameWithReplacement(line.frames(), c.wire)) << c.what << "\n"
                                                            << ::testing::PrintToString(line.frames()) << "\n"
                                                            << ::testing::PrintToString(c.wire);
    // What is printed is what went out (besides the driver's corrections).
    Lines printed;
    for (const std::string& each : lines(result.out)) {
        if (each.rfind("parameter ", 0) != 0) printed.push_back(each);
    }
    EXPECT_EQ(printed, line.frames()) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Table, HostWire, ::testing::ValuesIn(kWireCases));

struct EndingCase {
    const char* what;
    std::vector<std::string> arguments;  // after --port DEVICE
    Lines wire;
    std::size_t before = 1;  // frames out before the signal (SIGTERM)
};

void PrintTo(const EndingCase& c, std::ostream* out) { *out << c.what; }

// An ending signal during a long wait drops what waits behind it: each
// camera whose motion went out gets one stop, and only those.
const EndingCase kEndingCases[] = {
    {"a recall's stop and the end's stop are one",
     {"move 3000 0 0", "wait 30000", "preset goto 2", "move 100 0 0", "wait 200"},
     {kPanRight43, stopLine(1)}},
    {"a camera whose motion never went out gets no stop",
     {"--address", "1,2", "move 3000 0 0", "wait 30000", "camera 2", "move 100 0 0", "wait 200"},
     {kPanRight43, stopLine(1)}},
    {"a timed drive's stop and the end's are one",
     {"move 3000 0 0 for 30000", "move 100 0 0", "wait 200"},
     {kPanRight43, stopLine(1)}},
    {"each camera that moved gets its own stop",
     {"--address", "1,2", "move 3000 0 0", "camera 2", "move 0 100 0", "wait 30000", "preset goto 3",
      "move 100 0 0", "camera 1", "stop"},
     {kPanRight43, frameLine(2, 0, 0x08, 0, 0x12), stopLine(2), stopLine(1)},
     2},
};

class HostEnding : public ::testing::TestWithParam<EndingCase> {};

TEST_P(HostEnding, OneStopForEachCameraThatMayMove) {
    const EndingCase& c = GetParam();
    PseudoTerminal line;
    std::vector<std::string> arguments{"--port", line.device};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    ChildProcess host(kHost, arguments);
    ASSERT_TRUE(line.waitForBytes(7 * c.before)) << host.outputSoFar();
    // Into the long wait: everything after it has been read ahead.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    host.signal(SIGTERM);
    const ChildResult result = host.finish(std::chrono::seconds(10));
    line.drain();
    EXPECT_EQ(result.exitStatus, 128 + SIGTERM) << result.err;
    EXPECT_EQ(line.frames(), c.wire) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Table, HostEnding, ::testing::ValuesIn(kEndingCases));

TEST(HostOutput, AClosedPipeOnStandardOutputStopsTheCamera) {
    // As with "zelvo-host ... | head -1": the reader goes after one line.
    PseudoTerminal line;
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const pid_t pid =
        spawn(kHost, {"--port", line.device, "move 3000 0 0", "wait 300", "move 0 3000 0", "wait 30000"}, -1,
              out[1], -1);
    ::close(out[1]);
    std::string printed;
    while (printed.find('\n') == std::string::npos && readAvailable(out[0], printed, 10000) > 0) {
    }
    ::close(out[0]);
    const int status = waitForExit(pid, std::chrono::seconds(10));
    line.drain();
    EXPECT_EQ(status, 128 + SIGPIPE);
    // The frame goes out before it is printed, then the stop.
    EXPECT_EQ(line.frames(), (Lines{kPanRight43, frameLine(1, 0, 0x08, 0, 0x35), stopLine(1)}));
}

TEST(HostOutput, ASignalWhileStandardOutputIsStalledStopsTheCamera) {
    // Standard output on a pipe nobody reads: the session runs on and then
    // waits for the reader, until Ctrl-C.
    PseudoTerminal line;
    int out[2];
    int err[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
    std::vector<std::string> arguments{"--port", line.device, "move 3000 0 0"};
    arguments.insert(arguments.end(), 2000, "info");  // far more than a pipe holds
    arguments.emplace_back("stop");
    const pid_t pid = spawn(kHost, arguments, -1, out[1], err[1]);
    ::close(out[1]);
    ::close(err[1]);
    ASSERT_TRUE(line.waitForBytes(7));
    ::usleep(300 * 1000);
    ::kill(pid, SIGINT);
    std::string message;
    while (readAvailable(err[0], message, 10000) > 0) {
    }
    const int status = waitForExit(pid, std::chrono::seconds(10));
    ::close(out[0]);
    ::close(err[0]);
    line.drain();
    EXPECT_EQ(status, 128 + SIGINT);
    EXPECT_EQ(line.frames(), (Lines{kPanRight43, stopLine(1)}));
    EXPECT_EQ(message.find("cannot write"), std::string::npos) << message;
}

TEST(HostOutput, AFullStandardOutputStopsTheCameraAndEndsTheSession) {
    PseudoTerminal line;
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    int err[2];
    ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = spawn(kHost, {"--port", line.device, "move 3000 0 0", "wait 20000", "preset goto 1"},
                            -1, full, err[1]);
    ::close(full);
    ::close(err[1]);
    std::string message;
    while (readAvailable(err[0], message, 10000) > 0) {
    }
    ::close(err[0]);
    const int status = waitForExit(pid, std::chrono::seconds(10));
    line.drain();
    EXPECT_EQ(status, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << "the wait still ran";
    EXPECT_NE(message.find("zelvo-host: standard output: cannot write: No space left on device"),
              std::string::npos)
        << message;
    EXPECT_EQ(line.frames(), (Lines{kPanRight43, stopLine(1)}));
}

// The writer thread may find the file full only after the session ended:
// the exit status still says so.
TEST(HostOutput, AFullStandardOutputAtTheLastLineIsNoSuccess) {
    PseudoTerminal line;
    for (int run = 0; run < 5; ++run) {
        const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(full, 0);
        const pid_t pid = spawn(kHost, {"--port", line.device, "move 100 0 0"}, -1, full, -1);
        ::close(full);
        EXPECT_EQ(waitForExit(pid, std::chrono::seconds(10)), 1) << "run " << run;
    }
}

struct ClosedStreamCase {
    const char* what;
    int closed;                          // the standard stream left closed
    std::vector<std::string> arguments;  // after --port DEVICE
    Lines wire;
    int status;
};

void PrintTo(const ClosedStreamCase& c, std::ostream* out) { *out << c.what; }

// A closed stream's number must not go to the port: the printed lines would
// reach the cameras, or the commands come from the line.
const ClosedStreamCase kClosedStreamCases[] = {
    {"closed standard output fails as output, not on the line",
     STDOUT_FILENO,
     {"move 3000 0 0", "wait 100"},
     {kPanRight43, stopLine(1)},
     1},
    {"closed standard error keeps its messages off the line",
     STDERR_FILENO,
     {"move 100 0 0"},
     {kPanRight17, stopLine(1)},
     0},
    // Not a prompt, nor commands read from the line (which sends none here).
    {"closed standard input is an empty one", STDIN_FILENO, {}, {}, 0},
};

class HostClosedStream : public ::testing::TestWithParam<ClosedStreamCase> {};

TEST_P(HostClosedStream, OnlyFramesReachTheLine) {
    const ClosedStreamCase& c = GetParam();
    PseudoTerminal line;
    std::vector<std::string> arguments{"--port", line.device};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    int streams[] = {-1, -1, -1};
    streams[c.closed] = kClosedStream;
    const pid_t pid = spawn(kHost, arguments, streams[0], streams[1], streams[2]);
    const int status = waitForExit(pid, std::chrono::seconds(5));
    line.drain();
    EXPECT_EQ(status, c.status) << c.what;
    EXPECT_EQ(line.received.size(), c.wire.size() * 7) << c.what << ": " << line.received;
    EXPECT_EQ(line.frames(), c.wire) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Table, HostClosedStream, ::testing::ValuesIn(kClosedStreamCases));

// At its end a session over TCP waits until the device server has put the
// last frames on its line; a signal then is still the way the host ended.
TEST(HostLine, ASignalWhileTheDeviceServerTakesTheLastFramesIsTheExitStatus) {
    std::string error;
    const line::net::Socket listener = line::net::listenOn({"127.0.0.1", "0"}, error);
    ASSERT_TRUE(listener.valid()) << error;
    ChildProcess host(kHost, {"--port", "socket://" + line::net::localAddress(listener), "move 3000 0 0"});
    ASSERT_EQ(line::net::waitReadable(listener, 10000), line::net::Wait::Ready);
    std::optional<line::net::Connection> server;
    server.emplace(line::net::acceptConnection(listener, error), "the test's device server");
    std::string received;
    std::uint8_t buffer[64];
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (received.size() < 14 && std::chrono::steady_clock::now() < until) {
        const line::Line::ReadResult read = server->receive(buffer, sizeof buffer, 50);
        if (read.status == line::Line::ReadStatus::Data) {
            received.append(reinterpret_cast<const char*>(buffer), read.count);
        }
    }
    // Both frames are out; the host waits for the server to answer the
    // end, which it does once the host has said it is done.
    host.signal(SIGTERM);
    const auto closing = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < closing &&
           server->receive(buffer, sizeof buffer, 50).status != line::Line::ReadStatus::Closed) {
    }
    server.reset();
    const ChildResult result = host.finish(std::chrono::seconds(10));
    EXPECT_EQ(result.exitStatus, 128 + SIGTERM) << result.err;
    EXPECT_EQ(received, std::string("\xFF\x01\x00\x02\x2B\x00\x2E\xFF\x01\x00\x00\x00\x00\x01", 14));
    EXPECT_NE(result.err.find("camera 1 stopped"), std::string::npos) << result.err;
}

// A device server whose system takes the bytes while its program reads
// none: only the end of the session can tell, and a signal that cuts that
// wait short leaves the frames not known to have reached the line.
TEST(HostLine, ASignalBeforeAStalledDeviceServerAnsweredTheEndIsNoCleanStop) {
    for (const int signal : {0, SIGINT}) {
        std::string error;
        const line::net::Socket listener = line::net::listenOn({"127.0.0.1", "0"}, error);
        ASSERT_TRUE(listener.valid()) << error;
        ChildProcess host(kHost, {"--port", "socket://" + line::net::localAddress(listener), "move 2000 0 0",
                                  "wait 300", "stop"});
        ASSERT_EQ(line::net::waitReadable(listener, 10000), line::net::Wait::Ready);
        const line::net::Socket server = line::net::acceptConnection(listener, error);
        ASSERT_TRUE(server.valid()) << error;
        if (signal != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            host.signal(signal);
        }
        const ChildResult result = host.finish(std::chrono::seconds(10));
        EXPECT_EQ(result.exitStatus, 3) << signal << ": " << result.err;
        EXPECT_NE(result.err.find("did not answer the end of the session"), std::string::npos) << result.err;
        EXPECT_NE(
            result.err.find("zelvo-host: camera 1: may be moving: its last frames are not known to have "
                            "reached the line"),
            std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find("; camera 1 may be moving"), std::string::npos) << result.err;
    }
}

// The device server read the frame and closed before the frame's time on
// its serial line had passed: the frame may have reached the camera, so
// the host neither lists it as sent nor as not sent.
TEST(HostLine, AFrameTheDeviceServerHadWhenItClosedIsNotKnown) {
    // At 1200 baud the frame takes 64 ms on the server's line; the server
    // closes once it has the frame, well inside that time on a machine that
    // lets it (else the host rightly counts the frame taken: tried again).
    constexpr auto kInside = std::chrono::milliseconds(40);
    for (int attempt = 1;; ++attempt) {
        std::string error;
        const line::net::Socket listener = line::net::listenOn({"127.0.0.1", "0"}, error);
        ASSERT_TRUE(listener.valid()) << error;
        ChildProcess host(kHost, {"--port", "socket://" + line::net::localAddress(listener), "--line",
                                  "1200,8N2", "--reconnect", "0", "move 3000 0 0", "wait 20000"});
        ASSERT_EQ(line::net::waitReadable(listener, 10000), line::net::Wait::Ready);
        std::string received;
        std::chrono::steady_clock::duration held{};
        {
            const line::net::Socket server = line::net::acceptConnection(listener, error);
            ASSERT_TRUE(server.valid()) << error;
            char buffer[16];
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            std::chrono::steady_clock::time_point first{};
            while (received.size() < 7 && std::chrono::steady_clock::now() < until) {
                if (line::net::waitReadable(server, 50) != line::net::Wait::Ready) continue;
                const ssize_t got = ::recv(server.handle(), buffer, sizeof buffer, 0);
                if (got <= 0) break;
                if (received.empty()) first = std::chrono::steady_clock::now();
                received.append(buffer, static_cast<std::size_t>(got));
            }
            held = std::chrono::steady_clock::now() - first;
        }
        const ChildResult result = host.finish(std::chrono::seconds(10));
        ASSERT_EQ(received, std::string("\xFF\x01\x00\x02\x2B\x00\x2E", 7));
        if (held > kInside && attempt < 3) continue;
        EXPECT_EQ(result.exitStatus, 3) << result.err;
        const Lines out = lines(result.out);
        // The stop after it was not sent: listed once, and counted apart.
        ASSERT_EQ(out.size(), 2U) << result.out;
        EXPECT_EQ(out[0],
                  kPanRight43 +
                      "  (handed to the device server, then the line failed: not known to have reached "
                      "its serial line)");
        EXPECT_EQ(out[1], stopLine(1) + "  (not sent: the line is lost)");
        EXPECT_NE(
            result.err.find("0 frames sent, 0 replaced while waiting, 0 refused by the driver, 1 not taken "
                            "by the line, 1 not known to have reached it; camera 1 may be moving"),
            std::string::npos)
            << result.err;
        return;
    }
}

TEST(HostLine, AHangUpEndsTheSessionWithItsOwnStatus) {
    PseudoTerminal line;
    ChildProcess host(
        kHost, {"--port", line.device, "--reconnect", "0", "move 3000 0 0", "wait 20000", "preset goto 1"});
    ASSERT_TRUE(line.waitForBytes(7)) << host.outputSoFar();
    // The hang-up comes during the wait, once the host has seen its first
    // frame drained (a hang-up during the drain leaves it not known).
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    line.hangUp();
    const ChildResult result = host.finish(std::chrono::seconds(10));
    EXPECT_EQ(result.exitStatus, 3) << result.err;
    // One message naming the port and why, the camera left moving, the
    // summary; nothing printed as if sent.
    const Lines errors = lines(result.err);
    ASSERT_EQ(errors.size(), 4U) << result.err;
    EXPECT_EQ(errors[0], "zelvo-host: sending to " + line.device + " at 4800,8N1, camera address 1");
    EXPECT_NE(errors[1].find(line.device), std::string::npos) << errors[1];
    EXPECT_NE(errors[1].find("hung up"), std::string::npos) << errors[1];
    EXPECT_EQ(errors[2].rfind("zelvo-host: camera 1: may be moving: ", 0), 0U) << errors[2];
    EXPECT_EQ(errors[3],
              "zelvo-host: summary: 1 frame sent, 0 replaced while waiting, 0 refused by the driver, 2 not "
              "taken by the line; camera 1 may be moving");
    // The recall the script asked for, and one stop: each listed once.
    const Lines out = lines(result.out);
    ASSERT_EQ(out.size(), 3U) << result.out;
    EXPECT_EQ(out[0], kPanRight43);
    for (std::size_t i = 1; i < out.size(); ++i) {
        EXPECT_NE(out[i].find("  (not sent: the line is lost)"), std::string::npos) << out[i];
    }
}

TEST(HostLine, APipeRunsEachLineAsItArrives) {
    PseudoTerminal line;
    int in[2];
    int err[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
    const pid_t pid = spawn(kHost, {"--port", line.device}, in[0], -1, err[1]);
    ::close(in[0]);
    ::close(err[1]);
    auto send = [&](const std::string& text) {
        ASSERT_EQ(::write(in[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    };
    send("\xEF\xBB\xBFmove 3000 0 0\n");
    ASSERT_TRUE(line.waitForBytes(7)) << "the first line ran before the input ended";
    send("preset set 4\n");
    ASSERT_TRUE(line.waitForBytes(14));
    // A bad line ends the session, the camera stopped first.
    send("preset goto 0\nstop\n");
    const int status = waitForExit(pid, std::chrono::seconds(10));
    ::close(in[1]);
    std::string message;
    while (readAvailable(err[0], message, 100) > 0) {
    }
    ::close(err[0]);
    line.drain();
    EXPECT_EQ(status, 2);
    EXPECT_NE(message.find("line 3 of standard input: presets are 1 to 255, not 0"), std::string::npos)
        << message;
    EXPECT_EQ(line.frames(), (Lines{kPanRight43, frameLine(1, 0, 0x03, 0, 4), stopLine(1)}));
}

TEST(HostScan, OnlyTheCameraAtItsAddressMovesAndItEndsStopped) {
    PseudoTerminal hostLine;
    PseudoTerminal cameraLine;
    ChildProcess camera(kCamsim, {"--address", "3", "--port", cameraLine.device});
    ASSERT_TRUE(camera.waitForOutput("listening", std::chrono::seconds(10))) << camera.outputSoFar();
    const ChildResult host = runTool(kHost, {"--port", hostLine.device, "scan 1 5 50"});
    EXPECT_EQ(host.exitStatus, 0) << host.err;
    hostLine.drain();
    // The test is the cable: the bytes cross to the camera's line.
    ASSERT_EQ(::write(cameraLine.master, hostLine.received.data(), hostLine.received.size()),
              static_cast<ssize_t>(hostLine.received.size()));
    ASSERT_TRUE(camera.waitForOutput("FF 05 00 00 00 00 05", std::chrono::seconds(10)))
        << camera.outputSoFar();
    camera.signal(SIGTERM);
    const ChildResult simulated = camera.finish(std::chrono::seconds(10));
    Lines acted;
    for (const std::string& each : lines(simulated.out)) {
        if (each.find("ignored: for address") == std::string::npos &&
            each.find("listening") == std::string::npos) {
            acted.push_back(each);
        }
    }
    ASSERT_EQ(acted.size(), 3U) << simulated.out;
    EXPECT_EQ(acted[0], "FF 03 00 02 24 00 29  pan right at step 36");
    EXPECT_EQ(acted[1], "FF 03 00 00 00 00 03  stop");
    EXPECT_EQ(acted[2].rfind("state: stop;", 0), 0U) << acted[2];
    EXPECT_EQ(lines(host.out).back(), "address 5: jogged");
    for (int address = 1; address <= 5; ++address) {
        EXPECT_NE(host.out.find("address " + std::to_string(address) + ": jogged\n"), std::string::npos);
    }
}

TEST(HostScan, CtrlCEndsTheScanWithTheCameraStopped) {
    PseudoTerminal line;
    ChildProcess host(kHost, {"--port", line.device, "scan 1 200 400"});
    ASSERT_TRUE(host.waitForOutput("address 2: jogged", std::chrono::seconds(10))) << host.outputSoFar();
    ASSERT_TRUE(line.waitForBytes(4 * 7 + 7));  // into the jog at address 3
    host.signal(SIGINT);
    const ChildResult result = host.finish(std::chrono::seconds(10));
    line.drain();
    EXPECT_EQ(result.exitStatus, 128 + SIGINT);
    const Lines wire = line.frames();
    ASSERT_EQ(wire.size(), 6U);
    EXPECT_EQ(wire[4], frameLine(3, 0, 0x02, 0x24, 0));
    EXPECT_EQ(wire[5], stopLine(3));
    EXPECT_NE(result.out.find("scan stopped at address 3, during its jog"), std::string::npos) << result.out;
    // The jog cut short is not reported as done.
    EXPECT_EQ(result.out.find("address 3: jogged"), std::string::npos) << result.out;
}

TEST(HostScan, AfterwardsTheCommandsGoWhereTheyWentBefore) {
    PseudoTerminal line;
    const ChildResult host =
        runTool(kHost, {"--address", "7", "--port", line.device, "scan 1 2 20", "preset goto 1"});
    EXPECT_EQ(host.exitStatus, 0) << host.err;
    line.drain();
    const Lines wire = line.frames();
    ASSERT_EQ(wire.size(), 5U) << host.out;
    EXPECT_EQ(wire[4], frameLine(7, 0, 0x07, 0, 1));
}

}  // namespace
}  // namespace zelvo::test
