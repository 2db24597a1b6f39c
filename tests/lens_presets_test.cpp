// Numbered commands through zelvodll_execute: results and frames.
#include <cstdint>
#include <limits>
#include <optional>

#include "host_fixture.hpp"

namespace zelvo::test {
namespace {

// Checks numbered commands by their two effects, the result code and the frame sent. Each row runs
// on a fresh instance at address 1 and expects either exactly one frame or none, and never a
// parameter report. A result of ZELVODLL_OK does not imply a frame, as the two ACCEPTED commands
// show. The last test uses the highest one-byte address to make the checksum overflow.
struct ExecuteCase {
    std::int32_t command;
    std::int32_t value;
    std::int32_t result;
    std::optional<Bytes> frame;  // at address 1; none: nothing may be sent
};

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

// Presets run from 1 to 255, and a value outside is refused without a frame. For focus and iris
// only the sign counts: -7 and kMin give the same frame, and 0 sends one with all command bits
// clear. Frames written out in full check the checksum independently of frameFor: setting preset
// 255 sums to 1 + 3 + 255 = 259, or 0x103, which leaves 0x03. The rows -102 and 102 + 256 require
// the whole command number to be compared, not its magnitude or low byte.
const ExecuteCase kExecuteCases[] = {
    {ZELVODLL_CMD_GOTO_PRESET, 5, ZELVODLL_OK, Bytes{0xFF, 0x01, 0x00, 0x07, 0x00, 0x05, 0x0D}},
    {ZELVODLL_CMD_GOTO_PRESET, 1, ZELVODLL_OK, Bytes{0xFF, 0x01, 0x00, 0x07, 0x00, 0x01, 0x09}},
    {ZELVODLL_CMD_GOTO_PRESET, 255, ZELVODLL_OK, frameFor(1, 0x00, 0x07, 0, 0xFF)},
    {ZELVODLL_CMD_SET_PRESET, 255, ZELVODLL_OK, Bytes{0xFF, 0x01, 0x00, 0x03, 0x00, 0xFF, 0x03}},
    {ZELVODLL_CMD_SET_PRESET, 1, ZELVODLL_OK, frameFor(1, 0x00, 0x03, 0, 1)},
    {ZELVODLL_CMD_GOTO_PRESET, 0, ZELVODLL_ERR_OUT_OF_RANGE, std::nullopt},
    {ZELVODLL_CMD_GOTO_PRESET, -1, ZELVODLL_ERR_OUT_OF_RANGE, std::nullopt},
    {ZELVODLL_CMD_GOTO_PRESET, 256, ZELVODLL_ERR_OUT_OF_RANGE, std::nullopt},
    {ZELVODLL_CMD_GOTO_PRESET, kMin, ZELVODLL_ERR_OUT_OF_RANGE, std::nullopt},
    {ZELVODLL_CMD_SET_PRESET, 0, ZELVODLL_ERR_OUT_OF_RANGE, std::nullopt},
    {ZELVODLL_CMD_SET_PRESET, -1, ZELVODLL_ERR_OUT_OF_RANGE, std::nullopt},
    {ZELVODLL_CMD_SET_PRESET, 256, ZELVODLL_ERR_OUT_OF_RANGE, std::nullopt},
    {ZELVODLL_CMD_SET_PRESET, kMax, ZELVODLL_ERR_OUT_OF_RANGE, std::nullopt},
    {ZELVODLL_CMD_FOCUS, -7, ZELVODLL_OK, frameFor(1, 0x00, 0x80, 0, 0)},
    {ZELVODLL_CMD_FOCUS, kMin, ZELVODLL_OK, frameFor(1, 0x00, 0x80, 0, 0)},
    {ZELVODLL_CMD_FOCUS, 3, ZELVODLL_OK, frameFor(1, 0x01, 0x00, 0, 0)},
    {ZELVODLL_CMD_FOCUS, kMax, ZELVODLL_OK, frameFor(1, 0x01, 0x00, 0, 0)},
    {ZELVODLL_CMD_FOCUS, 0, ZELVODLL_OK, frameFor(1, 0x00, 0x00, 0, 0)},
    {ZELVODLL_CMD_IRIS, -1, ZELVODLL_OK, frameFor(1, 0x02, 0x00, 0, 0)},
    {ZELVODLL_CMD_IRIS, 1, ZELVODLL_OK, frameFor(1, 0x04, 0x00, 0, 0)},
    {ZELVODLL_CMD_IRIS, 0, ZELVODLL_OK, frameFor(1, 0x00, 0x00, 0, 0)},
    {ZELVODLL_CMD_ACCEPTED_32, 0, ZELVODLL_OK, std::nullopt},
    {ZELVODLL_CMD_ACCEPTED_32, -9, ZELVODLL_OK, std::nullopt},
    {ZELVODLL_CMD_ACCEPTED_33, 1000, ZELVODLL_OK, std::nullopt},
    {0, 1, ZELVODLL_ERR_UNKNOWN_COMMAND, std::nullopt},
    {21, 1, ZELVODLL_ERR_UNKNOWN_COMMAND, std::nullopt},
    {34, 1, ZELVODLL_ERR_UNKNOWN_COMMAND, std::nullopt},
    {101, 1, ZELVODLL_ERR_UNKNOWN_COMMAND, std::nullopt},
    {104, 1, ZELVODLL_ERR_UNKNOWN_COMMAND, std::nullopt},
    {-102, 5, ZELVODLL_ERR_UNKNOWN_COMMAND, std::nullopt},
    {102 + 256, 5, ZELVODLL_ERR_UNKNOWN_COMMAND, std::nullopt},
    {kMin, 0, ZELVODLL_ERR_UNKNOWN_COMMAND, std::nullopt},
};

class ExecuteTest : public HostTest, public ::testing::WithParamInterface<ExecuteCase> {};

TEST_P(ExecuteTest, ResultAndFrame) {
    const ExecuteCase& c = GetParam();
    Recorder recorder;
    // Passes no text, which gives address 1, the address the expected frames are built for.
    ZelvoHandle camera = create(recorder);
    EXPECT_EQ(dll().execute(camera, c.command, c.value), c.result);
    if (c.frame) {
        // Stops the test here on a wrong count, as the next line would otherwise index an empty
        // vector.
        ASSERT_EQ(recorder.frames.size(), 1U);
        EXPECT_EQ(recorder.frames[0], *c.frame);
    } else {
        EXPECT_TRUE(recorder.frames.empty());
    }
    EXPECT_TRUE(recorder.reports.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, ExecuteTest, ::testing::ValuesIn(kExecuteCases));

TEST_F(HostTest, ChecksumKeepsOnlyTheLowEightBits) {
    Recorder recorder;
    ZelvoHandle camera = create(recorder, "<parameter name='address'>255</parameter>");
    EXPECT_EQ(dll().execute(camera, ZELVODLL_CMD_GOTO_PRESET, 0x10), ZELVODLL_OK);
    ASSERT_EQ(recorder.frames.size(), 1U);
    // The sum leaves out the leading 0xFF: 255 + 7 + 16 = 278, or 0x116, of which 0x16 is sent.
    // The second 0xFF is the address.
    EXPECT_EQ(recorder.frames[0], (Bytes{0xFF, 0xFF, 0x00, 0x07, 0x00, 0x10, 0x16}));
}

}  // namespace
}  // namespace zelvo::test
