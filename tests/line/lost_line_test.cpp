// One message for one event: a device server that turns the client away
// with words, or resets the connection, reads the same whichever call
// noticed it and whether the system saw a close or a reset; the words come
// without Telnet's bytes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "device_server.hpp"
#include "line.hpp"

namespace zelvo::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const std::vector<std::uint8_t> kMove{0xFF, 0x01, 0x00, 0x04, 0x20, 0x00, 0x25};

enum class Noticed { ByRead, ByWriteAtOnce, ByWriteLater };

// Uses the line the way a session does until it is lost; its error then.
std::string lossAsSeen(line::Line& line, Noticed noticed) {
    if (noticed == Noticed::ByWriteLater) std::this_thread::sleep_for(milliseconds(300));
    const auto until = Clock::now() + std::chrono::seconds(5);
    std::uint8_t buffer[64];
    while (Clock::now() < until && line.error().empty()) {
        if (noticed == Noticed::ByRead) {
            line.read(buffer, sizeof buffer, 50);
        } else {
            line.write(kMove.data(), kMove.size());
        }
    }
    return line.error();
}

TEST(LostLine, OneEventReadsOneWayWhicheverCallNoticedIt) {
    struct Case {
        const char* what;
        bool busy;  // else the server resets the connection once it is on
        Noticed noticed;
        const char* why;
    };
    const Case cases[] = {
        {"busy, read", true, Noticed::ByRead, "the other end closed it, saying \"Port already in use\""},
        {"busy, write", true, Noticed::ByWriteAtOnce,
         "the other end closed it, saying \"Port already in use\""},
        {"busy, write after the close", true, Noticed::ByWriteLater,
         "the other end closed it, saying \"Port already in use\""},
        {"reset, read", false, Noticed::ByRead, "the other end closed it"},
        {"reset, write", false, Noticed::ByWriteAtOnce, "the other end closed it"},
    };
    for (const Case& c : cases) {
        DeviceServer server;
        if (c.busy) server.busy("Port already in use\r\n");
        line::OpenedLine opened = line::openLine(server.port(), {});
        ASSERT_TRUE(opened.line) << c.what << ": " << opened.error;
        if (!c.busy) {
            ASSERT_TRUE(server.waitForConnections(1, milliseconds(2000))) << c.what;
            server.reset();
        }
        EXPECT_EQ(lossAsSeen(*opened.line, c.noticed), line::lostLine(server.port(), c.why)) << c.what;
    }
}

// Through RFC 2217 a busy server's words follow its Telnet offers: the
// message holds the words alone.
TEST(LostLine, ABusyServersWordsComeWithoutTelnetBytes) {
    DeviceServer::Options options;
    options.telnet = true;
    DeviceServer server(options);
    server.busy("Port already in use\r\n");
    const line::OpenedLine opened = line::openLine(server.port("rfc2217"), {});
    EXPECT_FALSE(opened.line);
    EXPECT_TRUE(opened.lineFailed);
    EXPECT_EQ(opened.error, line::lostLine(server.port("rfc2217"),
                                           "the other end closed it, saying \"Port already in use\""));
}

}  // namespace
}  // namespace zelvo::test
