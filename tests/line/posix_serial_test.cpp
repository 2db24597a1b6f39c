// The local serial line on POSIX: its settings, and a real device (a
// pseudo-terminal) opened exclusively, read back, hung up and blocked.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "line.hpp"
#include "posix_serial.hpp"
#include "pseudo_terminal.hpp"
#include "stop_request.hpp"

namespace zelvo::test {

// The drain call as a real port makes it: it returns once the port has sent
// what was written, here after the time a test sets (a pseudo-terminal has
// no line speed to wait for).
std::atomic<int> gDrainMs{0};
std::atomic<int> gDrains{0};

}  // namespace zelvo::test

extern "C" int tcdrain(int fd) {
    using Drain = int (*)(int);
    static const Drain real = reinterpret_cast<Drain>(::dlsym(RTLD_NEXT, "tcdrain"));
    ++zelvo::test::gDrains;
    std::this_thread::sleep_for(std::chrono::milliseconds(zelvo::test::gDrainMs.load()));
    return real(fd);
}

namespace zelvo::test {
namespace {

using line::Line;
using line::parseLineSettings;

TEST(PosixLineSettings, AppliedAsRawModeWithoutFlowControl) {
    termios tio{};
    tio.c_iflag = IXON | IXOFF | ICRNL;
    tio.c_oflag = OPOST;
    tio.c_lflag = ICANON | ECHO | ISIG;
    tio.c_cflag = CRTSCTS | CS5;
    line::applyLineSettings(tio, *parseLineSettings("19200,7O2"));
    EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B19200));
    EXPECT_EQ(cfgetispeed(&tio), static_cast<speed_t>(B19200));
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS7));
    EXPECT_EQ(tio.c_cflag & (PARENB | PARODD | CSTOPB | CLOCAL | CREAD),
              static_cast<tcflag_t>(PARENB | PARODD | CSTOPB | CLOCAL | CREAD));
    EXPECT_EQ(tio.c_cflag & CRTSCTS, 0U);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL), 0U);
    EXPECT_EQ(tio.c_oflag & OPOST, 0U);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0U);

    line::applyLineSettings(tio, *parseLineSettings("4800,8N1"));
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | PARODD | CSTOPB), 0U);
}

TEST(PosixLineSettings, ReadBackGivesWhatWasApplied) {
    for (const char* text : {"1200,5E1", "2400,6O2", "4800,7N1", "9600,8E2", "57600,8O1", "230400,8N2"}) {
        termios tio{};
        const line::LineSettings settings = *parseLineSettings(text);
        line::applyLineSettings(tio, settings);
        const line::KeptSettings kept = line::keptSettings(tio);
        EXPECT_EQ(line::settingsNotKept("P", settings, kept), std::vector<std::string>{}) << text;
    }
    termios odd{};
    ::cfsetospeed(&odd, B300);
    EXPECT_EQ(line::keptSettings(odd).baud, -1);
}

line::OpenedLine open(const std::string& device, const char* settings = "4800,8N1") {
    return line::openLine(device, *parseLineSettings(settings));
}

TEST(PosixSerialLine, CarriesBytesBothWaysExactly) {
    PseudoTerminal pty;
    line::OpenedLine opened = open(pty.device);
    ASSERT_TRUE(opened.line) << opened.error;
    EXPECT_EQ(opened.line->name(), pty.device);
    const std::vector<std::uint8_t> frame{0xFF, 0x01, 0x00, 0x0A, 0x0D, 0x11, 0x13};
    ASSERT_TRUE(line::wentOut(opened.line->write(frame.data(), frame.size()))) << opened.line->error();
    std::string wire;
    while (wire.size() < frame.size() && readAvailable(pty.master, wire, 1000) > 0) {
    }
    EXPECT_EQ(std::vector<std::uint8_t>(wire.begin(), wire.end()), frame);

    ASSERT_EQ(::write(pty.master, "\xFF\x11\x13\x0D", 4), 4);
    std::uint8_t buffer[16];
    const Line::ReadResult got = opened.line->read(buffer, sizeof buffer, 1000);
    ASSERT_EQ(got.status, Line::ReadStatus::Data);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got.count), "\xFF\x11\x13\x0D");
    EXPECT_EQ(opened.line->read(buffer, sizeof buffer, 50).status, Line::ReadStatus::Timeout);

    // A frame handed over is in the port's queue, not with a device server.
    EXPECT_EQ(opened.line->takenWords(Line::Taken::Handed), "written to the port, not known to have left it");
    EXPECT_EQ(opened.line->takenWords(Line::Taken::ByLine), "taken by the line");
}

TEST(PosixSerialLine, SecondOpenerIsRefusedUntilTheFirstLetsGo) {
    PseudoTerminal pty;
    line::OpenedLine first = open(pty.device);
    ASSERT_TRUE(first.line) << first.error;
    const line::OpenedLine second = open(pty.device);
    EXPECT_FALSE(second.line);
    EXPECT_FALSE(second.lineFailed);
    EXPECT_EQ(second.error, pty.device + " is in use by another program");
    first.line.reset();
    EXPECT_TRUE(open(pty.device).line);
}

TEST(PosixSerialLine, WarnsAboutSettingsThePortDidNotKeep) {
    PseudoTerminal pty;
    // A pseudo-terminal keeps the speed and the stop bits, but neither
    // parity nor a character size other than 8.
    const line::OpenedLine opened = open(pty.device, "9600,7E2");
    ASSERT_TRUE(opened.line) << opened.error;
    EXPECT_EQ(opened.warnings, (std::vector<std::string>{pty.device + " did not keep data bits 7 (it has 8)",
                                                         pty.device + " did not keep parity E (it has N)"}));
    termios tio{};
    ASSERT_EQ(::tcgetattr(pty.slave, &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B9600));
    EXPECT_NE(tio.c_cflag & CSTOPB, 0U);
    EXPECT_EQ(open(pty.device + "x").error.find("cannot open " + pty.device + "x: "), 0U);
}

TEST(PosixSerialLine, HangUpFailsTheWriteAndClosesTheRead) {
    PseudoTerminal pty;
    line::OpenedLine opened = open(pty.device);
    ASSERT_TRUE(opened.line) << opened.error;
    pty.hangUp();
    const std::uint8_t frame[] = {0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01};
    EXPECT_FALSE(line::wentOut(opened.line->write(frame, sizeof frame)));
    EXPECT_EQ(opened.line->error().rfind(line::lostLine(pty.device, "it hung up"), 0), 0U)
        << opened.line->error();
    // The line stays failed; a read says the far side is gone.
    EXPECT_FALSE(line::wentOut(opened.line->write(frame, sizeof frame)));
    std::uint8_t buffer[8];
    EXPECT_EQ(opened.line->read(buffer, sizeof buffer, 1000).status, Line::ReadStatus::Closed);

    PseudoTerminal other;
    line::OpenedLine reader = open(other.device);
    ASSERT_TRUE(reader.line);
    other.hangUp();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(reader.line->read(buffer, sizeof buffer, 5000).status, Line::ReadStatus::Closed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(reader.line->error().rfind(line::lostLine(other.device, "it hung up"), 0), 0U)
        << reader.line->error();
}

// A port that drains at once (here a pseudo-terminal) still takes frames no
// faster than the line carries them: 7 bytes at 4800,8N1 take 14.6 ms.
TEST(PosixSerialLine, FramesAreTakenNoFasterThanTheLineCarriesThem) {
    PseudoTerminal pty;
    const struct {
        const char* settings;
        std::chrono::microseconds frame;
    } kCases[] = {{"4800,8N1", std::chrono::microseconds(14584)},
                  {"1200,8E2", std::chrono::microseconds(70000)},
                  {"115200,8N1", std::chrono::microseconds(608)}};
    const std::vector<std::uint8_t> frame{0xFF, 0x01, 0x00, 0x07, 0x00, 0x05, 0x0D};
    for (const auto& c : kCases) {
        line::OpenedLine opened = open(pty.device, c.settings);
        ASSERT_TRUE(opened.line) << opened.error;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 6; ++i) {
            ASSERT_EQ(opened.line->write(frame.data(), frame.size()), Line::Taken::ByLine) << c.settings;
        }
        EXPECT_GE(std::chrono::steady_clock::now() - start, 6 * c.frame) << c.settings;
        pty.drain(50);
    }
}

// A hang-up while the port sends a frame written whole: the frame may have
// reached the camera, so it is not known, and the words say so.
TEST(PosixSerialLine, AHangUpDuringTheDrainLeavesTheFrameNotKnown) {
    PseudoTerminal pty;
    line::OpenedLine opened = open(pty.device);
    ASSERT_TRUE(opened.line) << opened.error;
    const std::uint8_t frame[] = {0xFF, 0x01, 0x00, 0x02, 0x2B, 0x00, 0x2E};
    gDrainMs = 300;
    std::thread hangUp([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pty.hangUp();
    });
    const Line::Taken taken = opened.line->write(frame, sizeof frame);
    hangUp.join();
    gDrainMs = 0;
    EXPECT_EQ(taken, Line::Taken::Lost) << opened.line->error();
    EXPECT_TRUE(line::failedOn(taken));
    EXPECT_FALSE(line::wentOut(taken));
    EXPECT_EQ(opened.line->takenWords(taken),
              "written to the port, then the line failed: not known to have left it");
    EXPECT_EQ(opened.line->error().rfind(line::lostLine(pty.device, "it hung up"), 0), 0U)
        << opened.line->error();
    // Nothing more is written on a failed line: the next frame is not sent.
    EXPECT_EQ(opened.line->write(frame, sizeof frame), Line::Taken::Failed);
}

TEST(PosixSerialLine, ALineNobodyReadsFailsAsBlockedInsteadOfHanging) {
    PseudoTerminal pty;
    line::OpenedLine opened = open(pty.device);
    ASSERT_TRUE(opened.line) << opened.error;
    // Far more than a pseudo-terminal buffers, and nobody reads the far side.
    const std::vector<std::uint8_t> flood(1 << 20, 0x55);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(line::wentOut(opened.line->write(flood.data(), flood.size())));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    EXPECT_EQ(opened.line->error().rfind("line blocked: nothing could be written to " + pty.device, 0), 0U)
        << opened.line->error();
}

// Frames written until the line blocks: what reaches the far end is whole
// frames only, so that the next session's first frame is not spoiled.
TEST(PosixSerialLine, ABlockedLineHoldsNoTornFrame) {
    PseudoTerminal pty;
    const std::vector<std::uint8_t> frame{0xFF, 0x01, 0x00, 0x04, 0x20, 0x00, 0x25};
    {
        line::OpenedLine opened = open(pty.device, "230400,8N1");
        ASSERT_TRUE(opened.line) << opened.error;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until &&
               line::wentOut(opened.line->write(frame.data(), frame.size()))) {
        }
        EXPECT_EQ(opened.line->error().rfind("line blocked: ", 0), 0U) << opened.line->error();
    }
    line::OpenedLine next = open(pty.device);
    ASSERT_TRUE(next.line) << next.error;
    const std::vector<std::uint8_t> stop{0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01};
    pty.drain(100);
    ASSERT_TRUE(line::wentOut(next.line->write(stop.data(), stop.size()))) << next.line->error();
    pty.drain(200);
    const std::vector<std::uint8_t> got = pty.bytes();
    EXPECT_EQ(got.size() % 7, 0U) << got.size() << " bytes";
    ASSERT_GE(got.size(), 7U);
    EXPECT_EQ(std::vector<std::uint8_t>(got.end() - 7, got.end()), stop);
}

// Taken by the line: a write returns only once the port has sent its frame,
// so that frames never pile up in the port's buffer ahead of a stop.
TEST(PosixSerialLine, AWriteReturnsOnlyOnceThePortHasSentTheFrame) {
    PseudoTerminal pty;
    line::OpenedLine opened = open(pty.device);
    ASSERT_TRUE(opened.line) << opened.error;
    const std::vector<std::uint8_t> frame{0xFF, 0x01, 0x00, 0x04, 0x20, 0x00, 0x25};
    gDrainMs = 40;
    gDrains = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) {
        const auto before = std::chrono::steady_clock::now();
        EXPECT_EQ(opened.line->write(frame.data(), frame.size()), Line::Taken::ByLine)
            << opened.line->error();
        EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(40)) << "frame " << i;
    }
    gDrainMs = 0;
    EXPECT_EQ(gDrains.load(), 5);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    ASSERT_TRUE(pty.waitForBytes(35, std::chrono::milliseconds(2000)));
}

// A stop request ends the wait of a blocked line within 100 ms: a motion
// frame is then not sent (a part of it already written is dropped from the
// port), and that is no failure ("line blocked" would keep the stop from
// following), whether the line blocked before the frame's first byte or
// within it. A stop frame after the request goes if the line takes it
// within a short time, and the far end holds whole frames.
TEST(PosixSerialLine, AStopRequestEndsTheWaitOfABlockedLine) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> frame;
    };
    const Case cases[] = {
        {"blocked before a byte", {0x55}},  // one byte a write: never part of one
        {"blocked within a frame", {0xFF, 0x01, 0x00, 0x04, 0x20, 0x00, 0x25}},
    };
    for (const Case& c : cases) {
        PseudoTerminal pty;
        // The fastest speed, so that the frames fill the far side's buffer
        // soon at the line's pace.
        line::OpenedLine opened = open(pty.device, "230400,8N1");
        ASSERT_TRUE(opened.line) << opened.error;
        // The request comes once a write has waited 300 ms: the line is
        // blocked, and its own limit is seconds away.
        using Clock = std::chrono::steady_clock;
        std::atomic<std::int64_t> writeBegan{Clock::now().time_since_epoch().count()};
        std::atomic<std::int64_t> requestedAt{0};
        std::atomic<bool> done{false};
        std::thread requester([&] {
            while (!done) {
                const auto began = Clock::time_point(Clock::duration(writeBegan.load()));
                if (Clock::now() - began > std::chrono::milliseconds(300)) {
                    requestedAt = Clock::now().time_since_epoch().count();
                    tools::requestStop();
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        Line::Taken last = Line::Taken::ByLine;
        const auto until = Clock::now() + std::chrono::seconds(60);
        while (last == Line::Taken::ByLine && Clock::now() < until) {
            writeBegan = Clock::now().time_since_epoch().count();
            last = opened.line->write(c.frame.data(), c.frame.size());
        }
        done = true;
        const auto ended = std::chrono::steady_clock::now();
        requester.join();
        EXPECT_LT(ended - std::chrono::steady_clock::time_point(
                              std::chrono::steady_clock::duration(requestedAt.load())),
                  std::chrono::milliseconds(100))
            << c.what;
        EXPECT_EQ(last, Line::Taken::NotSent) << c.what;
        EXPECT_EQ(opened.line->error(), "") << c.what;

        // Begun after the request, the stop's wait neither ends at once nor
        // runs to the line's full limit.
        const std::vector<std::uint8_t> stop{0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01};
        const auto start = std::chrono::steady_clock::now();
        const Line::Taken taken = opened.line->write(stop.data(), stop.size());
        const auto took = std::chrono::steady_clock::now() - start;
        tools::clearStopRequest();
        EXPECT_LT(took, std::chrono::milliseconds(tools::kAfterStopMs + 100)) << c.what;
        if (!line::wentOut(taken)) {
            EXPECT_GE(took, std::chrono::milliseconds(tools::kAfterStopMs - 20)) << c.what;
            EXPECT_EQ(opened.line->error().rfind("line blocked: ", 0), 0U) << opened.line->error();
        }
        if (c.frame.size() == 7) {
            pty.drain(100);
            EXPECT_EQ(pty.received.size() % 7, 0U) << pty.received.size() << " bytes";
        }
    }
}

}  // namespace
}  // namespace zelvo::test
