// Frames of the other protocol on the line: shown in the listing with their
// fields, named by the line doctor at the port's speed within a few frames,
// and never made of noise.
#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <string>
#include <vector>

#include "camsim_fixture.hpp"
#include "child_process.hpp"
#include "line_doctor_grid.hpp"

namespace zelvo::camsim {
namespace {

using std::chrono::seconds;
using Kind = CameraBus::Event::Kind;

constexpr const char* kNamed = "line doctor: the host speaks Pelco P (set it to D, or the camera to P)";

std::vector<std::uint8_t> raw(const std::string& hex) {
    const std::string bytes = test::bytesOf(hex);
    return {bytes.begin(), bytes.end()};
}

std::vector<std::string> linesOf(const std::vector<CameraBus::Event>& events) {
    std::vector<std::string> lines;
    for (const CameraBus::Event& event : events) lines.push_back(event.line);
    return lines;
}

struct ListingCase {
    const char* bytes;
    std::vector<std::string> lines;
};

TEST(PelcoP, FramesAreListedWithTheirCameraDirectionsSpeedsAndOtherBits) {
    const ListingCase cases[] = {
        // The checksum is the XOR of the seven bytes before it.
        {"A0 00 00 04 20 00 AF 2B",
         {"A0 00 00 04 20 00 AF 2B  Pelco P frame for camera 1: left, pan speed 32, tilt speed 0"}},
        {"A0 04 00 12 3F 0A AF 2C",
         {"A0 04 00 12 3F 0A AF 2C  Pelco P frame for camera 5: right and down, pan speed 63, tilt speed "
          "10"}},
        {"A0 01 00 68 00 30 AF 56",
         {"A0 01 00 68 00 30 AF 56  Pelco P frame for camera 2: up and tele and wide, pan speed 0, tilt "
          "speed 48"}},
        {"A0 00 12 81 00 00 AF 9C",
         {"A0 00 12 81 00 00 AF 9C  Pelco P frame for camera 1: no direction, pan speed 0, tilt speed 0, "
          "first "
          "command byte 12, other bits 81 in the second"}},
        // The address byte counts from 0; FF (camera 256) is a sync byte of
        // the line's own protocol too, and still no frame of it.
        {"A0 FF 00 02 10 00 AF E2",
         {"A0 FF 00 02 10 00 AF E2  Pelco P frame for camera 256: right, pan speed 16, tilt speed 0"}},
        // A wrong checksum, or no end byte: bytes, not a frame; a frame
        // right behind such bytes is still found.
        {"A0 00 00 04 20 00 AF 2C", {"skipped 8 bytes: A0 00 00 04 20 00 AF 2C"}},
        {"A0 A0 00 00 04 20 00 AF 2B",
         {"skipped 1 byte: A0",
          "A0 00 00 04 20 00 AF 2B  Pelco P frame for camera 1: left, pan speed 32, tilt speed 0"}},
        {"A0 00 00 04 20 00 AE 2A", {"skipped 8 bytes: A0 00 00 04 20 00 AE 2A"}},
    };
    for (const ListingCase& c : cases) {
        CameraBus bus({1});
        std::vector<CameraBus::Event> events;
        const std::vector<std::uint8_t> bytes = raw(c.bytes);
        bus.feed(bytes.data(), bytes.size(), events);
        bus.end(CameraBus::End::InputEnded, events);
        EXPECT_EQ(linesOf(events), c.lines) << c.bytes;
    }
}

// The bytes a port at its own speed hands over from a host speaking the
// other protocol, over the receivers and clocks of the grid's sample.
TEST(PelcoP, TheDoctorNamesItAtThePortsSpeedWithinFourFrames) {
    for (const grid::Conditions& conditions : grid::conditionsGrid(false)) {
        const grid::LineCase c = {"Pelco P", {grid::Kind::Speed, conditions.port}, conditions.port, false, 0,
                                  true};
        std::mt19937 random(5);
        const test::TestLine line = grid::lineFor(c, conditions.port, conditions.clockError, random);
        test::TestReceiverSetup setup;
        setup.baud = conditions.port;
        setup.samplesPerBit = conditions.receiver.samplesPerBit;
        setup.sampleAt = conditions.receiver.sampleAt;
        setup.majority = conditions.receiver.majority;
        const bool marks = conditions.delivery == test::TestDelivery::Marks;
        LineMonitor monitor({1}, conditions.port, {}, marks, marks);
        std::vector<CameraBus::Event> events;
        for (const test::TestCharacter& received : test::testReceive(line, setup)) {
            const std::vector<std::uint8_t> bytes = test::delivered(received, conditions.delivery);
            monitor.feed(bytes.data(), bytes.size(), received.time, events);
        }
        monitor.end(CameraBus::End::InputEnded, events);
        int frames = 0;
        int framesWhenNamed = 0;
        std::vector<std::string> doctor;
        for (const CameraBus::Event& event : events) {
            if (event.kind == Kind::PelcoP) ++frames;
            if (event.kind != Kind::Diagnosis) continue;
            doctor.push_back(event.line);
            if (event.line == kNamed && framesWhenNamed == 0) framesWhenNamed = frames;
        }
        const std::string where = grid::describe(c, conditions);
        EXPECT_EQ(frames, 40) << where;
        EXPECT_GE(framesWhenNamed, 1) << where;
        EXPECT_LE(framesWhenNamed, 4) << where;
        // Nothing else: no noise, no speed.
        EXPECT_EQ(doctor, std::vector<std::string>{kNamed}) << where;
    }
}

// Bit flips, random levels and bursts of random bytes, as the grid's
// receivers read them: never a frame of the other protocol, never named.
TEST(PelcoP, NoiseIsNeverTakenForIt) {
    std::vector<grid::LineCase> noise;
    for (const double flip : {0.01, 0.05, 0.2})
        noise.push_back({"bits turned over", {grid::Kind::Noise, 0}, 0, false, flip});
    noise.push_back({"random levels", {grid::Kind::Noise, 0}});
    for (const grid::Conditions& conditions : grid::conditionsGrid(false)) {
        for (grid::LineCase c : noise) {
            if (c.flip > 0) c.senderBaud = conditions.port;
            for (std::uint32_t seed = 1; seed <= 3; ++seed) {
                for (const std::string& said : grid::diagnoses(c, conditions, seed))
                    EXPECT_EQ(said.find("Pelco P"), std::string::npos)
                        << grid::describe(c, conditions) << ": " << said;
            }
        }
    }
    std::mt19937 random(30);
    CameraBus bus({1});
    std::vector<CameraBus::Event> events;
    for (int burst = 0; burst < 2000; ++burst) {
        std::vector<std::uint8_t> bytes(300);
        for (std::uint8_t& byte : bytes)
            byte = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 255)(random));
        bus.feed(bytes.data(), bytes.size(), events);
        bus.quiet(events);
        for (const CameraBus::Event& event : events) EXPECT_NE(event.kind, Kind::PelcoP) << event.line;
        events.clear();
    }
}

// As an installer meets it: the simulator on a port, a host sending P.
TEST(PelcoP, TheSimulatorOnAPortListsTheFramesAndSaysWhatIsWrong) {
    test::PseudoTerminal line;
    ASSERT_FALSE(line.device.empty());
    test::ChildProcess camera(test::kCamsim, {"--port", line.device});
    ASSERT_TRUE(camera.waitForOutput("listening", seconds(10))) << camera.outputSoFar();
    ASSERT_TRUE(
        line.send(test::bytesOf("A0 00 00 04 20 00 AF 2B A0 00 00 00 00 00 AF 0F A0 01 00 08 00 15 AF 13")));
    ASSERT_TRUE(camera.waitForOutput(std::string(kNamed) + "\n", seconds(10))) << camera.outputSoFar();
    camera.signal(SIGTERM);
    const test::ChildResult result = camera.finish(seconds(10));
    const std::size_t first = result.out.find(
        "A0 00 00 04 20 00 AF 2B  Pelco P frame for camera 1: left, pan speed 32, tilt speed 0\n");
    const std::size_t second = result.out.find(
        "A0 00 00 00 00 00 AF 0F  Pelco P frame for camera 1: no direction, pan speed 0, tilt speed 0\n");
    const std::size_t named = result.out.find(kNamed);
    EXPECT_LT(first, second) << result.out;
    EXPECT_LT(second, named) << result.out;
    EXPECT_NE(result.out.find(
                  "A0 01 00 08 00 15 AF 13  Pelco P frame for camera 2: up, pan speed 0, tilt speed 21\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find(kNamed, named + 1), std::string::npos) << result.out;
}

}  // namespace
}  // namespace zelvo::camsim
