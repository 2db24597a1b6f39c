// The camera bus as the control panel uses it, in-process and without a
// port: frames in, events and each camera's state out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camera_bus.hpp"
#include "camsim_fixture.hpp"

namespace zelvo::camsim {
namespace {

using Kind = CameraBus::Event::Kind;

// Passes the bytes in one piece and returns the events of this call alone, so indexes into the
// result start at zero each time. The bus keeps its state between calls, a half-received frame
// included.
std::vector<CameraBus::Event> feed(CameraBus& bus, const std::string& hex) {
    const std::string bytes = test::bytesOf(hex);
    std::vector<CameraBus::Event> events;
    bus.feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), events);
    return events;
}

TEST(CameraBus, EachCameraKeepsItsOwnDrivesPresetsAndOutputs) {
    CameraBus bus({2, 7});
    ASSERT_NE(bus.camera(2), nullptr);
    ASSERT_EQ(bus.camera(3), nullptr);
    // References into the bus: they show each camera's state after every later feed without
    // another lookup.
    const CameraModel& two = *bus.camera(2);
    const CameraModel& seven = *bus.camera(7);

    // The last byte of a frame is the sum of the five before it, without the leading FF and modulo
    // 256: 02+00+0C+15+2A gives 4D. In the same frame 15 and 2A hex are the steps 21 and 42.
    auto events =
        feed(bus, "FF 02 00 03 00 04 09 FF 02 00 0C 15 2A 4D FF 07 01 20 00 00 28 FF 07 00 09 00 03 13");
    ASSERT_EQ(events.size(), 4U);
    EXPECT_EQ(events[1].kind, Kind::Acted);
    EXPECT_EQ(events[1].address, 2);
    EXPECT_EQ(events[1].line, "FF 02 00 0C 15 2A 4D  camera 2: pan left at step 21, tilt up at step 42");
    EXPECT_EQ(two.pan(), -1);
    EXPECT_EQ(two.panStep(), 21);
    EXPECT_EQ(two.tilt(), 1);
    EXPECT_EQ(two.tiltStep(), 42);
    EXPECT_TRUE(two.moving());
    EXPECT_EQ(two.presets(), (std::set<int>{4}));
    EXPECT_EQ(seven.zoom(), 1);
    EXPECT_EQ(seven.focus(), -1);
    EXPECT_EQ(seven.iris(), 0);
    EXPECT_EQ(seven.pan(), 0);
    EXPECT_EQ(seven.auxiliaryOn(), (std::set<int>{3}));
    EXPECT_TRUE(seven.presets().empty());

    // A recall ends the motion and leaves the camera at the preset until it moves.
    const auto before = two.revision();
    events = feed(bus, "FF 02 00 07 00 04 0D");
    EXPECT_FALSE(two.moving());
    EXPECT_EQ(two.atPreset(), 4);
    EXPECT_GT(two.revision(), before);
    // A stop frame on a camera already at rest is no movement, so the preset stays. The pan after
    // it, at step 1, is what clears it.
    feed(bus, "FF 02 00 00 00 00 02");
    EXPECT_EQ(two.atPreset(), 4);
    feed(bus, "FF 02 00 02 01 00 05");
    EXPECT_EQ(two.atPreset(), std::nullopt);

    // Refused and ignored frames change nothing.
    const auto unchanged = two.revision();
    // In order: left and right both set, a recall of preset 0, address 9 where no camera sits, and
    // a checksum of 03 where the sum is 02.
    events = feed(bus, "FF 02 00 06 01 00 09 FF 02 00 07 00 00 09 FF 09 00 00 00 00 09 FF 02 00 00 00 00 03");
    bus.quiet(events);
    ASSERT_EQ(events.size(), 4U);
    EXPECT_EQ(events[0].kind, Kind::Refused);
    EXPECT_EQ(events[1].kind, Kind::Refused);
    EXPECT_EQ(events[2].kind, Kind::OtherAddress);
    EXPECT_EQ(events[3].kind, Kind::BadChecksum);
    EXPECT_EQ(two.revision(), unchanged);
    // Still the pan right from the frame that left the preset.
    EXPECT_EQ(two.pan(), 1);
    EXPECT_EQ(bus.stateLines(),
              (std::vector<std::string>{
                  "state of camera 2: pan right at step 1; presets stored: 4; auxiliary on: none",
                  "state of camera 7: zoom tele, focus near; presets stored: none; auxiliary on: 3",
              }));
}

TEST(CameraBus, FramesMayArriveInPiecesAndTheEndReportsWhatIsLeft) {
    CameraBus bus({1});
    // The stray 55 is reported once a frame start follows it; FF 01 00 is held without an event.
    std::vector<CameraBus::Event> events = feed(bus, "55 FF 01 00");
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].kind, Kind::Skipped);
    EXPECT_EQ(events[0].bytes, (std::vector<std::uint8_t>{0x55}));
    events = feed(bus, "09 00 01 0B FF 01");
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].line, "FF 01 00 09 00 01 0B  auxiliary 1 on");
    // Emptied so that the count below covers end() alone.
    events.clear();
    bus.end(CameraBus::End::HungUp, events);
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].kind, Kind::CutOff);
    EXPECT_EQ(events[0].line, "FF 01  cut off after 2 of 7 bytes: the line hung up");
}

}  // namespace
}  // namespace zelvo::camsim
