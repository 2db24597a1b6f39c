// The line doctor: the port's error marks read back, the doctor fed by the
// serial line model in-process with marks, and the simulator on a
// pseudo-terminal given the bytes a 4800-baud adapter receives from camera
// lines at other speeds, on swapped wires, from noise and from another
// device; the speed search finding the line's speed from what the model
// delivers at whatever speed the simulator has set the port to.
#include <gtest/gtest.h>
#include <termios.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "camsim_fixture.hpp"
#include "child_process.hpp"
#include "error_marks.hpp"
#include "line_doctor_runs.hpp"
#include "line_monitor.hpp"

namespace zelvo::camsim {
namespace {

using std::chrono::seconds;
using tools::UartCharacter;
using Flag = UartCharacter::Flag;
using Lines = std::vector<std::string>;

struct MarksCase {
    const char* stream;
    std::vector<UartCharacter> characters;
};

TEST(ErrorMarks, StreamsOfMarksReadBackAsTheCharactersAndTheirErrors) {
    const MarksCase cases[] = {
        {"01 02", {{0x01, Flag::None, 0}, {0x02, Flag::None, 0}}},
        {"FF FF 01", {{0xFF, Flag::None, 0}, {0x01, Flag::None, 0}}},             // a doubled data FF
        {"FF 00 00", {{0x00, Flag::Break, 0}}},                                   // a break
        {"FF 00 41 42", {{0x41, Flag::FramingError, 0}, {0x42, Flag::None, 0}}},  // an error byte
        {"FF 00 FF FF FF", {{0xFF, Flag::FramingError, 0}, {0xFF, Flag::None, 0}}},
        {"FF 07", {{0xFF, Flag::None, 0}, {0x07, Flag::None, 0}}},  // a lone FF, as it came
    };
    for (const MarksCase& c : cases) {
        ErrorMarkReader reader;
        std::vector<UartCharacter> read;
        for (const char byte : test::bytesOf(c.stream)) reader.feed(static_cast<std::uint8_t>(byte), 0, read);
        EXPECT_EQ(read, c.characters) << c.stream;
    }
    // The marked form of characters reads back as they were.
    const std::vector<UartCharacter> characters = {
        {0xFF, Flag::None, 0}, {0x00, Flag::Break, 0}, {0x00, Flag::None, 0}, {0x80, Flag::FramingError, 0}};
    ErrorMarkReader reader;
    std::vector<UartCharacter> read;
    for (const std::uint8_t byte : markErrors(characters)) reader.feed(byte, 0, read);
    EXPECT_EQ(read, characters);
}

// A port that reports errors, as a test line: the model's characters, marked.
struct MarkedCase {
    int senderBaud;
    bool inverted;
    std::string diagnosis;  // the start of the doctor's line
};

TEST(LineDoctorMarked, ThePortsErrorMarksReachTheDoctor) {
    const MarkedCase cases[] = {
        {9600, false,
         "line doctor: frames sent at 9600 baud (set --line 9600,8N1, or the camera's switches to 4800)"},
        {2400, false, "line doctor: frames sent at 2400 baud"},
        {4800, true, "line doctor: frames on swapped A/B wires (swap the A and B wires)"},
        {19200, true, "line doctor: frames sent at 19200 baud on swapped A/B wires"},
    };
    for (const MarkedCase& c : cases) {
        std::mt19937 random(7);
        tools::UartSignal::Sender sender;
        sender.baud = c.senderBaud;
        sender.inverted = c.inverted;
        tools::UartSignal signal(sender);
        putOnLine(signal, sessionTraffic(random, 40));
        tools::UartReceiver receiver;
        receiver.baud = 4800;
        receiver.phase = 0.3;
        const std::vector<UartCharacter> characters = tools::receive(signal, receiver);
        bool errors = false;
        for (const UartCharacter& character : characters) errors = errors || character.flag != Flag::None;
        EXPECT_TRUE(errors) << c.senderBaud;
        const std::vector<std::uint8_t> marked = markErrors(characters);
        LineMonitor monitor({1}, 4800, {}, true, true);
        std::vector<CameraBus::Event> events;
        monitor.feed(marked.data(), marked.size(), 0.0, events);
        Lines said;
        for (const CameraBus::Event& event : events) {
            if (event.kind == CameraBus::Event::Kind::Diagnosis) said.push_back(event.line);
        }
        ASSERT_EQ(said.size(), 1U) << c.senderBaud << "\n"
                                   << said[0] << "\n"
                                   << said[1] << "\n"
                                   << said.back();
        EXPECT_EQ(said[0].rfind(c.diagnosis, 0), 0U) << said[0];
    }
}

// However plain the bytes, the fingerprints are not the adapter: the doctor
// says 99 % at most.
TEST(LineDoctorCertainty, NeverMoreThan99PercentSure) {
    // Plain at once, and a pair that receivers make alike, sure after many bytes.
    const RunSetup setups[] = {
        {4800, true, 0, 0.3, 60}, {9600, false, 0, 0.6, 120}, {1200, false, 0, 0.3, 60}};
    for (const bool marked : {false, true}) {
        LineDoctor doctor(4800, {}, marked);
        for (const RunSetup& setup : setups) {
            const DoctorRun run = runDoctor(doctor, setup, 11);
            ASSERT_TRUE(run.firstSure) << setup.senderBaud;
            for (const LineDoctor::Diagnosis& said : run.said) {
                // The figure the documentation gives, not the constant: a
                // doctor made to claim more fails here too.
                EXPECT_LE(said.certainty, 0.99) << said.text;
                EXPECT_EQ(said.text.find("100 %"), std::string::npos) << said.text;
            }
        }
    }
}

// The bytes a 4800-baud adapter delivers for a session on the line (no
// errors or breaks: a pseudo-terminal cannot carry them).
std::string adapterBytes(int senderBaud, bool inverted, std::uint32_t seed, int frames,
                         int receiverBaud = 4800) {
    std::mt19937 random(seed);
    tools::UartSignal::Sender sender;
    sender.baud = senderBaud;
    sender.inverted = inverted;
    tools::UartSignal signal(sender);
    putOnLine(signal, sessionTraffic(random, frames));
    tools::UartReceiver receiver;
    receiver.baud = receiverBaud;
    receiver.phase = 0.6;
    std::string bytes;
    for (const UartCharacter& character : tools::receive(signal, receiver)) {
        bytes += static_cast<char>(character.byte);
    }
    return bytes;
}

struct PtyCase {
    const char* name;
    std::string bytes;
    std::string diagnosis;  // empty: none expected
    std::string alsoShown;  // a line that must be printed too
};

std::string noise(std::uint32_t seed, int count) {
    std::mt19937 random(seed);
    std::string bytes;
    for (int i = 0; i < count; ++i)
        bytes += static_cast<char>(std::uniform_int_distribution<int>(0, 255)(random));
    return bytes;
}

TEST(LineDoctorOnAPort, SaysWhatIsWrongOnceAsSoonAsItIsSure) {
    const PtyCase cases[] = {
        // First as one of a pair that receivers make alike, then on its own.
        {"9600 into 4800", adapterBytes(9600, false, 11, 120), "line doctor: frames sent at 9600 ", ""},
        // Receivers make 1200 baud on straight and on swapped wires alike:
        // both, then which.
        {"1200 into 4800", adapterBytes(1200, false, 12, 60), "line doctor: frames sent at 1200 baud", ""},
        {"115200 into 4800", adapterBytes(115200, false, 13, 120), "line doctor: frames sent at 115200 baud",
         ""},
        {"swapped wires", adapterBytes(4800, true, 14, 60),
         "line doctor: frames on swapped A/B wires (swap the A and B wires); ", ""},
        {"swapped wires at 2400", adapterBytes(2400, true, 15, 60),
         "line doctor: frames sent at 2400 baud on swapped A/B wires (swap the A and B wires, and set --line "
         "2400 "
         "or the camera's switches to 4800); ",
         ""},
        {"noise", noise(16, 300),
         "line doctor: noise, not frames (check the line's termination and ground); ", ""},
        {"another device", std::string(200, '\x55'),
         "line doctor: no fit: these bytes match no speed or wiring of camera frames (is it a camera "
         "line?); ",
         ""},
        // Frames with FF in them pass the pseudo-terminal's doubling intact.
        {"the right speed", adapterBytes(4800, false, 17, 30), "",
         "FF FF 00 00 00 00 FF  ignored: for address 255"},
    };
    for (const PtyCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::PseudoTerminal line;
        ASSERT_FALSE(line.device.empty());
        test::ChildProcess camera(test::kCamsim, {"--port", line.device});
        ASSERT_TRUE(camera.waitForOutput("listening", seconds(10))) << camera.outputSoFar();
        std::string bytes = c.bytes;
        if (!c.alsoShown.empty()) bytes += test::bytesOf("FF FF 00 00 00 00 FF");
        ASSERT_TRUE(line.send(bytes));
        if (!c.diagnosis.empty()) {
            ASSERT_TRUE(camera.waitForOutput(c.diagnosis, seconds(10))) << camera.outputSoFar();
        } else {
            ASSERT_TRUE(camera.waitForOutput(c.alsoShown, seconds(10))) << camera.outputSoFar();
        }
        camera.signal(SIGTERM);
        const test::ChildResult result = camera.finish(seconds(10));
        Lines said;
        for (const std::string& printed : test::lines(result.out)) {
            if (printed.rfind("line doctor:", 0) == 0) said.push_back(printed);
        }
        if (c.diagnosis.empty()) {
            EXPECT_TRUE(said.empty()) << result.out;
        } else {
            // Once when sure, or a pair and then which of the two, said as
            // such.
            ASSERT_GE(said.size(), 1U) << result.out;
            ASSERT_LE(said.size(), 2U) << result.out;
            EXPECT_EQ(said[0].rfind(c.diagnosis, 0), 0U) << said[0];
            if (said.size() == 2) {
                EXPECT_NE(said[0].find(" or "), std::string::npos) << said[0];
                const std::string apart = "line doctor: now told apart: ";
                ASSERT_EQ(said[1].rfind(apart, 0), 0U) << said[1];
                EXPECT_EQ(("line doctor: " + said[1].substr(apart.size())).rfind(c.diagnosis, 0), 0U)
                    << said[1];
            }
        }
    }
}

// A pseudo-terminal whose far end sends what the model delivers at the
// speed the simulator has set the port to, from a camera line at lineBaud.
// chanceAt: at that port speed the bytes once hold a frame with a right
// checksum, as chance makes one now and then. plantedAt: at each port speed
// named, these bytes go with every delivery.
void feedAtPortSpeed(test::PseudoTerminal& line, int lineBaud, bool inverted, const std::atomic<bool>& done,
                     int chanceAt = 0, const std::map<int, std::string>& plantedAt = {}) {
    std::uint32_t seed = 100;
    bool chanceSent = false;
    while (!done) {
        termios tio{};
        if (::tcgetattr(line.master, &tio) != 0) return;
        const int portBaud = [&] {
            switch (::cfgetispeed(&tio)) {
                case B1200:
                    return 1200;
                case B2400:
                    return 2400;
                case B4800:
                    return 4800;
                case B9600:
                    return 9600;
                case B19200:
                    return 19200;
                case B38400:
                    return 38400;
                case B57600:
                    return 57600;
                case B115200:
                    return 115200;
                default:
                    return 0;
            }
        }();
        if (portBaud != 0 && lineBaud != 0) {
            std::string bytes = adapterBytes(lineBaud, inverted, seed++, 3, portBaud);
            if (portBaud == chanceAt && !chanceSent) {
                bytes += test::bytesOf("FF 01 00 00 00 00 01") + bytes;
                chanceSent = true;
            }
            line.send(bytes);
        }
        if (const auto planted = plantedAt.find(portBaud); planted != plantedAt.end())
            line.send(planted->second);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
}

TEST(SpeedSearch, FindsTheSpeedThatGivesFramesAndStaysThere) {
    test::PseudoTerminal line;
    ASSERT_FALSE(line.device.empty());
    test::ChildProcess camera(test::kCamsim, {"--port", line.device, "--line", "auto"});
    std::atomic<bool> done = false;
    std::thread feeder([&] { feedAtPortSpeed(line, 9600, false, done); });
    const bool found =
        camera.waitForOutput("speed search: frames at 9600 baud, 9600,8N1: staying at 9600\n", seconds(20));
    // Frames then go on arriving at that speed (for cameras not simulated here).
    const std::size_t after = camera.outputSoFar().size();
    bool decoded = false;
    for (int i = 0; i < 50 && !decoded; ++i) {
        camera.waitForOutput("\x01", std::chrono::milliseconds(100));
        decoded = camera.outputSoFar().find("  ignored: for address ", after) != std::string::npos;
    }
    done = true;
    feeder.join();
    camera.signal(SIGTERM);
    const test::ChildResult result = camera.finish(seconds(10));
    EXPECT_TRUE(found) << result.out;
    EXPECT_TRUE(decoded) << result.out;
    EXPECT_EQ(result.out.find("speed search: frames at ", result.out.find("staying at") + 1),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find("line doctor"), std::string::npos) << result.out;
}

TEST(SpeedSearch, OneFrameThatChanceMadeAmongOtherBytesIsNotTheSpeed) {
    test::PseudoTerminal line;
    ASSERT_FALSE(line.device.empty());
    test::ChildProcess camera(test::kCamsim, {"--port", line.device, "--line", "auto"});
    std::atomic<bool> done = false;
    std::thread feeder([&] { feedAtPortSpeed(line, 9600, false, done, 1200); });
    const bool found = camera.waitForOutput("speed search: frames at ", seconds(20));
    camera.waitForOutput("staying at", seconds(5));
    done = true;
    feeder.join();
    camera.signal(SIGTERM);
    const test::ChildResult result = camera.finish(seconds(10));
    EXPECT_TRUE(found) << result.out;
    EXPECT_NE(result.out.find("speed search: frames at 9600 baud, 9600,8N1: staying at 9600\n"),
              std::string::npos)
        << result.out;
}

// Frames with a right checksum that no host sends: for address 0 at 1200
// baud, with left and right together at 2400. Neither is the line's speed.
TEST(SpeedSearch, FramesNoHostSendsDoNotSettleIt) {
    test::PseudoTerminal line;
    ASSERT_FALSE(line.device.empty());
    test::ChildProcess camera(test::kCamsim, {"--port", line.device, "--line", "auto"});
    std::atomic<bool> done = false;
    const std::map<int, std::string> planted = {
        {1200, test::bytesOf("FF 00 00 07 00 05 0C FF 00 00 00 00 00 00")},
        {2400, test::bytesOf("FF 01 00 06 20 00 27 FF 02 00 16 10 10 38")},
    };
    std::thread feeder([&] { feedAtPortSpeed(line, 9600, false, done, 0, planted); });
    camera.waitForOutput("staying at", seconds(20));
    done = true;
    feeder.join();
    camera.signal(SIGTERM);
    const test::ChildResult result = camera.finish(seconds(10));
    EXPECT_NE(result.out.find("speed search: frames at 9600 baud, 9600,8N1: staying at 9600\n"),
              std::string::npos)
        << result.out;
}

struct QuietCase {
    const char* name;
    int lineBaud;  // 0: nothing on the line
    bool inverted;
    std::string said;
};

TEST(SpeedSearch, SaysSoAfterEachFullCycleWithoutFrames) {
    const QuietCase cases[] = {
        {"no traffic", 0, false,
         "speed search: no bytes at any speed from 1200 to 115200 baud, 8N1; listening again\n"},
        {"swapped wires", 4800, true,
         "speed search: bytes but no frames at any speed from 1200 to 115200 baud, 8N1: not a speed setting; "
         "the "
         "line doctor (--line 4800,8N1) tells swapped A/B wires and noise apart; listening again\n"},
    };
    for (const QuietCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::PseudoTerminal line;
        ASSERT_FALSE(line.device.empty());
        test::ChildProcess camera(test::kCamsim, {"--port", line.device, "--line", "auto"});
        std::atomic<bool> done = false;
        std::thread feeder([&] { feedAtPortSpeed(line, c.lineBaud, c.inverted, done); });
        const bool said = camera.waitForOutput(c.said, seconds(20));
        done = true;
        feeder.join();
        camera.signal(SIGTERM);
        const test::ChildResult result = camera.finish(seconds(10));
        EXPECT_TRUE(said) << result.out;
        EXPECT_EQ(result.exitStatus, 128 + SIGTERM);
    }
}

}  // namespace
}  // namespace zelvo::camsim
