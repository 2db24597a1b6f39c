// The frame decoder the tools share: which bytes are a frame, and what a
// frame means. The faults here would let the tools repeat an encoding fault
// of the driver instead of catching it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camsim_fixture.hpp"
#include "driver_output.hpp"
#include "pelco_decoder.hpp"

namespace zelvo::tools {
namespace {

PelcoBytes frameOf(const std::string& hex) {
    const std::string bytes = test::bytesOf(hex);
    PelcoBytes frame{};
    for (std::size_t i = 0; i < frame.size() && i < bytes.size(); ++i) {
        frame[i] = static_cast<std::uint8_t>(bytes[i]);
    }
    return frame;
}

struct ChecksumCase {
    const char* frame;
    bool valid;
};

TEST(PelcoDecoder, AChecksumOf00IsRightOnlyWhereTheSumGives00) {
    const ChecksumCase cases[] = {
        {"FF 01 00 07 00 F8 00", true},   // go to preset 248 at address 1: 0x100
        {"FF 01 00 07 00 05 00", false},  // sum 0D
        {"FF 00 00 00 00 00 00", true},  {"FF FF 00 07 00 10 16", true},  // 0x116 keeps its low byte
        {"FF 01 00 07 00 05 0D", true},  {"FF 01 00 07 00 05 0C", false},
    };
    for (const ChecksumCase& c : cases) {
        EXPECT_EQ(checksumValid(frameOf(c.frame)), c.valid) << c.frame;
    }
}

struct MeaningCase {
    const char* frame;
    std::string meaning;
};

// The frames the tools make up for their traffic.
TEST(PelcoDecoder, AMadeUpFrameHasItsFieldsInOrderAndTheirChecksum) {
    struct Case {
        int address, command1, command2, data1, data2;
        const char* frame;
    };
    const Case cases[] = {
        {0x0A, 0x01, 0x02, 0x03, 0x04, "FF 0A 01 02 03 04 14"},
        {0xFF, 0x00, 0x07, 0x00, 0x10, "FF FF 00 07 00 10 16"},  // the sum's low byte
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pelcoFrame(c.address, c.command1, c.command2, c.data1, c.data2), frameOf(c.frame))
            << c.frame;
    }
}

TEST(PelcoDecoder, SaysWhatAFrameMeans) {
    const MeaningCase cases[] = {
        {"FF 01 00 07 00 05 0D", "go to preset 5"},
        {"FF 01 00 07 01 05 0E", "unknown extended command"},  // data 1 set
        {"FF 01 01 07 00 05 0E", "unknown extended command"},  // command 1 set
        {"FF 01 00 03 00 FF 03", "set preset 255"},
        {"FF 01 00 06 20 00 27", "left and right both set"},
        {"FF 01 00 0E 20 10 3F", "tilt up at step 16, left and right both set"},
        {"FF 01 00 04 3F 00 44", "pan left at step 63"},
        {"FF 01 00 02 40 00 43", "pan right at step 64 (outside the camera's steps 0 to 63)"},
        {"FF 01 00 10 00 FF 10", "tilt down at step 255 (outside the camera's steps 0 to 63)"},
        {"FF 01 00 00 00 00 01", "stop"},
    };
    for (const MeaningCase& c : cases) {
        EXPECT_EQ(describeCommand(decodeCommand(frameOf(c.frame))), c.meaning) << c.frame;
    }
    const PelcoCommand both = decodeCommand(frameOf("FF 01 00 06 20 00 27"));
    EXPECT_EQ(both.pan, 0);
    EXPECT_EQ(both.contradictions, PelcoCommand::kPanContradiction);
    EXPECT_EQ(decodeCommand(frameOf("FF 01 00 07 01 05 0E")).kind, PelcoCommand::Kind::Other);
}

// What the speed search and the line doctor take for a host's frame.
TEST(PelcoDecoder, APlausibleFrameHasAnAddressAndACommandACameraKnows) {
    const ChecksumCase cases[] = {
        {"FF 01 00 07 00 05 0D", true},  {"FF FF 00 00 00 00 FF", true},
        {"FF 00 00 07 00 05 0C", false},  // address 0
        {"FF 01 00 0F 00 00 10", false},  // an unknown extended command
        {"FF 01 00 07 01 05 0E", false},  // data 1 set in an extended command
        {"FF 01 00 06 20 00 27", false},  // left and right
    };
    for (const ChecksumCase& c : cases) {
        EXPECT_EQ(plausibleFrame(frameOf(c.frame)), c.valid) << c.frame;
    }
}

TEST(PelcoDecoder, OnlySevenBytesStartingWithTheSyncByteAreAFrame) {
    const std::string eight = test::bytesOf("FF 01 00 07 00 05 0D 00");
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(eight.data());
    EXPECT_TRUE(asFrame(bytes, 7));
    EXPECT_FALSE(asFrame(bytes, 8));
    EXPECT_FALSE(asFrame(bytes, 6));
    EXPECT_FALSE(asFrame(bytes + 1, 7));
    EXPECT_EQ(frameText(bytes, 8).line(), "FF 01 00 07 00 05 0D 00  not a command frame (8 bytes)");
}

// Every byte comes out once: in a frame or as holding none.
TEST(PelcoDecoder, TheFinderGivesEachByteOnceAndFindsFramesBehindTornOnes) {
    const std::string input = test::bytesOf("00 FF 01 00 FF FF 00 00 00 00 FF FF 05 FF 01 00 00 00 00 01 FF");
    FrameFinder finder;
    std::vector<std::uint8_t> noFrame;
    std::vector<std::string> frames;
    for (const char c : input) {
        const FrameFinder::Step step = finder.feed(static_cast<std::uint8_t>(c));
        noFrame.insert(noFrame.end(), step.noFrame.begin(),
                       step.noFrame.begin() + static_cast<std::ptrdiff_t>(step.noFrameCount));
        if (step.frame) frames.push_back(hexBytes(step.frame->data(), step.frame->size()));
    }
    EXPECT_EQ(frames, (std::vector<std::string>{"FF FF 00 00 00 00 FF", "FF 01 00 00 00 00 01"}));
    EXPECT_EQ(hexBytes(noFrame.data(), noFrame.size()), "00 FF 01 00 FF 05");
    EXPECT_EQ(finder.partialFrameSize(), 1U);
    EXPECT_EQ(noFrame.size() + 14 + finder.partialFrameSize(), input.size());
}

}  // namespace
}  // namespace zelvo::tools
