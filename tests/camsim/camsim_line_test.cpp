// The simulator on a pseudo-terminal, the test holding the host's end of
// the cable: the listening line, a hang-up, a signal, a line gone quiet.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "camsim_fixture.hpp"
#include "child_process.hpp"

namespace zelvo::test {
namespace {

using std::chrono::seconds;
using Lines = std::vector<std::string>;

// Connects to 127.0.0.1:port as a host would, sends the bytes and leaves.
bool sendOverTcp(int port, const std::string& bytes) {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    if (socket < 0) return false;
    sockaddr_in address{};
    // Port and address go into the structure in network byte order, hence htons and htonl.
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The bytes are sent only over a connection that was made, and a short send counts as a
    // failure. The outcome is kept in a variable so that the socket is closed either way before
    // returning.
    const bool sent = ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                      ::send(socket, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
    ::close(socket);
    return sent;
}

TEST(SimulatorLine, HangUpIsReportedWithTheCutOffFrameAndExits3) {
    PseudoTerminal line;
    ASSERT_FALSE(line.device.empty());
    // With --reconnect 0 the hang-up ends the process, and the exit status and closing state below
    // depend on that.
    ChildProcess camera(kCamsim, {"--quiet", "--port", line.device, "--reconnect", "0"});
    // Nothing is sent before this line appears, as the simulator may not have the device open
    // until then.
    ASSERT_TRUE(camera.waitForOutput("listening", seconds(10))) << camera.outputSoFar();
    // A whole frame and the start of the next in one write, so that they
    // are read together before the line goes down.
    ASSERT_TRUE(line.send(bytesOf("FF 01 00 09 00 01 0B FF 01 00")));
    // Seeing the first frame's line shows that the write has arrived, so the hang-up cannot
    // overtake it and the count of 3 bytes is certain.
    ASSERT_TRUE(camera.waitForOutput("auxiliary 1 on", seconds(10))) << camera.outputSoFar();
    line.hangUp();
    const ChildResult result = camera.finish(seconds(10));
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_EQ(lines(result.out), (Lines{
                                     "camera at address 1 listening on " + line.device + " (4800,8N1)",
                                     "FF 01 00 09 00 01 0B  auxiliary 1 on",
                                     "FF 01 00  cut off after 3 of 7 bytes: the line hung up",
                                     "state: stop; presets stored: none; auxiliary on: 1",
                                 }));
    // The reason for stopping goes to standard error, apart from the report on standard output.
    EXPECT_EQ(result.err, "zelvo-camsim: " + line.device + ": the line hung up\n");
}

TEST(SimulatorLine, SeveralCamerasListenAndASignalEndsWith128PlusIt) {
    PseudoTerminal line;
    ASSERT_FALSE(line.device.empty());
    ChildProcess camera(kCamsim, {"--address", "3,4", "--port", line.device, "--line", "9600,8N1"});
    ASSERT_TRUE(camera.waitForOutput("listening", seconds(10))) << camera.outputSoFar();
    // A whole frame for camera 4, with 3F hex as step 63, and then two bytes of a frame for camera
    // 3. The torn one changes nothing, so camera 3 ends as it began.
    ASSERT_TRUE(line.send(bytesOf("FF 04 00 10 00 3F 53 FF 03")));
    ASSERT_TRUE(camera.waitForOutput("tilt down", seconds(10))) << camera.outputSoFar();
    camera.signal(SIGTERM);
    const ChildResult result = camera.finish(seconds(10));
    // SIGTERM is 15, so the status is 143. The signal still lets the simulator print the cut-off
    // frame and both states before it exits.
    EXPECT_EQ(result.exitStatus, 128 + SIGTERM);
    EXPECT_EQ(lines(result.out),
              (Lines{
                  "cameras at addresses 3, 4 listening on " + line.device + " (9600,8N1)",
                  "FF 04 00 10 00 3F 53  camera 4: tilt down at step 63",
                  "FF 03  cut off after 2 of 7 bytes: the simulator was stopped",
                  "state of camera 3: stop; presets stored: none; auxiliary on: none",
                  "state of camera 4: tilt down at step 63; presets stored: none; auxiliary on: none",
              }));
}

TEST(SimulatorLine, SkippedBytesAreShownWhenTheLineGoesQuiet) {
    PseudoTerminal line;
    ASSERT_FALSE(line.device.empty());
    ChildProcess camera(kCamsim, {"--port", line.device});
    ASSERT_TRUE(camera.waitForOutput("listening", seconds(10))) << camera.outputSoFar();
    // Neither byte is FF, so neither can start a frame, and nothing is sent after them that could
    // push them out.
    ASSERT_TRUE(line.send(bytesOf("0F F0")));
    // Shown without waiting for a frame start or the end.
    EXPECT_TRUE(camera.waitForOutput("skipped 2 bytes: 0F F0", seconds(10))) << camera.outputSoFar();
    camera.signal(SIGINT);
    EXPECT_EQ(camera.finish(seconds(10)).exitStatus, 128 + SIGINT);
}

TEST(SimulatorLine, TimestampsMeasureTheTimeBetweenFrames) {
    PseudoTerminal line;
    ASSERT_FALSE(line.device.empty());
    ChildProcess camera(kCamsim, {"--timestamps", "--port", line.device});
    ASSERT_TRUE(camera.waitForOutput("listening", seconds(10))) << camera.outputSoFar();
    ASSERT_TRUE(line.send(bytesOf("FF 01 00 09 00 01 0B")));
    ASSERT_TRUE(camera.waitForOutput("auxiliary 1 on", seconds(10))) << camera.outputSoFar();
    // The pause starts only after the first event was seen in the output, so the second frame is
    // sent at least 400 ms after the first was printed.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ASSERT_TRUE(line.send(bytesOf("FF 01 00 0B 00 01 0D")));
    ASSERT_TRUE(camera.waitForOutput("auxiliary 1 off", seconds(10))) << camera.outputSoFar();
    line.hangUp();
    const Lines out = lines(camera.finish(seconds(10)).out);
    // Guards the indexes 0 to 2 used below.
    ASSERT_GE(out.size(), 3U);
    // The listening line carries no stamp; the event lines do.
    EXPECT_EQ(out[0].rfind("camera at address 1 listening on ", 0), 0U) << out[0];
    const auto first = stamped(out[1]);
    const auto second = stamped(out[2]);
    ASSERT_TRUE(first && second) << out[1] << "\n" << out[2];
    EXPECT_EQ(first->text, "FF 01 00 09 00 01 0B  auxiliary 1 on");
    EXPECT_EQ(second->text, "FF 01 00 0B 00 01 0D  auxiliary 1 off");
    // The lower bound leaves 10 ms of slack under the 400 ms pause; the upper one is wide so that
    // a busy machine does not fail the test.
    EXPECT_GE(second->sincePrevious, 390);
    EXPECT_LT(second->sincePrevious, 5000);
    // Each figure is rounded down on its own.
    const long long difference = second->sinceStart - first->sinceStart;
    EXPECT_LE(difference - second->sincePrevious, 1);
    EXPECT_GE(difference - second->sincePrevious, -1);
}

// Listening as a device server's far end: one bench session after another
// reaches the same cameras, which keep their state in between.
TEST(SimulatorLine, ListensForOneHostAfterAnother) {
    // Port 0 lets the system pick a free port, so the real number has to be read from the
    // listening line.
    ChildProcess camera(kCamsim, {"--port", "socket-listen://127.0.0.1:0"});
    // Waits for the end of the line, not for "listening", so that the whole address is in the
    // output before it is cut out.
    ASSERT_TRUE(camera.waitForOutput(" (4800,8N1)", seconds(10))) << camera.outputSoFar();
    const std::string out = camera.outputSoFar();
    const std::string marker = "listening on socket-listen://";
    const std::size_t at = out.find(marker);
    ASSERT_NE(at, std::string::npos) << out;
    const std::string address =
        out.substr(at + marker.size(), out.find(' ', at + marker.size()) - at - marker.size());
    // Each command runs in a host process of its own. The recall finds preset 4 only if the camera
    // kept it after the first host left; otherwise its line would end in "not stored, staying
    // put".
    for (const char* command : {"preset set 4", "preset goto 4"}) {
        const ChildResult host = runTool(kHost, {"--port", "socket://" + address, command});
        EXPECT_EQ(host.exitStatus, 0) << command << ": " << host.err;
    }
    ASSERT_TRUE(camera.waitForOutput("recall preset 4", seconds(10))) << camera.outputSoFar();
    camera.signal(SIGTERM);
    const ChildResult result = camera.finish(seconds(10));
    EXPECT_EQ(result.exitStatus, 128 + SIGTERM) << result.err;
    Lines printed = lines(result.out);
    // The listening line, then connected, frame and left for each of two hosts, then the state.
    ASSERT_EQ(printed.size(), 8U) << result.out;
    // Each host by its own address and port.
    for (const std::size_t i : {1U, 3U, 4U, 6U}) {
        const std::size_t port = printed[i].find(':');
        ASSERT_EQ(printed[i].rfind("host 127.0.0.1:", 0), 0U) << printed[i];
        printed[i].replace(port + 1, printed[i].find(' ', port) - port - 1, "P");
    }
    // The first line is compared with itself because its port varies; the two checks after this
    // one cover it.
    EXPECT_EQ(
        printed,
        (Lines{printed[0], "host 127.0.0.1:P connected", "FF 01 00 03 00 04 08  store preset 4",
               "host 127.0.0.1:P left", "host 127.0.0.1:P connected", "FF 01 00 07 00 04 0C  recall preset 4",
               "host 127.0.0.1:P left", "state: stop; presets stored: 4; auxiliary on: none"}));
    EXPECT_NE(printed[0].find("listening on socket-listen://127.0.0.1:"), std::string::npos);
    // The line must show the port that was assigned, not the 0 that was asked for.
    EXPECT_EQ(printed[0].find("127.0.0.1:0 "), std::string::npos) << printed[0];
}

// A host that leaves in the middle of a frame: the start is reported with it
// and does not prefix what the next host sends.
TEST(SimulatorLine, AFrameTornByAHostLeavingIsNotJoinedToTheNext) {
    ChildProcess camera(kCamsim, {"--port", "socket-listen://127.0.0.1:0"});
    ASSERT_TRUE(camera.waitForOutput(" (4800,8N1)", seconds(10))) << camera.outputSoFar();
    const std::string out = camera.outputSoFar();
    const std::string marker = "listening on socket-listen://127.0.0.1:";
    const std::size_t at = out.find(marker);
    ASSERT_NE(at, std::string::npos) << out;
    // std::stoi stops at the space after the port number.
    const int port = std::stoi(out.substr(at + marker.size()));
    ASSERT_TRUE(sendOverTcp(port, bytesOf("FF 01 00")));
    // Printed after the port listens again.
    ASSERT_TRUE(camera.waitForOutput("the host left\n", seconds(10))) << camera.outputSoFar();
    // Had the three old bytes been kept, the parser would see FF 01 00 FF 01 00 09 first and
    // report a bad checksum there.
    ASSERT_TRUE(sendOverTcp(port, bytesOf("FF 01 00 09 00 03 0D")));
    ASSERT_TRUE(camera.waitForOutput("auxiliary 3 on", seconds(10))) << camera.outputSoFar();
    camera.signal(SIGTERM);
    const Lines printed = lines(camera.finish(seconds(10)).out);
    ASSERT_GE(printed.size(), 6U);
    EXPECT_EQ(printed[2], "FF 01 00  cut off after 3 of 7 bytes: the host left");
    EXPECT_EQ(printed[5], "FF 01 00 09 00 03 0D  auxiliary 3 on");
    EXPECT_EQ(printed.back(), "state: stop; presets stored: none; auxiliary on: 3");
}

}  // namespace
}  // namespace zelvo::test
