// End to end through a real serial device server: Debian's ser2net on
// 127.0.0.1 with a pseudo-terminal as its serial device, in raw TCP and in
// RFC 2217 mode, the bench tools on the network side and the test holding
// the pseudo-terminal's far side, where it reads the bytes and the settings.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"

namespace zelvo::test {
namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

const std::string kHost = ZELVO_HOST_PATH;
const std::string kCamsim = ZELVO_CAMSIM_PATH;
const std::string kSer2net = ZELVO_SER2NET_PATH;

const Bytes kPresetGoto5{0xFF, 0x01, 0x00, 0x07, 0x00, 0x05, 0x0D};

// A free loopback port: bound by the system, then let go for ser2net.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Whether something listens on 127.0.0.1:port, from the kernel's table,
// without connecting (ser2net opens its device for every connection).
bool listening(int port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (local == wanted && state == "0A") {
            return true;
        }
    }
    return false;
}

class DeviceServer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::access(kSer2net.c_str(), X_OK), 0)
            << "no ser2net at " << kSer2net << ": scripts/install-deps installs it";
        char name[256] = {};
        ASSERT_EQ(::openpty(&master_, &slave_, name, nullptr, nullptr), 0);
        device_ = name;
        char directory[] = "/tmp/zelvo-ser2net-XXXXXX";
        ASSERT_NE(::mkdtemp(directory), nullptr);
        directory_ = directory;
    }

    void TearDown() override {
        server_.reset();  // killed and waited for
        if (!config_.empty()) std::remove(config_.c_str());
        if (!directory_.empty()) ::rmdir(directory_.c_str());
        if (master_ >= 0) ::close(master_);
        if (slave_ >= 0) ::close(slave_);
    }

    // Starts ser2net with one connection from accepter to the device,
    // set by default to 4800,8N1; true when it listens.
    bool start(const std::string& accepter) {
        port_ = freePort();
        config_ = directory_ + "/ser2net.yaml";
        std::ofstream(config_) << "%YAML 1.1\n---\nconnection: &line\n  accepter: " << accepter
                               << ",127.0.0.1," << port_ << "\n  connector: serialdev," << device_
                               << ",4800n81,local\n";
        server_ = std::make_unique<ChildProcess>(kSer2net,
                                                 std::vector<std::string>{"-n", "-d", "-u", "-c", config_});
        const auto until = Clock::now() + std::chrono::seconds(10);
        while (!listening(port_)) {
            if (Clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

    // Runs a tool to its end; meanwhile keeps the last settings the device
    // took while the tool was connected. ser2net puts the old ones back when
    // the tool leaves, which may come before the tool has quite ended (a
    // sanitizer's exit checks take a while), so a return to the settings
    // the device had before is not kept.
    ChildResult runWatchingSettings(const std::string& tool, const std::vector<std::string>& arguments,
                                    termios& seen) {
        std::atomic<bool> done{false};
        ::tcgetattr(slave_, &seen);
        const termios before = seen;
        std::thread watch([&] {
            while (!done) {
                termios now{};
                if (::tcgetattr(slave_, &now) == 0 && now.c_cflag != seen.c_cflag &&
                    now.c_cflag != before.c_cflag) {
                    seen = now;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        ChildResult result = ChildProcess(tool, arguments).finish(std::chrono::seconds(20));
        done = true;
        watch.join();
        return result;
    }

    Bytes drain(int waitMs) {
        std::string bytes;
        while (readAvailable(master_, bytes, waitMs) > 0) {
        }
        return {bytes.begin(), bytes.end()};
    }

    int master_ = -1;
    int slave_ = -1;
    std::string device_;
    std::string directory_;
    std::string config_;
    int port_ = 0;
    std::unique_ptr<ChildProcess> server_;
};

TEST_F(DeviceServer, RawModeCarriesTheBytesAsTheyAre) {
    ASSERT_TRUE(start("tcp")) << "ser2net did not listen";
    termios seen{};
    const ChildResult host = runWatchingSettings(
        kHost, {"--port", "socket://" + address(), "--line", "9600,8N2", "preset goto 5", "wait 300"}, seen);
    EXPECT_EQ(host.exitStatus, 0) << host.err;
    EXPECT_EQ(host.err.find("warning"), std::string::npos) << host.err;
    EXPECT_EQ(drain(300), kPresetGoto5);
    // Raw TCP carries no settings: the device keeps the server's own.
    EXPECT_EQ(::cfgetospeed(&seen), static_cast<speed_t>(B4800));
}

// ser2net stopped (SIGSTOP, a server hung) while the camera moves: its
// system still takes the stop, which the host cannot tell from a stop put
// on the line. During the session the stop is handed to the device server,
// not stopped; once ser2net runs again and closes in turn at the end, the
// camera counts as stopped and the exit is 0.
TEST_F(DeviceServer, AStopAStoppedServerTookIsHandedOverUntilItClosesInTurn) {
    ASSERT_TRUE(start("tcp")) << "ser2net did not listen";
    ChildProcess host(kHost, {"--port", "socket://" + address(), "move 2000 0 0", "wait 600", "stop",
                              "summary", "wait 1500"});
    std::string bytes;
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (bytes.size() < 7 && Clock::now() < until) readAvailable(master_, bytes, 20);
    ASSERT_EQ(bytes.size(), 7U) << "the move did not reach the device";
    server_->signal(SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    server_->signal(SIGCONT);
    const ChildResult result = host.finish(std::chrono::seconds(20));
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    const std::size_t first = result.err.find("zelvo-host: summary: ");
    const std::size_t last = result.err.rfind("zelvo-host: summary: ");
    ASSERT_NE(first, last) << result.err;
    const std::string during = result.err.substr(first, result.err.find('\n', first) - first);
    EXPECT_NE(during.find("; camera 1 stop handed to the device server"), std::string::npos) << result.err;
    EXPECT_EQ(during.find("stopped"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("; camera 1 stopped", last), std::string::npos) << result.err;
    EXPECT_EQ(drain(300), Bytes({0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01}));
}

TEST_F(DeviceServer, Rfc2217SetsTheDeviceAndCarriesTheBytesBothWays) {
    ASSERT_TRUE(start("telnet(rfc2217),tcp")) << "ser2net did not listen";
    termios seen{};
    const ChildResult host = runWatchingSettings(
        kHost, {"--port", "rfc2217://" + address(), "--line", "9600,8N2", "preset goto 5", "wait 300"}, seen);
    EXPECT_EQ(host.exitStatus, 0) << host.err;
    // ser2net confirmed every setting as asked.
    EXPECT_EQ(host.err.find("warning"), std::string::npos) << host.err;
    // The frame's 0xFF went doubled and came out once, nothing else added.
    EXPECT_EQ(drain(300), kPresetGoto5);
    EXPECT_EQ(::cfgetospeed(&seen), static_cast<speed_t>(B9600));
    EXPECT_NE(seen.c_cflag & CSTOPB, 0U);

    // The simulator reads through the server: the device's bytes arrive
    // with their 0xFF doubled and the Telnet commands in between.
    ChildProcess camera(kCamsim, {"--port", "rfc2217://" + address(), "--line", "9600,8N1"});
    ASSERT_TRUE(camera.waitForOutput("listening", std::chrono::seconds(10))) << camera.outputSoFar();
    const Bytes frames{0xFF, 0x01, 0x00, 0x03, 0x00, 0xFF, 0x03, 0xFF, 0x01, 0x00, 0x07, 0x00, 0xFF, 0x07};
    ASSERT_EQ(::write(master_, frames.data(), frames.size()), static_cast<ssize_t>(frames.size()));
    EXPECT_TRUE(camera.waitForOutput("FF 01 00 07 00 FF 07", std::chrono::seconds(10)))
        << camera.outputSoFar();
    camera.signal(SIGTERM);
    const ChildResult simulated = camera.finish(std::chrono::seconds(10));
    EXPECT_NE(simulated.out.find("FF 01 00 03 00 FF 03  "), std::string::npos) << simulated.out;
    EXPECT_EQ(simulated.out.find("skipped"), std::string::npos) << simulated.out;
    EXPECT_EQ(simulated.out.find("dropped"), std::string::npos) << simulated.out;
    EXPECT_NE(simulated.out.find("presets stored: 255"), std::string::npos) << simulated.out;
}

// A session that ends right after its last frame, as a one-command run
// does: the device server must still put that frame on its line. (ser2net
// drops it now and then when its client leaves at once.)
class DeviceServerModes : public DeviceServer, public ::testing::WithParamInterface<const char*> {};

TEST_P(DeviceServerModes, TheLastFrameArrivesWhenTheSessionEndsAtOnce) {
    const std::string mode = GetParam();
    ASSERT_TRUE(start(mode == "socket" ? "tcp" : "telnet(rfc2217),tcp")) << "ser2net did not listen";
    constexpr int kRuns = 12;
    Bytes expected;
    for (int run = 0; run < kRuns; ++run) {
        const ChildResult host = runTool(kHost, {"--port", mode + "://" + address(), "preset goto 5"});
        ASSERT_EQ(host.exitStatus, 0) << host.err;
        expected.insert(expected.end(), kPresetGoto5.begin(), kPresetGoto5.end());
    }
    EXPECT_EQ(drain(300), expected);
}

INSTANTIATE_TEST_SUITE_P(Modes, DeviceServerModes, ::testing::Values("socket", "rfc2217"));

// Another client holds the port: ser2net says so and closes, and the
// session fails with its words, whatever it was to send.
TEST_P(DeviceServerModes, APortInUseFailsTheSessionWithTheServersWords) {
    const std::string mode = GetParam();
    ASSERT_TRUE(start(mode == "socket" ? "tcp" : "telnet(rfc2217),tcp")) << "ser2net did not listen";
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(port_));
    ASSERT_EQ(::connect(holder, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (const char* command : {"preset goto 5", "stop"}) {
        const ChildResult host = runTool(kHost, {"--port", mode + "://" + address(), command});
        EXPECT_EQ(host.exitStatus, 3) << command << ": " << host.err;
        EXPECT_NE(host.err.find("the line " + mode + "://" + address() + " is lost: "), std::string::npos)
            << host.err;
        EXPECT_NE(host.err.find("Port already in use"), std::string::npos) << command << ": " << host.err;
    }
    ::close(holder);
}

}  // namespace
}  // namespace zelvo::test
