// Continuous motion through zelvodll_movePtz: directions, speed steps and
// the stop frame, checked as whole frames.
#include <cstdint>
#include <limits>

#include "host_fixture.hpp"

namespace zelvo::test {
namespace {

// The two ends of the range matter because kMin has no positive counterpart in 32 bits: taking its
// magnitude by plain negation would overflow.
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

// The direction bits of command2 add up: 0x02 right, 0x04 left, 0x08 up, 0x10 down, 0x20 tele and
// 0x40 wide. Right, down and wide together make 0x52.
struct MotionCase {
    const char* what;
    std::int32_t pan, tilt, zoom;
    std::uint8_t command2, panStep, tiltStep;
};

// Pan tops out at 8000 and tilt at 4000, both at step 63, so the same speed can give different
// steps: 100 is 17 for pan and 18 for tilt. A slow move such as -5 has step 0 but keeps its
// direction bit, which alone tells it from a stop.
const MotionCase kMotionCases[] = {
    {"all zero is the stop frame", 0, 0, 0, 0x00, 0, 0},
    {"pan at the top speed", 8000, 0, 0, 0x02, 63, 0},
    {"pan above the top speed", 8001, 0, 0, 0x02, 63, 0},
    {"slowest left", -5, 0, 0, 0x04, 0, 0},
    {"pan 100 is pan step 17", 100, 0, 0, 0x02, 17, 0},
    {"tilt 100 is tilt step 18", 0, 100, 0, 0x08, 0, 18},
    {"pan halfway 95 goes to the higher step", 95, 0, 0, 0x02, 17, 0},
    {"pan halfway 150 goes to the higher step", 150, 0, 0, 0x02, 18, 0},
    {"12 is nearer step 0", 12, 12, 0, 0x0A, 0, 0},
    {"13 is nearer step 1", 13, -13, 0, 0x12, 1, 1},
    {"tilt above the top speed", 0, 4001, 0, 0x08, 0, 63},
    {"zoom tele alone", 0, 0, 1, 0x20, 0, 0},
    {"zoom wide alone, magnitude unused", 0, 0, -1000, 0x40, 0, 0},
    {"left and up", -1, 1, 0, 0x0C, 0, 0},
    {"right and down with zoom wide, tilt halfway", 2700, -2650, -1, 0x52, 42, 50},
    {"largest pan", kMax, 0, 0, 0x02, 63, 0},
    {"most negative pan", kMin, 0, 0, 0x04, 63, 0},
    {"largest tilt", 0, kMax, 0, 0x08, 0, 63},
    {"most negative tilt", 0, kMin, 0, 0x10, 0, 63},
    {"everything at its extreme", kMin, kMin, kMin, 0x54, 63, 63},
    {"zoom extreme tele", 0, 0, kMax, 0x20, 0, 0},
};

class MotionTest : public HostTest, public ::testing::WithParamInterface<MotionCase> {};

TEST_P(MotionTest, SendsOneFrameAndReturnsZero) {
    const MotionCase& c = GetParam();
    Recorder recorder;
    ZelvoHandle camera = create(recorder);
    EXPECT_EQ(dll().movePtz(camera, c.pan, c.tilt, c.zoom), 0);
    // The count is asserted before the frame is indexed. It also shows that creating the camera
    // sent no frame of its own.
    ASSERT_EQ(recorder.frames.size(), 1U);
    EXPECT_EQ(recorder.frames[0], frameFor(1, 0x00, c.command2, c.panStep, c.tiltStep));
    EXPECT_TRUE(recorder.reports.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, MotionTest, ::testing::ValuesIn(kMotionCases));

TEST_F(HostTest, StopFrameAtAddressOneIsExact) {
    Recorder recorder;
    ZelvoHandle camera = create(recorder);
    dll().movePtz(camera, 0, 0, 0);
    ASSERT_EQ(recorder.frames.size(), 1U);
    // The bytes are spelled out here instead of coming from frameFor, so this check does not
    // depend on that helper. The last byte equals the sum of the five after 0xFF, here just the
    // address 1.
    EXPECT_EQ(recorder.frames[0], (Bytes{0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01}));
}

}  // namespace
}  // namespace zelvo::test
