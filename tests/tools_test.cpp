// The camera simulator through its command line (the bench host's own
// tests are in tests/host/).
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.hpp"

namespace zelvo::test {
namespace {

const std::string kCamsim = ZELVO_CAMSIM_PATH;

// The printed lines depend on order: the same recall frame is sent before and after preset 5 is
// stored, and only the second may find it. The closing state line shows what must leave no trace:
// the store of preset 6 for address 2 and the frame with the bad checksum.
TEST(CameraSimulator, FollowsTheLineAndKeepsState) {
    std::string bytes;
    // The values are narrowed to char, so 0xFF and 0x00 go into the string as single raw bytes and
    // a zero does not end it.
    auto add = [&](std::initializer_list<int> frame) {
        for (const int b : frame) bytes += static_cast<char>(b);
    };
    add({0x12, 0x34});                                // garbage
    add({0xFF, 0x01, 0x00, 0x07, 0x00, 0x05, 0x0D});  // recall 5, not stored
    add({0xFF, 0x01, 0x00, 0x03, 0x00, 0x05, 0x09});  // store 5
    add({0xFF, 0x01, 0x00, 0x07, 0x00, 0x05, 0x0D});  // recall 5
    add({0xFF, 0x02, 0x00, 0x03, 0x00, 0x06, 0x0B});  // for address 2
    // The address, command and data bytes add up to 01 + 00 + 09 + 00 + 03 = 0D, so 0E is off by
    // one. The next frame is the same with the right sum.
    add({0xFF, 0x01, 0x00, 0x09, 0x00, 0x03, 0x0E});  // bad checksum
    add({0xFF, 0x01, 0x00, 0x09, 0x00, 0x03, 0x0D});  // auxiliary 3 on
    // 14 combines the bits for left (04) and down (10). The pan step is 0C = 12, the tilt step is
    // 3, and the sum is 01 + 14 + 0C + 03 = 24.
    add({0xFF, 0x01, 0x00, 0x14, 0x0C, 0x03, 0x24});  // left and down
    const ChildResult result = runTool(kCamsim, {}, bytes);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(lines(result.out), (std::vector<std::string>{
                                     "skipped 2 bytes before a sync byte",
                                     "FF 01 00 07 00 05 0D  recall preset 5: not stored, staying put",
                                     "FF 01 00 03 00 05 09  store preset 5",
                                     "FF 01 00 07 00 05 0D  recall preset 5",
                                     "FF 02 00 03 00 06 0B  ignored: for address 2",
                                     "FF 01 00 09 00 03 0E  dropped: bad checksum",
                                     "FF 01 00 09 00 03 0D  auxiliary 3 on",
                                     "FF 01 00 14 0C 03 24  pan left at step 12, tilt down at step 3",
                                     "state: pan left at step 12, tilt down at step 3; presets stored: 5; "
                                     "auxiliary on: 3",
                                 }));
}

TEST(CameraSimulator, ResynchronisesInsideARejectedFrame) {
    // A stray sync byte in front of a real frame: the first seven bytes fail
    // the checksum and the real frame is found inside them.
    std::string bytes = "\xFF";
    // With the stray byte in front, the first seven bytes are FF FF 01 00 0B 00 01. Their sum
    // after the sync byte is 0B in the low eight bits, but the seventh byte is 01, so they fail.
    for (const int b : {0xFF, 0x01, 0x00, 0x0B, 0x00, 0x01, 0x0D}) bytes += static_cast<char>(b);
    const ChildResult result = runTool(kCamsim, {}, bytes);
    EXPECT_EQ(lines(result.out), (std::vector<std::string>{
                                     "FF FF 01 00 0B 00 01  dropped: bad checksum",
                                     "FF 01 00 0B 00 01 0D  auxiliary 1 off",
                                     "state: stop; presets stored: none; auxiliary on: none",
                                 }));
}

// The two frames carry the same command, auxiliary 1 on, and differ only in address and checksum,
// so the address alone decides which one acts.
TEST(CameraSimulator, AnswersItsOwnAddressOnly) {
    std::string bytes;
    for (const int b : {0xFF, 0x01, 0x00, 0x09, 0x00, 0x01, 0x0B, 0xFF, 0x07, 0x00, 0x09, 0x00, 0x01, 0x11}) {
        bytes += static_cast<char>(b);
    }
    const ChildResult result = runTool(kCamsim, {"--address", "7"}, bytes);
    EXPECT_EQ(lines(result.out), (std::vector<std::string>{
                                     "FF 01 00 09 00 01 0B  ignored: for address 1",
                                     "FF 07 00 09 00 01 11  auxiliary 1 on",
                                     "state: stop; presets stored: none; auxiliary on: 1",
                                 }));
}

}  // namespace
}  // namespace zelvo::test
