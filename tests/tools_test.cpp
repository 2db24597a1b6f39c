// The bench host through its command line: output lines, exit statuses,
// usage errors and the stop-on-exit rule.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.hpp"

namespace zelvo::test {
namespace {

const std::string kHost = ZELVO_HOST_PATH;
const std::string kStopAt1 = "FF 01 00 00 00 00 01  address 1: stop";

TEST(BenchHost, InfoComesFromTheCapabilityDocument) {
    const ChildResult result = runTool(kHost, {"info"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(lines(result.out), (std::vector<std::string>{
                                     "model: Pelco Spectra D-Protocol",
                                     "presets: 1-255",
                                     "parameter: address (default 1)",
                                     "button: AUX1 (AUX 1)",
                                     "button: AUX2 (AUX 2)",
                                     "button: AUX3 (AUX 3)",
                                     "button: AUX4 (AUX 4)",
                                     "line: RS485 4800,8N1",
                                 }));
}

struct FrameLineCase {
    std::string command;
    std::vector<std::string> out;  // everything printed, the closing stop frame included
};

const FrameLineCase kFrameLineCases[] = {
    {"preset goto 5", {"FF 01 00 07 00 05 0D  address 1: go to preset 5"}},
    {"preset set 255", {"FF 01 00 03 00 FF 03  address 1: set preset 255"}},
    {"aux 1 press", {"FF 01 00 09 00 01 0B  address 1: set auxiliary 1"}},
    {"aux 4 release", {"FF 01 00 0B 00 04 10  address 1: clear auxiliary 4"}},
    {"stop", {kStopAt1}},
    {"move 0 0 0", {kStopAt1}},
    {"move -100 100 1",
     {"FF 01 00 2C 11 12 50  address 1: pan left at step 17, tilt up at step 18, zoom tele", kStopAt1}},
    {"move 8000 -4000 -1",
     {"FF 01 00 52 3F 3F D1  address 1: pan right at step 63, tilt down at step 63, zoom wide", kStopAt1}},
    {"focus near", {"FF 01 01 00 00 00 02  address 1: focus near", kStopAt1, kStopAt1}},
    {"focus far", {"FF 01 00 80 00 00 81  address 1: focus far", kStopAt1, kStopAt1}},
    {"focus stop", {kStopAt1}},
    {"iris open", {"FF 01 02 00 00 00 03  address 1: iris open", kStopAt1, kStopAt1}},
    {"iris close", {"FF 01 04 00 00 00 05  address 1: iris close", kStopAt1, kStopAt1}},
    {"iris stop", {kStopAt1}},
    {"exec 102 9", {"FF 01 00 07 00 09 11  address 1: go to preset 9"}},
    {"exec 32 0", {}},
    {"event AUX2 press", {"FF 01 00 09 00 02 0C  address 1: set auxiliary 2"}},
    {"event AUX2 toggle", {}},
    {"address 64", {}},
    {"address 300", {"parameter address changed to 127"}},
    {"event address not a number", {"parameter address changed to 1"}},
    {"wait 1", {}},
    {"# a comment", {}},
};

class HostFrameLines : public ::testing::TestWithParam<FrameLineCase> {};

TEST_P(HostFrameLines, PrintsEveryFrameDecoded) {
    const FrameLineCase& c = GetParam();
    const ChildResult result = runTool(kHost, {c.command});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(lines(result.out), c.out) << c.command;
    EXPECT_EQ(result.err, "");
}

INSTANTIATE_TEST_SUITE_P(Table, HostFrameLines, ::testing::ValuesIn(kFrameLineCases));

TEST(BenchHost, AddressAndInitSetTheCamera) {
    ChildResult result = runTool(kHost, {"--address", "12", "preset goto 1"});
    EXPECT_EQ(lines(result.out),
              (std::vector<std::string>{"FF 0C 00 07 00 01 14  address 12: go to preset 1"}));
    result = runTool(kHost, {"--init", "<p><parameter name='address'>300</parameter></p>", "preset goto 1"});
    EXPECT_EQ(lines(result.out),
              (std::vector<std::string>{"FF 2C 00 07 00 01 34  address 44: go to preset 1"}));
    result = runTool(kHost, {"--address", "3", "address 9", "aux 1 press"});
    EXPECT_EQ(lines(result.out),
              (std::vector<std::string>{"FF 09 00 09 00 01 13  address 9: set auxiliary 1"}));
}

struct UsageCase {
    std::vector<std::string> arguments;
    std::string errorNames;  // stderr must contain this
};

const UsageCase kUsageCases[] = {
    {{"preset goto 1", "mvoe 1 2 3"}, "command 2: unknown command 'mvoe'"},
    {{"move 1 x 0"}, "malformed number 'x'"},
    {{"move 1 2"}, "move PAN TILT ZOOM"},
    {{"move 2147483648 0 0"}, "malformed number '2147483648'"},
    {{"preset recall 1"}, "preset goto|set N"},
    {{"aux 5 press"}, "auxiliary buttons are 1 to 4"},
    {{"aux 1 push"}, "aux N press|release"},
    {{"focus in"}, "focus near|far|stop"},
    {{"address twelve"}, "malformed number 'twelve'"},
    {{"wait -1"}, "wait takes"},
    {{"--address", "x1", "info"}, "malformed number 'x1'"},
    {{"--address", "1", "--init", "", "info"}, "exclude each other"},
    {{"--bogus"}, "unknown option --bogus"},
    {{"--line", "9600,8N1", "info"}, "--line needs --port"},
    {{"--script", "/nonexistent/script"}, "cannot read script /nonexistent/script"},
};

class HostUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(HostUsage, RefusesBeforeSendingAnything) {
    const UsageCase& c = GetParam();
    const ChildResult result = runTool(kHost, c.arguments);
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.out, "") << "nothing may be sent";
    EXPECT_NE(result.err.find(c.errorNames), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Table, HostUsage, ::testing::ValuesIn(kUsageCases));

TEST(BenchHost, ScriptsFromFileAndStandardInput) {
    const std::string script = "# a session\npreset set 2   # store\n\n  aux 3 press\n";
    const std::string path = ::testing::TempDir() + "zelvo_script.txt";
    std::ofstream(path) << script;
    const std::vector<std::string> expected = {"FF 01 00 03 00 02 06  address 1: set preset 2",
                                               "FF 01 00 09 00 03 0D  address 1: set auxiliary 3",
                                               "FF 01 00 07 00 02 0A  address 1: go to preset 2"};
    ChildResult result = runTool(kHost, {"--script", path, "preset goto 2"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(lines(result.out), expected);
    result = runTool(kHost, {"--script", "-", "preset goto 2"}, script);
    EXPECT_EQ(lines(result.out), expected);

    result = runTool(kHost, {"--script", "-"}, "stop\n\nmove 1 2\n");
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("line 3 of standard input"), std::string::npos) << result.err;
}

TEST(BenchHost, RefusedRequestsGoToStandardErrorAndTheSessionGoesOn) {
    const ChildResult result = runTool(kHost, {"preset goto 0", "exec 7 1", "preset goto 1"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(lines(result.out),
              (std::vector<std::string>{"FF 01 00 07 00 01 09  address 1: go to preset 1"}));
    EXPECT_NE(result.err.find("'preset goto 0' refused: -2 (value out of range)"), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("'exec 7 1' refused: -1 (unknown command)"), std::string::npos) << result.err;
}

TEST(BenchHost, MissingDriverOrExportIsNamed) {
    ChildResult result = runTool(kHost, {"--driver", "/nonexistent/libdriver.so", "info"});
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("/nonexistent/libdriver.so"), std::string::npos) << result.err;
    EXPECT_EQ(lines(result.err).size(), 1U) << result.err;

    result = runTool(kHost, {"--driver", ZELVO_INCOMPLETE_DRIVER_PATH, "info"});
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_NE(result.err.find("has no export zelvodll_handleEvent"), std::string::npos) << result.err;
}

struct StopCase {
    std::vector<std::string> commands;
    std::vector<std::string> out;  // everything printed, closing stop frames included
};

const std::string kPanRight = "FF 01 00 02 11 00 14  address 1: pan right at step 17";

const StopCase kStopCases[] = {
    {{"move 100 0 0"}, {kPanRight, kStopAt1}},
    {{"move 100 0 0", "stop"}, {kPanRight, kStopAt1}},
    {{"move 100 0 0", "focus stop"}, {kPanRight, kStopAt1}},
    {{"move 0 0 -1", "preset goto 2"},
     {"FF 01 00 40 00 00 41  address 1: zoom wide", "FF 01 00 07 00 02 0A  address 1: go to preset 2",
      kStopAt1}},
    {{"move 100 0 0", "aux 1 press"},
     {kPanRight, "FF 01 00 09 00 01 0B  address 1: set auxiliary 1", kStopAt1}},
    // The stop frame (move 0 0 0), then iris stop for the iris the last frame
    // drove; the focus drive ended with that frame already.
    {{"focus near", "iris open"},
     {"FF 01 01 00 00 00 02  address 1: focus near", "FF 01 02 00 00 00 03  address 1: iris open", kStopAt1,
      kStopAt1}},
    // The stop goes out at the address the camera has by then.
    {{"move 100 0 0", "address 7"}, {kPanRight, "FF 07 00 00 00 00 07  address 7: stop"}},
    // A refused request does not end the session early or skip the stop.
    {{"move 100 0 0", "exec 1 1"}, {kPanRight, kStopAt1}},
};

class HostStops : public ::testing::TestWithParam<StopCase> {};

TEST_P(HostStops, NeverLeavesTheCameraMoving) {
    const StopCase& c = GetParam();
    const ChildResult result = runTool(kHost, c.commands);
    EXPECT_EQ(lines(result.out), c.out) << c.commands.back();
}

INSTANTIATE_TEST_SUITE_P(Table, HostStops, ::testing::ValuesIn(kStopCases));

TEST(BenchHost, StopsTheCameraOnSigterm) {
    ChildProcess host(kHost, {"move 3000 0 0", "wait 30000", "preset goto 1"});
    ASSERT_TRUE(host.waitForOutput("pan right", std::chrono::seconds(10))) << host.outputSoFar();
    host.signal(SIGTERM);
    const ChildResult result = host.finish(std::chrono::seconds(10));
    EXPECT_EQ(result.exitStatus, 128 + SIGTERM);
    EXPECT_EQ(lines(result.out),
              (std::vector<std::string>{"FF 01 00 02 2B 00 2E  address 1: pan right at step 43", kStopAt1}));
}

TEST(BenchHost, StopsTheCameraOnCtrlC) {
    ChildProcess host(kHost, {"iris close", "wait 30000"});
    ASSERT_TRUE(host.waitForOutput("iris close", std::chrono::seconds(10))) << host.outputSoFar();
    host.signal(SIGINT);
    const ChildResult result = host.finish(std::chrono::seconds(10));
    EXPECT_EQ(result.exitStatus, 128 + SIGINT);
    EXPECT_EQ(lines(result.out).back(), kStopAt1);
}

}  // namespace
}  // namespace zelvo::test
