// Taken by the line over a device server: a write returns once its frame's
// time on the camera line has passed and the server has every byte, so that
// at most the frame being taken is ahead of a stop.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "device_server.hpp"
#include "line.hpp"
#include "stop_request.hpp"

namespace zelvo::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const std::vector<std::uint8_t> kMove{0xFF, 0x01, 0x00, 0x04, 0x20, 0x00, 0x25};
const std::vector<std::uint8_t> kStop{0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01};

TEST(Taken, AWriteReturnsOnceItsFrameIsOnTheCameraLine) {
    for (const char* scheme : {"socket", "rfc2217"}) {
        ServedLine served(scheme);
        DeviceServer& server = served.server;
        line::OpenedLine& opened = served.opened;
        ASSERT_TRUE(opened.line) << scheme << ": " << opened.error;
        EXPECT_EQ(opened.line->bestTaken(), line::Line::Taken::ByLine) << scheme;
        const auto start = Clock::now();
        for (std::size_t i = 1; i <= 10; ++i) {
            ASSERT_EQ(opened.line->write(kMove.data(), kMove.size()), line::Line::Taken::ByLine) << scheme;
            // Its last byte went on the line at most a few ms before.
            EXPECT_TRUE(server.waitForBytes(7 * i, milliseconds(5))) << scheme << ": frame " << i;
        }
        EXPECT_GE(Clock::now() - start, 10 * 7 * server.byteTime() - milliseconds(2)) << scheme;
        EXPECT_EQ(opened.line->takenWords(line::Line::Taken::ByLine), "taken by the line");
    }
}

// A stop request while a frame waits to be taken ends the wait: the frame
// was handed over, not known to be on the line; the stop written next is on
// the line within two frame times of the request.
TEST(Taken, AStopRequestEndsTheWaitForTheLine) {
    DeviceServer::Options options;
    options.baud = 1200;  // 58 ms a frame
    DeviceServer server(options);
    line::OpenedLine opened = line::openLine(server.port(), {1200, 8, 'N', 1});
    ASSERT_TRUE(opened.line) << opened.error;
    std::thread requester([] {
        std::this_thread::sleep_for(milliseconds(330));
        tools::requestStop();
    });
    line::Line::Taken last = line::Line::Taken::ByLine;
    while (last == line::Line::Taken::ByLine && !tools::stopRequested()) {
        last = opened.line->write(kMove.data(), kMove.size());
    }
    requester.join();
    const auto requested = Clock::now();
    EXPECT_NE(last, line::Line::Taken::Failed) << opened.line->error();
    const line::Line::Taken stop = opened.line->write(kStop.data(), kStop.size());
    tools::clearStopRequest();
    EXPECT_EQ(stop, line::Line::Taken::ByLine) << opened.line->error();
    ASSERT_TRUE(server.waitForBytes(14, milliseconds(1000)));
    const auto frames = server.frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_TRUE(frames.back().isStop());
    const auto frameTime = 7 * server.byteTime();
    EXPECT_LE(frames.back().at - requested, 2 * frameTime + milliseconds(20));
}

}  // namespace
}  // namespace zelvo::test
