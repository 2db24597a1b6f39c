// The bench host through a serial device server the test runs on
// 127.0.0.1: it takes one client, puts what it receives on a serial line of
// its own (4800,8N1 unless told otherwise) and reads from the socket only as
// fast as that line carries bytes, into a buffer of 16 bytes that it drops
// when its client leaves, as ser2net does. Each byte is kept with the time it
// went on the line. The same server can be busy (answers with text and
// closes) or stall (takes the client and then nothing).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "telnet/framing.hpp"

namespace zelvo::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const std::string kHost = ZELVO_HOST_PATH;
const std::string kCamsim = ZELVO_CAMSIM_PATH;

struct LineByte {
    std::uint8_t value;
    Clock::time_point at;  // when it went on the serial line
};

struct LineFrame {
    std::vector<std::uint8_t> bytes;
    Clock::time_point at;  // its first byte's time
    bool isStop() const {
        return bytes.size() == 7 && bytes[2] == 0 && bytes[3] == 0 && bytes[4] == 0 && bytes[5] == 0;
    }
    bool pans() const { return bytes.size() == 7 && (bytes[3] & 0x06) != 0; }
};

class SlowServer {
public:
    enum class Mode { Carry, Busy, Stall };

    explicit SlowServer(Mode mode, int baud = 4800, bool telnet = false)
        : mode_(mode), byteTime_(std::chrono::microseconds(10'000'000 / baud)), telnet_(telnet) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int small = 4096;
        ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 1);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~SlowServer() {
        done_ = true;
        thread_.join();
        ::close(listener_);
    }
    SlowServer(const SlowServer&) = delete;
    SlowServer& operator=(const SlowServer&) = delete;

    std::string port(const char* scheme = "socket") const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
    }
    milliseconds frameTime() const { return std::chrono::ceil<milliseconds>(byteTime_ * 7); }

    std::vector<LineFrame> frames() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<LineFrame> frames;
        for (std::size_t i = 0; i + 7 <= line_.size(); i += 7) {
            LineFrame frame{{}, line_[i].at};
            for (std::size_t j = i; j < i + 7; ++j) frame.bytes.push_back(line_[j].value);
            frames.push_back(frame);
        }
        return frames;
    }
    std::size_t bytesOnLine() {
        std::lock_guard<std::mutex> lock(mutex_);
        return line_.size();
    }

private:
    void serve() {
        int client = -1;
        while (!done_ && client < 0) {
            pollfd watch{listener_, POLLIN, 0};
            if (::poll(&watch, 1, 10) > 0) client = ::accept(listener_, nullptr, nullptr);
        }
        if (client < 0) return;
        if (mode_ == Mode::Busy) {
            const char text[] = "Port already in use\r\n";
            ::send(client, text, sizeof text - 1, MSG_NOSIGNAL);
            ::close(client);
            return;
        }
        if (mode_ == Mode::Stall) {
            while (!done_) std::this_thread::sleep_for(milliseconds(5));
            ::close(client);
            return;
        }
        std::deque<LineByte> buffer;  // with the time each came in
        line::telnet::Reader reader;
        Clock::time_point lineFree = Clock::now();
        while (!done_) {
            if (buffer.size() < kBuffer) {
                pollfd watch{client, POLLIN, 0};
                const int wait = buffer.empty() ? 5 : 0;
                if (::poll(&watch, 1, wait) > 0) {
                    std::uint8_t raw[kBuffer];
                    const ssize_t got = ::recv(client, raw, kBuffer - buffer.size(), 0);
                    if (got <= 0) break;  // the client left: what waits is dropped
                    std::vector<std::uint8_t> data(raw, raw + got);
                    if (telnet_) {
                        std::vector<line::telnet::Event> events;
                        data.clear();
                        reader.feed(raw, static_cast<std::size_t>(got), data, events);
                    }
                    for (const std::uint8_t byte : data) buffer.push_back({byte, Clock::now()});
                }
            }
            // The line's own clock: a byte waiting goes when the one before
            // it is out, however late this thread wakes.
            const Clock::time_point now = Clock::now();
            if (!buffer.empty() && now >= lineFree) {
                const Clock::time_point at = std::max(buffer.front().at, lineFree);
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    line_.push_back({buffer.front().value, at});
                }
                buffer.pop_front();
                lineFree = at + byteTime_;
            } else if (!buffer.empty()) {
                std::this_thread::sleep_for(std::min<Clock::duration>(lineFree - now, milliseconds(1)));
            }
        }
        ::close(client);
    }

    static constexpr std::size_t kBuffer = 16;
    Mode mode_;
    Clock::duration byteTime_;
    bool telnet_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> done_{false};
    std::mutex mutex_;
    std::vector<LineByte> line_;
    std::thread thread_;
};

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
        SlowServer::Mode mode;
        std::vector<std::string> commands;
        const char* says;
    };
    const Case cases[] = {
        {"busy, a recall", SlowServer::Mode::Busy, {"preset goto 5"}, "Port already in use"},
        {"busy, a stop", SlowServer::Mode::Busy, {"stop"}, "Port already in use"},
        {"stalled", SlowServer::Mode::Stall, {"move 2000 0 0 for 300"}, "did not answer the end"},
    };
    for (const Case& c : cases) {
        SlowServer server(c.mode);
        const auto start = Clock::now();
        const ChildResult host = runTool(kHost, [&] {
            std::vector<std::string> arguments{"--port", server.port()};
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
    SlowServer server(SlowServer::Mode::Carry);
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
    EXPECT_TRUE(drive.pans());
    const long long lasted = msBetween(drive.at, stop.at);
    EXPECT_GT(lasted, 1000 - server.frameTime().count() - 5);
    EXPECT_LT(lasted, 1000 + server.frameTime().count() + 5);
    EXPECT_LE(frames.size(), 4U) << "the moves waiting for the line were replaced";
    EXPECT_NE(host.err.find(" replaced while waiting"), std::string::npos) << host.err;
}

// Ctrl-C while motions stream in from a pipe: the stop is on the line
// within two frame times (and a little), and the session ends as the signal
// says, not as a failed line, on raw TCP and through RFC 2217 alike.
TEST(DeviceServerPace, TheStopOfCtrlCIsOnTheLineWithinTwoFrames) {
    for (const char* scheme : {"socket", "rfc2217"}) {
        SlowServer server(SlowServer::Mode::Carry, 4800, std::string(scheme) == "rfc2217");
        std::string input;
        for (const std::string& move : manyMoves(150)) input += move + "\n";
        ChildProcess host(kHost, {"--port", server.port(scheme)}, input, true);
        const auto until = Clock::now() + std::chrono::seconds(10);
        while (server.bytesOnLine() < 2 * 7 && Clock::now() < until) {
            std::this_thread::sleep_for(milliseconds(1));
        }
        ASSERT_GE(server.bytesOnLine(), 2U * 7) << scheme;
        const auto signalled = Clock::now();
        host.signal(SIGINT);
        const ChildResult result = host.finish(std::chrono::seconds(10));
        EXPECT_EQ(result.exitStatus, 128 + SIGINT) << scheme << ": " << result.err;
        EXPECT_EQ(result.err.find("lost"), std::string::npos) << scheme << ": " << result.err;
        std::this_thread::sleep_for(milliseconds(100));
        const std::vector<LineFrame> frames = server.frames();
        ASSERT_FALSE(frames.empty()) << scheme;
        EXPECT_TRUE(frames.back().isStop()) << scheme;
        EXPECT_LE(msBetween(signalled, frames.back().at), 2 * server.frameTime().count() + 20) << scheme;
        EXPECT_LT(frames.size(), 60U) << scheme << ": the motions went on after the signal";
    }
}

// At 1200 baud a frame takes 58 ms: the session ends only once the server
// has had the time to put the last ones on its line, the stop included.
TEST(DeviceServerPace, TheLastFramesOfASlowLineAreOnItBeforeTheSessionEnds) {
    SlowServer server(SlowServer::Mode::Carry, 1200);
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
