// The line over TCP against peers the test runs on 127.0.0.1: raw bytes,
// RFC 2217's negotiation and framing, the listening side the simulator
// uses, and the failures a device server's connection can have.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "connection.hpp"
#include "line.hpp"
#include "stop_request.hpp"

namespace zelvo::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using line::Line;
using line::net::Connection;
using Clock = std::chrono::steady_clock;

const line::LineSettings kSettings{9600, 7, 'E', 2};

// The far end: listens on a free loopback port.
struct Peer {
    line::net::Socket listener;
    std::string address;  // 127.0.0.1:PORT

    Peer() {
        std::string error;
        listener = line::net::listenOn({"127.0.0.1", "0"}, error);
        address = line::net::localAddress(listener);
    }

    std::unique_ptr<Connection> accept(int timeoutMs = 3000) {
        if (line::net::waitReadable(listener, timeoutMs) != line::net::Wait::Ready) {
            return nullptr;
        }
        std::string error;
        line::net::Socket socket = line::net::acceptConnection(listener, error);
        if (!socket.valid()) {
            return nullptr;
        }
        return std::make_unique<Connection>(std::move(socket), "the test's peer");
    }

    // Connections nobody takes, until the system drops further ones (as a
    // host that does not answer would) or there are 8.
    std::vector<line::net::Socket> fillQueue() const {
        std::vector<line::net::Socket> queued;
        std::string error;
        while (queued.size() < 8) {
            line::net::Socket socket = line::net::connectTo(
                {"127.0.0.1", address.substr(10)}, Clock::now() + std::chrono::milliseconds(300), error);
            if (!socket.valid()) break;
            queued.push_back(std::move(socket));
        }
        return queued;
    }
};

// Reads with the read call given (the peer's receive, the line's read)
// until count bytes have come or the time is up.
template <typename From, typename ReadCall>
Bytes gather(From& from, ReadCall readSome, std::size_t count, int timeoutMs) {
    Bytes got;
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::uint8_t buffer[512];
    while (got.size() < count && Clock::now() < until) {
        const Line::ReadResult result = (from.*readSome)(buffer, sizeof buffer, 50);
        if (result.status == Line::ReadStatus::Data) {
            got.insert(got.end(), buffer, buffer + result.count);
        } else if (result.status != Line::ReadStatus::Timeout) {
            break;
        }
    }
    return got;
}

Bytes receive(Connection& from, std::size_t count, int timeoutMs = 3000) {
    return gather(from, &Connection::receive, count, timeoutMs);
}

Bytes read(Line& line, std::size_t count, int timeoutMs = 3000) {
    return gather(line, &Line::read, count, timeoutMs);
}

bool contains(const Bytes& haystack, const Bytes& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// A port nobody listens on.
std::string refusedAddress() {
    Peer gone;
    return gone.address;  // closed as the peer goes
}

const Bytes kFrame{0xFF, 0x01, 0x00, 0x07, 0x00, 0xFF, 0x07};

TEST(TcpLine, RawBytesBothWaysExactly) {
    Peer peer;
    line::OpenedLine opened = line::openLine("socket://" + peer.address, kSettings);
    ASSERT_TRUE(opened.line) << opened.error;
    EXPECT_EQ(opened.line->name(), "socket://" + peer.address);
    EXPECT_TRUE(opened.warnings.empty());
    std::unique_ptr<Connection> server = peer.accept();
    ASSERT_TRUE(server);
    ASSERT_TRUE(line::wentOut(opened.line->write(kFrame.data(), kFrame.size()))) << opened.line->error();
    EXPECT_EQ(receive(*server, kFrame.size() + 1, 300), kFrame);  // nothing added
    const Bytes back{0xFF, 0xFF, 0xF0, 0x00};
    ASSERT_TRUE(server->send(back.data(), back.size()));
    EXPECT_EQ(read(*opened.line, back.size()), back);
}

TEST(TcpLine, LostPeerClosesTheReadAndFailsTheWrite) {
    Peer peer;
    line::OpenedLine opened = line::openLine("socket://" + peer.address, kSettings);
    ASSERT_TRUE(opened.line) << opened.error;
    peer.accept().reset();  // taken and closed at once
    std::uint8_t buffer[8];
    EXPECT_EQ(opened.line->read(buffer, sizeof buffer, 3000).status, Line::ReadStatus::Closed);
    EXPECT_FALSE(line::wentOut(opened.line->write(kFrame.data(), kFrame.size())));
    EXPECT_EQ(opened.line->error().rfind(line::lostLine("socket://" + peer.address, ""), 0), 0U)
        << opened.line->error();

    // A peer lost while only writing: the first frames may still be taken
    // by the system, then the write fails (and no SIGPIPE ends the test).
    Peer second;
    line::OpenedLine writer = line::openLine("socket://" + second.address, kSettings);
    ASSERT_TRUE(writer.line);
    second.accept().reset();
    bool failed = false;
    for (int i = 0; i < 50 && !failed; ++i) {
        failed = !line::wentOut(writer.line->write(kFrame.data(), kFrame.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(failed);
    EXPECT_NE(writer.line->error().find("lost"), std::string::npos) << writer.line->error();
}

TEST(TcpLine, RefusedConnectionIsALineFailure) {
    const std::string address = refusedAddress();
    for (const std::string scheme : {"socket://", "rfc2217://"}) {
        const auto start = Clock::now();
        const line::OpenedLine opened = line::openLine(scheme + address, kSettings);
        EXPECT_FALSE(opened.line);
        EXPECT_TRUE(opened.lineFailed);
        EXPECT_EQ(opened.error.rfind("cannot connect to " + address + ": ", 0), 0U) << opened.error;
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    }
}

TEST(TcpLine, UnansweredConnectionFailsWithinAFewSeconds) {
    // A listener whose queue is full: the system drops further connection
    // requests, as a host that does not answer would.
    Peer peer;
    const std::vector<line::net::Socket> queued = peer.fillQueue();
    ASSERT_LT(queued.size(), 8U) << "the listener's queue never filled";
    const auto start = Clock::now();
    const line::OpenedLine opened = line::openLine("socket://" + peer.address, kSettings);
    const auto took = Clock::now() - start;
    EXPECT_FALSE(opened.line);
    EXPECT_TRUE(opened.lineFailed);
    EXPECT_NE(opened.error.find("no answer within 3 s"), std::string::npos) << opened.error;
    EXPECT_GT(took, std::chrono::milliseconds(2500));
    EXPECT_LT(took, std::chrono::seconds(6));
}

TEST(TcpLine, MalformedOrUnknownPortsAreUnusable) {
    struct Case {
        const char* port;
        const char* error;
    };
    const Case cases[] = {
        {"socket://localhost", "unusable port 'socket://localhost': expected socket://HOST:PORT"},
        {"socket://:4000", "unusable port 'socket://:4000': expected socket://HOST:PORT"},
        {"rfc2217://h:65536", "unusable port 'rfc2217://h:65536': expected rfc2217://HOST:PORT"},
        {"rfc2217://h:4x", "unusable port 'rfc2217://h:4x': expected rfc2217://HOST:PORT"},
        {"socket-listen://127.0.0.1",
         "unusable port 'socket-listen://127.0.0.1': expected "
         "socket-listen://HOST:PORT"},
        {"xyz://127.0.0.1:4000",
         "unusable port 'xyz://127.0.0.1:4000': a port is a serial device (such as "
#if defined(_WIN32)
         "COM3"
#else
         "/dev/ttyUSB0"
#endif
         "), socket://HOST:PORT, rfc2217://HOST:PORT or socket-listen://HOST:PORT"},
    };
    for (const Case& c : cases) {
        const line::OpenedLine opened = line::openLine(c.port, kSettings);
        EXPECT_FALSE(opened.line) << c.port;
        EXPECT_FALSE(opened.lineFailed) << c.port;
        EXPECT_EQ(opened.error, c.error);
    }
}

TEST(ListeningLine, ReadyAtOnceTakesOnePeerAtATimeAndListensAgainWhenItLeaves) {
    line::OpenedLine listening = line::openLine("socket-listen://127.0.0.1:0", kSettings);
    ASSERT_TRUE(listening.line) << listening.error;
    const std::string name = listening.line->name();
    ASSERT_EQ(name.rfind("socket-listen://127.0.0.1:", 0), 0U) << name;
    const std::string address = name.substr(16);
    EXPECT_NE(address, "127.0.0.1:0");
    std::uint8_t buffer[16];
    EXPECT_EQ(listening.line->read(buffer, sizeof buffer, 100).status, Line::ReadStatus::Timeout);

    // The port is taken while it listens.
    const line::OpenedLine twice = line::openLine("socket-listen://" + address, kSettings);
    EXPECT_FALSE(twice.line);
    EXPECT_FALSE(twice.lineFailed);
    EXPECT_EQ(twice.error.rfind("cannot listen on " + address + ": ", 0), 0U) << twice.error;

    line::OpenedLine client = line::openLine("socket://" + address, kSettings);
    ASSERT_TRUE(client.line) << client.error;
    ASSERT_TRUE(line::wentOut(client.line->write(kFrame.data(), kFrame.size())));
    EXPECT_EQ(read(*listening.line, kFrame.size()), kFrame);
    const Bytes answer{0x10, 0xFF};
    ASSERT_TRUE(line::wentOut(listening.line->write(answer.data(), answer.size())))
        << listening.line->error();
    EXPECT_EQ(read(*client.line, answer.size()), answer);

    // A second host is refused while the first is on.
    const line::OpenedLine second = line::openLine("socket://" + address, kSettings);
    EXPECT_FALSE(second.line);
    EXPECT_TRUE(second.lineFailed);

    // The first leaves: the same port takes the next host, and what it sends.
    client.line.reset();
    EXPECT_EQ(listening.line->read(buffer, sizeof buffer, 3000).status, Line::ReadStatus::Timeout)
        << listening.line->error();
    line::OpenedLine next = line::openLine("socket://" + address, kSettings);
    ASSERT_TRUE(next.line) << next.error;
    ASSERT_TRUE(line::wentOut(next.line->write(kFrame.data(), kFrame.size())));
    EXPECT_EQ(read(*listening.line, kFrame.size()), kFrame);
}

#if !defined(_WIN32)
// A host that resets its connection leaves as one that closes it: the
// listening line waits for the next host, it does not fail.
TEST(ListeningLine, AHostThatResetsTheConnectionLeavesAndTheNextIsTaken) {
    line::OpenedLine listening = line::openLine("socket-listen://127.0.0.1:0", kSettings);
    ASSERT_TRUE(listening.line) << listening.error;
    const std::string address = listening.line->name().substr(16);
    const auto colon = address.rfind(':');
    const line::net::HostPort where{address.substr(0, colon), address.substr(colon + 1)};
    std::string error;
    std::string hostAddress;
    {
        line::net::Socket host = line::net::connectTo(where, Clock::now() + std::chrono::seconds(3), error);
        ASSERT_TRUE(host.valid()) << error;
        hostAddress = line::net::localAddress(host);
        ASSERT_EQ(::send(host.handle(), kFrame.data(), kFrame.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(kFrame.size()));
        EXPECT_EQ(read(*listening.line, kFrame.size()), kFrame);
        const linger abrupt{1, 0};
        ::setsockopt(host.handle(), SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
    }
    std::uint8_t buffer[16];
    EXPECT_EQ(listening.line->read(buffer, sizeof buffer, 1000).status, Line::ReadStatus::Timeout)
        << listening.line->error();
    EXPECT_EQ(listening.line->error(), "");
    std::vector<std::string> notices;
    for (const Line::Notice& notice : listening.line->takeNotices()) notices.push_back(notice.text);
    // Named by the host's own address, not the port it came to.
    EXPECT_EQ(notices, (std::vector<std::string>{"host " + hostAddress + " connected",
                                                 "host " + hostAddress + " left"}));

    line::OpenedLine next = line::openLine("socket://" + address, kSettings);
    ASSERT_TRUE(next.line) << next.error;
    ASSERT_TRUE(line::wentOut(next.line->write(kFrame.data(), kFrame.size())));
    EXPECT_EQ(read(*listening.line, kFrame.size()), kFrame);
}
#endif

// RFC 2217 from the server's side: what the line sends, scripted answers.
constexpr std::uint8_t IAC = 0xFF, SB = 0xFA, SE = 0xF0, WILL = 0xFB, WONT = 0xFC, DO = 0xFD, DONT = 0xFE;
constexpr std::uint8_t COM_PORT = 44;

Bytes sub(std::uint8_t code, Bytes value) {
    Bytes out{IAC, SB, COM_PORT, code};
    out.insert(out.end(), value.begin(), value.end());
    out.insert(out.end(), {IAC, SE});
    return out;
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(Rfc2217Line, SetsTheRemotePortAndWarnsAboutWhatItDidNotConfirm) {
    Peer peer;
    Bytes heard;
    std::unique_ptr<Connection> server;
    std::thread device([&] {
        server = peer.accept();
        if (!server) return;
        heard = receive(*server, 15);  // the client's offers and requests
        // Agrees to the option, asks for an option nobody offered, and
        // puts some line data and a modem state notice in between.
        const Bytes answer = join({{IAC, DO, COM_PORT, IAC, WILL, 0, IAC, DO, 0, IAC, WILL, 1, IAC, DO, 24},
                                   {0x41, IAC, IAC},
                                   sub(107, {0x30})});
        server->send(answer.data(), answer.size());
        // Five settings, then the replies to the refused options.
        Bytes settings = receive(*server, 10 + 7 + 7 + 7 + 7 + 6);
        heard.insert(heard.end(), settings.begin(), settings.end());
        const Bytes confirmations = join({sub(101, {0x00, 0x00, 0x25, 0x80}),
                                          sub(102, {8}),
                                          sub(103, {3}),
                                          sub(105, {1}),
                                          {0x42}});  // no stop size reply
        server->send(confirmations.data(), confirmations.size());
    });
    const auto start = Clock::now();
    line::OpenedLine opened = line::openLine("rfc2217://" + peer.address, kSettings);
    const auto took = Clock::now() - start;
    device.join();
    ASSERT_TRUE(opened.line) << opened.error;
    ASSERT_TRUE(server);
    const std::string name = "rfc2217://" + peer.address;
    EXPECT_EQ(opened.warnings, (std::vector<std::string>{name + " did not keep data bits 7 (it has 8)",
                                                         name + " did not confirm stop bits 2"}));
    // It waited a short time for the missing reply, no longer.
    EXPECT_LT(took, std::chrono::seconds(4));

    ASSERT_GE(heard.size(), 15U);
    EXPECT_EQ(Bytes(heard.begin(), heard.begin() + 15),
              (Bytes{IAC, WILL, 0, IAC, DO, 0, IAC, WILL, 3, IAC, DO, 3, IAC, WILL, COM_PORT}));
    for (const Bytes& expected : {sub(1, {0x00, 0x00, 0x25, 0x80}), sub(2, {7}), sub(3, {3}), sub(4, {2}),
                                  sub(5, {1}), Bytes{IAC, DONT, 1}, Bytes{IAC, WONT, 24}}) {
        EXPECT_TRUE(contains(heard, expected)) << ::testing::PrintToString(expected);
    }
    // Already agreed options are not answered again, so no loop starts.
    EXPECT_FALSE(contains(Bytes(heard.begin() + 15, heard.end()), {IAC, WILL, COM_PORT}));

    // Line data that came during the set-up, without the Telnet framing.
    EXPECT_EQ(read(*opened.line, 3), (Bytes{0x41, 0xFF, 0x42}));

    // 0xFF doubled on the way out, undone on the way in.
    ASSERT_TRUE(line::wentOut(opened.line->write(kFrame.data(), kFrame.size())));
    EXPECT_EQ(receive(*server, 9, 1000), (Bytes{0xFF, 0xFF, 0x01, 0x00, 0x07, 0x00, 0xFF, 0xFF, 0x07}));
    const Bytes framed = join({{0xFF, 0xFF, 0x01, IAC, 0xF1}, sub(106, {0x60}), {0x02, IAC, IAC}});
    ASSERT_TRUE(server->send(framed.data(), framed.size()));
    EXPECT_EQ(read(*opened.line, 4), (Bytes{0xFF, 0x01, 0x02, 0xFF}));

    server.reset();
    std::uint8_t buffer[8];
    EXPECT_EQ(opened.line->read(buffer, sizeof buffer, 3000).status, Line::ReadStatus::Closed);
}

TEST(Rfc2217Line, AServerWithoutTheOptionLeavesTheSettingsToItself) {
    struct Case {
        const char* what;
        Bytes answer;
        const char* warning;
    };
    const Case cases[] = {
        {"refused", {IAC, DONT, COM_PORT}, " refused the COM-PORT-OPTION"},
        {"silent", {}, " did not answer the COM-PORT-OPTION"},
    };
    for (const Case& c : cases) {
        Peer peer;
        Bytes after;
        std::thread device([&] {
            std::unique_ptr<Connection> server = peer.accept();
            if (!server) return;
            receive(*server, 15);
            if (!c.answer.empty()) server->send(c.answer.data(), c.answer.size());
            after = receive(*server, 64, 2500);
        });
        const auto start = Clock::now();
        line::OpenedLine opened = line::openLine("rfc2217://" + peer.address, kSettings);
        const auto took = Clock::now() - start;
        device.join();
        ASSERT_TRUE(opened.line) << c.what << ": " << opened.error;
        // A refusal is final: nothing more is waited for.
        if (!c.answer.empty()) {
            EXPECT_LT(took, std::chrono::milliseconds(500)) << c.what;
        }
        ASSERT_EQ(opened.warnings.size(), 1U) << c.what;
        EXPECT_EQ(opened.warnings[0], "rfc2217://" + peer.address + c.warning +
                                          ": the device server keeps its own line settings");
        // No settings were sent to a server that did not agree, and its
        // refusal of our offer is not answered (that would start a loop).
        EXPECT_FALSE(contains(after, {IAC, SB})) << c.what;
        EXPECT_FALSE(contains(after, {IAC, WONT, COM_PORT})) << c.what;
        EXPECT_FALSE(contains(after, {IAC, WILL, COM_PORT})) << c.what;
    }
}

// A server that agrees to everything and confirms the settings it is given,
// with flowControl as its flow control, then says more.
struct AgreeingServer {
    Peer peer;
    Bytes heard;
    std::unique_ptr<Connection> server;
    std::thread device;

    AgreeingServer(std::uint8_t flowControl, Bytes after, int lastLateMs = 0) {
        device = std::thread([this, flowControl, after, lastLateMs] {
            server = peer.accept();
            if (!server) return;
            heard = receive(*server, 15);
            const Bytes agree{IAC, DO, COM_PORT, IAC, WILL, 0, IAC, DO, 0, IAC, WILL, 3, IAC, DO, 3};
            server->send(agree.data(), agree.size());
            const Bytes settings = receive(*server, 10 + 7 + 7 + 7 + 7);
            heard.insert(heard.end(), settings.begin(), settings.end());
            const Bytes confirmations =
                join({sub(101, {0x00, 0x00, 0x25, 0x80}), sub(102, {7}), sub(103, {3}), sub(104, {2})});
            server->send(confirmations.data(), confirmations.size());
            std::this_thread::sleep_for(std::chrono::milliseconds(lastLateMs));
            const Bytes last = sub(105, {flowControl});
            server->send(last.data(), last.size());
            if (!after.empty()) server->send(after.data(), after.size());
        });
    }
    ~AgreeingServer() {
        if (device.joinable()) device.join();
    }
    Bytes heardLater(int ms) {
        if (device.joinable()) device.join();
        const Bytes more = receive(*server, 64, ms);
        heard.insert(heard.end(), more.begin(), more.end());
        return heard;
    }
};

TEST(Rfc2217Line, WarnsWhenTheServerKeepsFlowControl) {
    struct Case {
        std::uint8_t control;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {1, {}},
        {3, {" did not keep no flow control (it has flow control setting 3)"}},
    };
    for (const Case& c : cases) {
        // The fifth confirmation comes late: the wait is for all five.
        AgreeingServer agreeing(c.control, {}, 400);
        line::OpenedLine opened = line::openLine("rfc2217://" + agreeing.peer.address, kSettings);
        ASSERT_TRUE(opened.line) << opened.error;
        std::vector<std::string> expected;
        for (const std::string& warning : c.warnings)
            expected.push_back("rfc2217://" + agreeing.peer.address + warning);
        EXPECT_EQ(opened.warnings, expected) << int(c.control);
    }
}

TEST(Rfc2217Line, AnswersAnOptionSwitchedOffAfterAgreementAndOnAgain) {
    AgreeingServer agreeing(1, {IAC, WONT, 0, IAC, DONT, 3, IAC, WILL, 0, IAC, DO, 3});
    line::OpenedLine opened = line::openLine("rfc2217://" + agreeing.peer.address, kSettings);
    ASSERT_TRUE(opened.line) << opened.error;
    std::uint8_t buffer[8];
    opened.line->read(buffer, sizeof buffer, 200);
    const Bytes heard = agreeing.heardLater(300);
    // After the offers and the settings, each change is answered once.
    const Bytes later(heard.begin() + 15 + 10 + 7 + 7 + 7 + 7, heard.end());
    EXPECT_EQ(later, (Bytes{IAC, DONT, 0, IAC, WONT, 3, IAC, DO, 0, IAC, WILL, 3}))
        << ::testing::PrintToString(later);
}

#if !defined(_WIN32)
// A peer that talks while nobody reads costs bounded memory: what is kept
// for the next read is its newest bytes, at most Connection::kKeptIncoming.
TEST(TcpLine, APeersUnreadBytesAreKeptWithinABound) {
    Peer peer;
    line::OpenedLine opened = line::openLine("socket-listen://127.0.0.1:0", kSettings);
    ASSERT_TRUE(opened.line);
    std::string error;
    const std::string address = opened.line->name().substr(16);
    const auto colon = address.rfind(':');
    line::net::Socket talker = line::net::connectTo({address.substr(0, colon), address.substr(colon + 1)},
                                                    Clock::now() + std::chrono::milliseconds(3000), error);
    ASSERT_TRUE(talker.valid()) << error;
    constexpr std::size_t kTalked = 4 * Connection::kKeptIncoming;
    Bytes talk(kTalked);
    for (std::size_t i = 0; i < kTalked; ++i) talk[i] = static_cast<std::uint8_t>(i % 251);
    std::atomic<bool> talked{false};
    std::atomic<bool> over{false};
    std::thread speaker([&] {
        std::size_t done = 0;
        while (done < kTalked) {
            const auto sent = ::send(talker.handle(), talk.data() + done, kTalked - done, MSG_NOSIGNAL);
            if (sent > 0) {
                done += static_cast<std::size_t>(sent);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        talked = true;
        // Reads what it is sent, so that its acknowledgements come at once.
        std::uint8_t sink[512];
        while (!over) {
            if (::recv(talker.handle(), sink, sizeof sink, MSG_DONTWAIT) <= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    });
    // The first read takes the connection; then only writes, which take in
    // what the peer says meanwhile.
    std::uint8_t first[1];
    ASSERT_EQ(opened.line->read(first, 1, 3000).status, Line::ReadStatus::Data);
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (!talked && Clock::now() < until) {
        ASSERT_TRUE(line::wentOut(opened.line->write(kFrame.data(), 1))) << opened.line->error();
    }
    // Enough writes to take in all that the system still holds for it.
    for (std::size_t i = 0; i < 2 * kTalked / 512; ++i) {
        ASSERT_TRUE(line::wentOut(opened.line->write(kFrame.data(), 1))) << opened.line->error();
    }
    over = true;
    speaker.join();
    const Bytes kept = read(*opened.line, kTalked, 500);
    EXPECT_LE(kept.size(), Connection::kKeptIncoming + 512);
    ASSERT_GE(kept.size(), 512U);
    EXPECT_TRUE(std::equal(kept.end() - 512, kept.end(), talk.end() - 512)) << "the newest bytes are kept";
}
#endif

TEST(TcpLine, APeerThatStopsReadingFailsAsBlocked) {
    Peer peer;
    int small = 2048;
    ::setsockopt(peer.listener.handle(), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&small),
                 sizeof small);
    line::OpenedLine opened = line::openLine("socket://" + peer.address, {230400, 8, 'N', 1});
    ASSERT_TRUE(opened.line) << opened.error;
    std::unique_ptr<Connection> server = peer.accept();  // and never reads
    ASSERT_TRUE(server);
    const auto until = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < until && line::wentOut(opened.line->write(kFrame.data(), kFrame.size()))) {
    }
    EXPECT_EQ(opened.line->error().rfind("line blocked: socket://" + peer.address + " took nothing for", 0),
              0U)
        << opened.line->error();
}

// A stop request (as Ctrl-C makes) ends every wait of the line within 100 ms
// and is no failure of the line.
class StopRequest : public ::testing::Test {
protected:
    void TearDown() override { tools::clearStopRequest(); }

    // Runs wait, requesting a stop after 300 ms; how long wait took after it.
    template <typename Wait>
    std::chrono::milliseconds afterStop(Wait wait) {
        std::thread requester([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            tools::requestStop();
        });
        const auto start = Clock::now();
        wait();
        const auto took = Clock::now() - start;
        requester.join();
        return std::chrono::duration_cast<std::chrono::milliseconds>(took) - std::chrono::milliseconds(300);
    }
};

TEST_F(StopRequest, EndsAHangingConnect) {
    Peer peer;
    const std::vector<line::net::Socket> queued = peer.fillQueue();
    ASSERT_LT(queued.size(), 8U) << "the listener's queue never filled";
    line::OpenedLine opened;
    EXPECT_LT(afterStop([&] { opened = line::openLine("socket://" + peer.address, kSettings); }).count(),
              100);
    EXPECT_FALSE(opened.line);
    EXPECT_TRUE(opened.stopped);
    EXPECT_FALSE(opened.lineFailed) << opened.error;
}

TEST_F(StopRequest, EndsANegotiationWithASilentServerWithoutWarnings) {
    Peer peer;
    std::unique_ptr<Connection> server;
    std::thread device([&] { server = peer.accept(); });
    line::OpenedLine opened;
    EXPECT_LT(afterStop([&] { opened = line::openLine("rfc2217://" + peer.address, kSettings); }).count(),
              100);
    device.join();
    EXPECT_TRUE(opened.stopped);
    EXPECT_FALSE(opened.lineFailed);
    EXPECT_TRUE(opened.warnings.empty());
}

TEST_F(StopRequest, EndsTheEndOfASessionWithAStalledServerAndTheWaitForTheLine) {
    Peer peer;
    line::OpenedLine opened = line::openLine("socket://" + peer.address, {1200, 8, 'N', 1});
    ASSERT_TRUE(opened.line) << opened.error;
    std::unique_ptr<Connection> server = peer.accept();  // takes the bytes, never answers the end
    ASSERT_TRUE(server);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(line::wentOut(opened.line->write(kFrame.data(), kFrame.size())));
    EXPECT_LT(afterStop([&] { opened.line->finish(); }).count(), 100);
    tools::clearStopRequest();

    // A motion frame waiting for a slow line is cut short (handed over or
    // not sent); a stop after the request still goes, and neither is a
    // failure.
    line::OpenedLine slow = line::openLine("socket://" + peer.address, {1200, 8, 'N', 1});
    ASSERT_TRUE(slow.line) << slow.error;
    std::unique_ptr<Connection> second = peer.accept();
    ASSERT_TRUE(second);
    const Bytes stop{0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01};
    EXPECT_LT(afterStop([&] {
                  while (!tools::stopRequested() &&
                         slow.line->write(kFrame.data(), kFrame.size()) == Line::Taken::ByLine) {
                  }
              }).count(),
              100);
    EXPECT_EQ(slow.line->error(), "");
    EXPECT_TRUE(line::wentOut(slow.line->write(stop.data(), stop.size()))) << slow.line->error();
    Bytes got = receive(*second, 7 * 10, 1500);
    ASSERT_GE(got.size(), 7U);
    EXPECT_EQ(Bytes(got.end() - 7, got.end()), stop);
    EXPECT_EQ(got.size() % 7, 0U);
}

}  // namespace
}  // namespace zelvo::test
