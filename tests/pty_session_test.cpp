// End to end over pseudo-terminals: the bench host writes to one serial
// device, the camera simulator listens on another, and the test stands in
// for the cable between them, keeping every byte that crosses it.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "pseudo_terminal.hpp"

namespace zelvo::test {
namespace {

// The build defines both macros as paths to the tools, so the test runs the programs themselves.
const std::string kHost = ZELVO_HOST_PATH;
const std::string kCamsim = ZELVO_CAMSIM_PATH;

using Bytes = std::vector<std::uint8_t>;

// The line carries a plain byte stream with no marks between frames, so the expected frames are
// joined in order into one run before the comparison.
Bytes frames(std::initializer_list<Bytes> list) {
    Bytes all;
    for (const Bytes& frame : list) all.insert(all.end(), frame.begin(), frame.end());
    return all;
}

TEST(SerialSession, ArrivesByteExactAndTheSimulatorFollows) {
    PseudoTerminal hostLine;
    PseudoTerminal cameraLine;
    ASSERT_FALSE(hostLine.device.empty());
    ASSERT_FALSE(cameraLine.device.empty());

    ChildProcess camera(kCamsim, {"--address", "5", "--port", cameraLine.device});
    // Nothing goes onto the camera's line until the simulator says it is listening; a failure here
    // prints what it has output so far.
    ASSERT_TRUE(camera.waitForOutput("listening", std::chrono::seconds(10))) << camera.outputSoFar();

    // Eight lines give seven frames: "address 9" sends nothing itself and shows only in the second
    // byte of the frame after it.
    const std::string script =
        "move -100 50 0\n"
        "stop\n"
        "preset set 7\n"
        "preset goto 7\n"
        "aux 2 press\n"
        "aux 2 release\n"
        "address 9\n"
        "preset goto 7\n";
    const ChildResult host =
        runTool(kHost, {"--address", "5", "--port", hostLine.device, "--script", "-"}, script);
    ASSERT_EQ(host.exitStatus, 0) << host.err;

    // The host has exited by now, so this gathers what is still waiting on the line before the
    // bytes are read.
    hostLine.drain(200);
    const Bytes wire = hostLine.bytes();
    // The last byte of each frame is the sum of the five before it, modulo 256, with the leading
    // FF left out: 05 + 00 + 0C + 11 + 08 = 2A.
    const Bytes expected = frames({
        {0xFF, 0x05, 0x00, 0x0C, 0x11, 0x08, 0x2A},
        {0xFF, 0x05, 0x00, 0x00, 0x00, 0x00, 0x05},
        {0xFF, 0x05, 0x00, 0x03, 0x00, 0x07, 0x0F},
        {0xFF, 0x05, 0x00, 0x07, 0x00, 0x07, 0x13},
        {0xFF, 0x05, 0x00, 0x09, 0x00, 0x02, 0x10},
        {0xFF, 0x05, 0x00, 0x0B, 0x00, 0x02, 0x12},
        {0xFF, 0x09, 0x00, 0x07, 0x00, 0x07, 0x17},
    });
    EXPECT_EQ(wire, expected);

    // The port was set up as the driver's capability document says.
    termios settings{};
    // Settings belong to the terminal, not to the descriptor that set them, so the slave end held
    // here still shows them after the host has exited.
    ASSERT_EQ(::tcgetattr(hostLine.slave, &settings), 0);
    EXPECT_EQ(::cfgetospeed(&settings), static_cast<speed_t>(B4800));
    EXPECT_EQ(::cfgetispeed(&settings), static_cast<speed_t>(B4800));
    EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(settings.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0U);
    EXPECT_NE(settings.c_cflag & CLOCAL, 0U);
    EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG), 0U);
    EXPECT_EQ(settings.c_oflag & OPOST, 0U);
    // Frames can hold bytes a terminal would act on: 0x11 and 0x13 in the frames above are the XON
    // and XOFF characters, which software flow control would take out of the data.
    EXPECT_EQ(settings.c_iflag & (IXON | IXOFF | ICRNL), 0U);

    // Carry the bytes across to the camera.
    ASSERT_EQ(::write(cameraLine.master, wire.data(), wire.size()), static_cast<ssize_t>(wire.size()));
    // This output answers the last frame. The signal waits for it, since an earlier one could end
    // the simulator with frames still unread.
    ASSERT_TRUE(camera.waitForOutput("ignored: for address 9", std::chrono::seconds(10)))
        << camera.outputSoFar();
    camera.signal(SIGTERM);
    const ChildResult simulated = camera.finish(std::chrono::seconds(10));
    const std::vector<std::string> out = lines(simulated.out);
    // The closing state follows from the frames: the stop came after the move, auxiliary 2 was
    // switched off again, and the frame for address 9 changed nothing.
    const std::vector<std::string> expectedLines = {
        "camera at address 5 listening on " + cameraLine.device + " (4800,8N1)",
        "FF 05 00 0C 11 08 2A  pan left at step 17, tilt up at step 8",
        "FF 05 00 00 00 00 05  stop",
        "FF 05 00 03 00 07 0F  store preset 7",
        "FF 05 00 07 00 07 13  recall preset 7",
        "FF 05 00 09 00 02 10  auxiliary 2 on",
        "FF 05 00 0B 00 02 12  auxiliary 2 off",
        "FF 09 00 07 00 07 17  ignored: for address 9",
        "state: stop; presets stored: 7; auxiliary on: none",
    };
    EXPECT_EQ(out, expectedLines);
}

TEST(SerialSession, LineSettingsCanBeOverridden) {
    PseudoTerminal line;
    ASSERT_FALSE(line.device.empty());
    // No address is given, so the frame carries address 1, and its checksum is 01 + 09 + 01 = 0B.
    const ChildResult host = runTool(kHost, {"--port", line.device, "--line", "9600,7O2", "aux 1 press"});
    ASSERT_EQ(host.exitStatus, 0) << host.err;
    line.drain(200);
    EXPECT_EQ(line.bytes(), (Bytes{0xFF, 0x01, 0x00, 0x09, 0x00, 0x01, 0x0B}));
    termios settings{};
    ASSERT_EQ(::tcgetattr(line.slave, &settings), 0);
    EXPECT_EQ(::cfgetospeed(&settings), static_cast<speed_t>(B9600));
    // A pseudo-terminal keeps 8 data bits and no parity whatever it is told;
    // the rest of the settings show through.
    EXPECT_EQ(settings.c_cflag & (PARODD | CSTOPB), static_cast<tcflag_t>(PARODD | CSTOPB));
}

}  // namespace
}  // namespace zelvo::test
