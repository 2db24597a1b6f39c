// The bench host through its command line: what it prints, its exit
// statuses, its usage errors and where its commands come from.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cstdlib>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "host_test_support.hpp"
#include "zelvodll.h"

namespace zelvo::test {
namespace {

using Lines = std::vector<std::string>;

// Frames here follow Pelco-D: FF, the address, two command bytes, two data bytes and a checksum,
// which is the sum of the five bytes between modulo 256. A stop has zeros for command and data, so
// at address 1 the checksum is 01. This string must stay defined above kFrameLineCases: within one
// source file such objects are initialised in order of definition, and the table copies it.
const std::string kStopAt1 = "FF 01 00 00 00 00 01  address 1: stop";
const std::string kNoPort = "zelvo-host: no port: frames are printed, not sent";

TEST(HostProgram, InfoComesFromTheCapabilityDocumentAndListsTheCameras) {
    ChildResult result = runTool(kHost, {"info"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(lines(result.out), (Lines{
                                     "model: Pelco Spectra D-Protocol",
                                     "presets: 1-255",
                                     "parameter: address (default 1)",
                                     "button: AUX1 (AUX 1)",
                                     "button: AUX2 (AUX 2)",
                                     "button: AUX3 (AUX 3)",
                                     "button: AUX4 (AUX 4)",
                                     "line: RS485 4800,8N1",
                                     "camera: address 1, stopped (commands go here)",
                                 }));
    // The move goes to camera 4, the first of the list, and 'camera 7' then turns later commands
    // to the other one. So info shows 4 still panning and 7 stopped, and the closing stop goes to
    // 4 alone, since 7 was not moved.
    result = runTool(kHost, {"--address", "4,7", "move 100 0 0", "camera 7", "info"});
    const Lines out = lines(result.out);
    // Stops the test here on short output, because out.end() - 3 below would otherwise point
    // before the first line.
    ASSERT_GE(out.size(), 3U);
    EXPECT_EQ(Lines(out.end() - 3, out.end()), (Lines{"camera: address 4, pan right at step 17",
                                                      "camera: address 7, stopped (commands go here)",
                                                      "FF 04 00 00 00 00 04  address 4: stop"}));
}

struct FrameLineCase {
    // Passed to the host as one argument, spaces included, just as a quoted command in a shell
    // would be.
    std::string command;
    Lines out;  // everything printed, the closing stop frame included
};

// GoogleTest finds this overload through the namespace of its argument, so it must stay beside the
// struct. A failing case is then named by its command.
void PrintTo(const FrameLineCase& c, std::ostream* out) { *out << c.command; }

// The direction bits add up in the second command byte: 'move -100 100 1' gives 2C, which is 04
// left, 08 up and 20 tele, and 01+2C+11+12 makes the checksum 50. Rows that leave pan, tilt, zoom,
// focus or iris running end with the stop the host sends as it closes; presets and auxiliaries
// need none. An empty list means the command succeeds and prints nothing. An address event out of
// range is clamped (300 to 127), and text that is no number gives 1.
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
    {"focus near", {"FF 01 01 00 00 00 02  address 1: focus near", kStopAt1}},
    {"focus far", {"FF 01 00 80 00 00 81  address 1: focus far", kStopAt1}},
    {"focus stop", {kStopAt1}},
    {"iris open", {"FF 01 02 00 00 00 03  address 1: iris open", kStopAt1}},
    {"iris close", {"FF 01 04 00 00 00 05  address 1: iris close", kStopAt1}},
    {"iris stop", {kStopAt1}},
    {"exec 102 9", {"FF 01 00 07 00 09 11  address 1: go to preset 9"}},
    {"exec 32 0", {}},
    {"event AUX2 press", {"FF 01 00 09 00 02 0C  address 1: set auxiliary 2"}},
    {"event AUX2 toggle", {}},
    {"address 64", {}},
    {"event address 300", {"parameter address changed to 127"}},
    {"event address not a number", {"parameter address changed to 1"}},
    {"wait 1", {}},
    {"# a comment", {}},
};

class HostFrameLines : public ::testing::TestWithParam<FrameLineCase> {};

// Runs one command per process, so no row depends on the camera state an earlier one left behind.
TEST_P(HostFrameLines, PrintsEveryFrameDecoded) {
    const FrameLineCase& c = GetParam();
    const ChildResult result = runTool(kHost, {c.command});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(lines(result.out), c.out) << c.command;
    // Compares the whole list of messages, so any further notice or warning from the host fails
    // the row as well.
    EXPECT_EQ(messages(result.err), Lines{kNoPort});
}

// Cases are numbered by their place in the table, so a row put in the middle shifts the test names
// of those after it.
INSTANTIATE_TEST_SUITE_P(Table, HostFrameLines, ::testing::ValuesIn(kFrameLineCases));

TEST(HostProgram, AddressAndInitSetTheCamera) {
    ChildResult result = runTool(kHost, {"--address", "12", "preset goto 1"});
    EXPECT_EQ(lines(result.out), (Lines{"FF 0C 00 07 00 01 14  address 12: go to preset 1"}));
    // The highest address also shows the checksum wrapping: FF+07+01 is 0x107, of which 07 is
    // sent.
    result = runTool(kHost, {"--address=255", "preset goto 1"});
    EXPECT_EQ(lines(result.out), (Lines{"FF FF 00 07 00 01 07  address 255: go to preset 1"}));
    // --init stays the raw way to hand the driver any text.
    result = runTool(kHost, {"--init", "<p><parameter name='address'>300</parameter></p>", "preset goto 1"});
    // 300 is 0x12C and the address byte carries its low eight bits, 2C, which decode as 44. This
    // differs from 'event address 300' in the frame table, where the value is clamped to 127.
    EXPECT_EQ(lines(result.out), (Lines{"FF 2C 00 07 00 01 34  address 44: go to preset 1"}));
    // The option sets where the session starts and the command then readdresses the camera, so the
    // frame carries 9 and not 3.
    result = runTool(kHost, {"--address", "3", "address 9", "aux 1 press"});
    EXPECT_EQ(lines(result.out), (Lines{"FF 09 00 09 00 01 13  address 9: set auxiliary 1"}));
}

TEST(HostProgram, SaysWhereTheFramesGo) {
    // A pseudo terminal stands in for the serial line: it passes as a terminal device, which
    // /dev/null does not, as the unusable port test shows.
    PseudoTerminal line;
    ChildResult result = runTool(kHost, {"--port", line.device, "--address", "1,2,5", "info"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(messages(result.err),
              Lines{"zelvo-host: sending to " + line.device + " at 4800,8N1, camera addresses 1, 2, 5"});
    // With --init the address is inside text meant for the driver, so the message refers to the
    // option instead of naming a number.
    result = runTool(kHost, {"--port", line.device, "--init", "", "info"});
    EXPECT_EQ(messages(result.err), Lines{"zelvo-host: sending to " + line.device +
                                          " at 4800,8N1, camera address as --init sets it"});
}

struct UsageCase {
    std::vector<std::string> arguments;
    std::string errorNames;  // stderr must contain this
};

// Puts quotes around each argument, so that empty ones and those with spaces can be told apart in
// a failure report.
void PrintTo(const UsageCase& c, std::ostream* out) {
    for (const std::string& argument : c.arguments) *out << "'" << argument << "' ";
}

// Commands are counted from 1, options left out. Several rows put a valid command in front of the
// bad one: a host that checked as it went would already have printed a frame. 2147483648 is one
// more than a 32-bit signed integer holds. The option --address takes 1 to 255, while the
// 'address' command takes the driver's 1 to 127.
const UsageCase kUsageCases[] = {
    {{"preset goto 1", "mvoe 1 2 3"}, "command 2: unknown command 'mvoe'"},
    {{"move 1 x 0"}, "malformed number 'x'"},
    {{"move 1 2"}, "move PAN TILT ZOOM"},
    {{"move 2147483648 0 0"}, "number '2147483648' out of range"},
    {{"preset goto 0"}, "presets are 1 to 255, not 0"},
    {{"preset set 256"}, "presets are 1 to 255, not 256"},
    {{"move 100 0 0", "address 300"}, "command 2: 'address' takes the driver's addresses 1 to 127, not 300"},
    {{"move 100 0 0", "move 8001 0 0"}, "command 2: PAN 8001 out of range: -8000 to 8000"},
    {{"--address", "1,2", "move 100 0 0", "address 2", "camera 1"},
     "command 2: address 2 is another camera's"},
    {{"--address", "1,2", "move 100 0 0", "camera 3"}, "command 2: no camera at address 3 (cameras: 1, 2)"},
    // Followed through: after readdressing, the old address names nothing.
    {{"--address", "1,2", "address 7", "camera 2", "camera 1"},
     "command 3: no camera at address 1 (cameras: 7, 2)"},
    {{"--address", "x1", "info"}, "--address takes camera addresses 1 to 255"},
    {{"--address", "0", "info"}, "1 to 255 (such as 1 or 1,2,5), not '0'"},
    {{"--address", "256", "info"}, "not '256'"},
    {{"--address", "300", "info"}, "not '300'"},
    {{"--address", "-1", "info"}, "not '-1'"},
    {{"--address", "1,,2", "info"}, "not ''"},
    {{"--address", "1,2,", "info"}, "not ''"},
    {{"--address", "", "info"}, "--address needs LIST"},
    {{"--port=", "info"}, "--port needs DEVICE"},
    {{"--address", "1,2,1", "info"}, "--address lists address 1 twice"},
    {{"--address", "1", "--address", "1", "info"}, "--address lists address 1 twice"},
    {{"--address", "1", "--init", "", "info"}, "exclude each other"},
    {{"--bogus"}, "unknown option --bogus"},
    {{"--port"}, "--port needs DEVICE"},
    {{"--timestamps=yes"}, "--timestamps takes no value"},
    {{"--line", "9600,8N1", "info"}, "--line needs --port"},
    {{"--script", "/nonexistent/script"},
     "cannot read script /nonexistent/script: No such file or directory"},
    {{"--script", "/tmp"}, "--script /tmp is a directory"},
    {{"--script", "-", "--script", "-"}, "--script given more than once"},
    {{"--port", "/dev/null", "--line", "4800,9N1", "info"}, "SPEED one of 1200 2400 4800 9600"},
};

class HostUsage : public ::testing::TestWithParam<UsageCase> {};

// Status 2 together with empty output shows that the complete command line is checked before the
// first command runs. The message is searched for a part only, so rows can leave out the text
// around it.
TEST_P(HostUsage, RefusesBeforeSendingAnything) {
    const UsageCase& c = GetParam();
    const ChildResult result = runTool(kHost, c.arguments);
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.out, "") << "nothing may be sent";
    EXPECT_NE(result.err.find(c.errorNames), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Table, HostUsage, ::testing::ValuesIn(kUsageCases));

TEST(HostProgram, ScriptsFromFileAndStandardInput) {
    // Packs the tolerated oddities into one script: a UTF-8 byte order mark, a CRLF line end, a
    // blank line, leading spaces and a comment behind a command. A hex escape runs on through any
    // hex digits that follow it; here '#' ends the last one.
    const std::string script = "\xEF\xBB\xBF# a session\r\npreset set 2   # store\n\n  aux 3 press\n";
    const TestDirectory directory;
    const std::string path = directory.write("script.txt", script);
    // The third frame comes from the 'preset goto 2' given outside the script, so its place shows
    // that script commands run before those of the command line. Nothing was set moving, so no
    // stop closes the list.
    const Lines expected = {"FF 01 00 03 00 02 06  address 1: set preset 2",
                            "FF 01 00 09 00 03 0D  address 1: set auxiliary 3",
                            "FF 01 00 07 00 02 0A  address 1: go to preset 2"};
    ChildResult result = runTool(kHost, {"--script", path, "preset goto 2"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(lines(result.out), expected);
    // The third argument of runTool is what the child reads on standard input; '-' makes the host
    // take its script from there.
    result = runTool(kHost, {"--script=-", "preset goto 2"}, script);
    EXPECT_EQ(lines(result.out), expected);
    // Standard input that is not a terminal, with no commands given.
    result = runTool(kHost, {}, script + "preset goto 2\n");
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(lines(result.out), expected);
}

// --names: a readdress in a script, by 'address N' or the driver's own
// event, takes the camera's names to its new address in the file, so that
// the names still find the camera; onto another camera's address it is
// refused before anything is sent.
struct ReaddressCase {
    std::string script;
    // 0 when the readdress goes through, 2 when the check of the script refuses it.
    int status;
    std::string out;    // the frames printed
    std::string error;  // on standard error ("": none)
    std::string file;   // the names file afterwards
};

// Written compactly on purpose to differ from the indented form the host writes. A refused case
// expects these exact bytes back, so even a rewrite with the same content would be noticed.
const std::string kYardAt3 = R"({"cameras": {"3": {"name": "Yard", "presets": {"4": "gate"}}}})";
// The file as the host writes it after the move: indented by two spaces, with a newline at the
// end, and compared byte for byte.
const std::string kYardAt9 =
    "{\n  \"cameras\": {\n    \"9\": {\n      \"name\": \"Yard\",\n"
    "      \"presets\": {\n        \"4\": \"gate\"\n      }\n    }\n  }\n}\n";

// In the first two cases 'camera yard' selects address 3, the camera moves to 9, and the same name
// must then lead to 9, where 'gate' is still preset 4: 09+07+04 gives the checksum 14. In the last
// two, address 1 already belongs to the other camera of the session.
TEST(HostProgram, AReaddressMovesTheCamerasNames) {
    const ReaddressCase cases[] = {
        {"camera yard\naddress 9\ncamera yard\npreset goto gate\n", 0,
         "FF 09 00 07 00 04 14  address 9: go to preset 4\n", "", kYardAt9},
        {"camera yard\nevent address 9\ncamera yard\npreset goto gate\n", 0,
         "FF 09 00 07 00 04 14  address 9: go to preset 4\n", "", kYardAt9},
        {"camera yard\naddress 1\npreset goto 4\n", 2, "", "address 1 is another camera's", kYardAt3},
        {"camera yard\nevent address 1\npreset goto 4\n", 2, "", "address 1 is another camera's", kYardAt3},
    };
    for (const ReaddressCase& c : cases) {
        SCOPED_TRACE(c.script);
        const TestDirectory directory;
        // Written anew for each case, because a successful readdress changes the file.
        const std::string names = directory.write("names.json", kYardAt3);
        const std::string script = directory.write("script.txt", c.script);
        // Both cameras have to be listed: 3 is the one with the name, and 1 is the occupied
        // address that the refused cases run into.
        const ChildResult result = runTool(kHost, {"--address", "1,3", "--names", names, "--script", script});
        EXPECT_EQ(result.exitStatus, c.status) << result.err;
        EXPECT_EQ(result.out, c.out);
        if (!c.error.empty()) {
            EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
        }
        // Read after the host has ended, so the file is in its final state. The stream buffer
        // iterator keeps white space, which the comparison depends on; the empty braces make the
        // end iterator.
        std::ifstream file(names);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), c.file);
    }
}

// A name with spaces is used as the file gives it, from a script and from
// the command line alike: 'camera' and 'preset goto|set' read a name to the
// end of the line (a comment and the white space around it off), and match
// it without regard to case.
TEST(HostProgram, ANameWithSpacesIsTheRestOfTheLine) {
    const TestDirectory directory;
    // The camera's name has one space inside and the preset's has two, so a reader that collapsed
    // runs of spaces would fail to find the preset.
    const std::string names = directory.write(
        "names.json", R"({"cameras": {"3": {"name": "front yard", "presets": {"4": "north  gate"}}}})");
    // The two spaces after 'camera' and the three before '#' are not part of the name, but the two
    // inside 'north  gate' are. The capitals differ from the file to show that case is ignored.
    const std::string script =
        directory.write("script.txt", "camera  Front Yard   # the yard\npreset set north  gate\n");
    // 'camera 1' turns away from the yard first, so the last frame carries address 3 only if
    // 'camera FRONT YARD' finds it by name again.
    const ChildResult result = runTool(kHost, {"--address", "1,3", "--names", names, "--script", script,
                                               "camera 1", "camera FRONT YARD", "preset goto North  Gate"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(lines(result.out), (Lines{"FF 03 00 03 00 04 0A  address 3: set preset 4",
                                        "FF 03 00 07 00 04 0E  address 3: go to preset 4"}));
    // Spaced otherwise inside, it is another name.
    const ChildResult other = runTool(kHost, {"--address", "1,3", "--names", names, "camera front  yard"});
    EXPECT_EQ(other.exitStatus, 2);
    EXPECT_NE(other.err.find("no camera is named 'front  yard'"), std::string::npos) << other.err;
}

// What the commands cannot take, the file cannot hold: refused at the start
// with the file's line, as the other rules of a name are.
TEST(HostProgram, ANamesFileIsRefusedWithItsLineAndWhy) {
    const struct {
        std::string text;
        std::string error;  // after "zelvo-host: --names FILE: "
    } cases[] = {
        {"{\"cameras\": {\n\"1\": {\"name\": \" yard\"}}}",
         "line 2: camera 1: a name does not begin or end with a space"},
        {"{\"cameras\": {\"1\": {\"name\": \"a\",\n\"presets\": {\"2\": \"gate \"}}}}",
         "line 2: camera 1 preset 2: a name does not begin or end with a space"},
        {"{\"cameras\": {\"1\": {\"name\": \"Cam #2\"}}}",
         "line 1: camera 1: a name holds no '#' (it starts a comment in a script)"},
        {"{\"cameras\": {\"1\": {\"name\": \"-5\"}}}",
         "line 1: camera 1: a name is not a number (numbers are addresses and presets)"},
        // A field given twice, at any depth, is refused at its second place
        // (a reader that kept either would run with names the file does not
        // plainly give).
        {"{\"cameras\": {\"1\": {\"name\": \"a\"},\n\n  \"1\": {\"name\": \"b\"}}}",
         "line 3: cameras: \"1\" given twice"},
        {"{\"cameras\": {\"1\": {\"name\": \"a\",\n\"name\": \"b\"}}}",
         "line 2: camera 1: \"name\" given twice"},
        {"{\"cameras\": {\"1\": {\"presets\": {\"2\": \"x\", \"\\u0032\": \"y\"}}}}",
         "line 1: camera 1 presets: \"2\" given twice"},
        {"{\"cameras\": {},\n\"cameras\": {\"1\": {\"name\": \"a\"}}}", "line 2: \"cameras\" given twice"},
        // Malformed JSON in the project's words, at the line where it is.
        {"{\"cameras\": {\n\"1\": {\"name\": \"Gate\",}\n}}",
         "line 2: not JSON: '}' where a field's name in quotes belongs"},
        {std::string("{\n\"cameras\":\n\0{}}", 17),
         "line 3: not JSON: control byte 0x00 where a value belongs"},
        {"{\"cameras\": {}}\n\n{}", "line 3: not JSON: more after the value: '{'"},
        {"{\"cameras\": {\"1\": {\"name\": \"Gate\n\"}}}",
         "line 1: not JSON: control byte 0x0A in a string (write it as \\u000A)"},
        {"{\"cameras\": {\"1\": {\"name\": \"Gate", "line 1: not JSON: a string not closed"},
        {"{\"cameras\": {\"1\": {\"name\": \"\\ud83d\"}}}",
         "line 1: not JSON: \\uD83D without its second half"},
        {std::string(40, '[') + std::string(40, ']'), "line 1: not JSON: nested deeper than 32"},
    };
    const TestDirectory directory;
    for (const auto& c : cases) {
        // Each case overwrites the same file, so the path in the expected message stays the same
        // throughout.
        const std::string names = directory.write("names.json", c.text);
        const ChildResult result = runTool(kHost, {"--names", names, "info"});
        EXPECT_EQ(result.exitStatus, 2) << c.text;
        EXPECT_EQ(result.out, "");
        // The full list is compared: the refusal is the one message, and the notice about the
        // missing port is not printed before it.
        EXPECT_EQ(messages(result.err), Lines{"zelvo-host: --names " + names + ": " + c.error}) << c.text;
    }
}

// A names file is small: one larger than 1 MiB is refused having read no
// more than that (a device without an end included); one of 1 MiB reads.
TEST(HostProgram, ANamesFileLargerThanOneMebibyteIsRefused) {
    const std::string object = R"({"cameras": {"3": {"name": "Yard"}}})";
    // Fills the file up to exactly 1048576 bytes. Spaces after the value are allowed in JSON, so
    // the content stays valid and size alone is tested.
    const std::string padding(1024 * 1024 - object.size(), ' ');
    const TestDirectory directory;
    const std::string fits = directory.write("fits.json", object + padding);
    ChildResult result =
        runTool(kHost, {"--address", "1,3", "--names", fits, "camera yard", "preset goto 2"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(lines(result.out), (Lines{"FF 03 00 07 00 02 0C  address 3: go to preset 2"}));
    // One byte more than the file that was just accepted.
    const std::string over = directory.write("over.json", object + padding + " ");
    // NUL bytes are not JSON either, so getting the size message shows that the limit is applied
    // before the content is judged.
    const std::string nuls = directory.write("nuls.json", std::string(20 * 1024 * 1024, '\0'));
    // /dev/zero has no end and no useful file size, so the limit has to be kept while reading; a
    // host that read to the end first would not return.
    for (const std::string& path : {over, nuls, std::string("/dev/zero")}) {
        result = runTool(kHost, {"--names", path, "info"});
        EXPECT_EQ(result.exitStatus, 2) << path;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(messages(result.err),
                  Lines{"zelvo-host: --names " + path + ": larger than 1 MiB (a names file is small)"});
    }
}

struct BadScriptCase {
    // The script without the leading move that the test puts in front of it.
    std::string text;
    // Written as if the text stood alone: the test raises the line number by one and replaces FILE
    // with the real path. The number must be a single digit from 1 to 8, since the test adds one
    // to that character.
    std::string error;
};

// The NUL row gives its length, 20, to keep the bytes from the NUL on; 'preset goto 1' has 13
// characters, so the NUL is at column 14. A byte order mark is skipped only at the start of a
// script; on a later line it becomes part of the command word, which is then unknown. The last row
// has 7 characters before its 65536 x's, and its comment counts towards the length.
const BadScriptCase kBadScripts[] = {
    {"stop\n\nmove 1 2\n", "line 3 of FILE: expected: move PAN TILT ZOOM [for MS] in 'move 1 2'"},
    {std::string("stop\npreset goto 1\0\n", 20), "line 2 of FILE: control byte 0x00 at column 14"},
    {"stop\n\x1B[Amove 1 2 3\n", "line 2 of FILE: control byte 0x1B at column 1"},
    {"preset goto 256\n", "line 1 of FILE: presets are 1 to 255, not 256"},
    {"wait 99999999999\n", "line 1 of FILE: number '99999999999' out of range"},
    {"stop\n\xEF\xBB\xBFstop\n", "line 2 of FILE: unknown command"},
    {"move 8001 0 0\n", "line 1 of FILE: PAN 8001 out of range: -8000 to 8000"},
    // The cameras are followed through the whole file.
    {"stop\ncamera 2\n", "line 2 of FILE: no camera at address 2 (cameras: 1)"},
    {"address 5\ncamera 1\n", "line 2 of FILE: no camera at address 1 (cameras: 5)"},
    {"stop\nstop # " + std::string(64 * 1024, 'x') + "\n", "line 2 of FILE: longer than 65536 bytes"},
};

TEST(HostProgram, AScriptFileIsCheckedWholeBeforeAnythingIsSent) {
    const TestDirectory directory;
    for (const BadScriptCase& c : kBadScripts) {
        // The valid move in front would send a frame at once if the host ran lines while still
        // reading, and the checks below would see it.
        const std::string path = directory.write("bad_script.txt", "move 100 0 0\n" + c.text);
        PseudoTerminal line;
        const ChildResult result = runTool(kHost, {"--port", line.device, "--script", path});
        // Collects what reached the terminal's other end before received is examined; without it
        // an empty string would prove nothing.
        line.drain(50);
        EXPECT_EQ(result.exitStatus, 2) << c.text;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(line.received, "") << "nothing may be sent";
        std::string error = c.error;
        const std::size_t number = error.find("line ") + 5;
        error[number] = static_cast<char>(error[number] + 1);  // the move in front
        error.replace(error.find("FILE"), 4, path);
        EXPECT_NE(result.err.find(error), std::string::npos) << result.err << "\nwanted: " << error;
    }
}

TEST(HostProgram, AnUnusablePortIsAnErrorBeforeAnythingIsSent) {
    ChildResult result = runTool(kHost, {"--port", "/nonexistent/ttyUSB9", "preset goto 1"});
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("/nonexistent/ttyUSB9"), std::string::npos) << result.err;

    // /dev/null can be opened but is no terminal, so this reaches a later check than the missing
    // device above.
    result = runTool(kHost, {"--port", "/dev/null", "preset goto 1"});
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("not a serial port"), std::string::npos) << result.err;
}

TEST(HostProgram, RefusedRequestsGoToStandardErrorAndTheSessionGoesOn) {
    // exec stays the raw way to see the driver's own refusal.
    const ChildResult result = runTool(kHost, {"exec 102 0", "exec 7 1", "preset goto 1"});
    // 1 and not 2: the command line was well formed, and it was the driver that refused requests
    // during the run.
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(lines(result.out), (Lines{"FF 01 00 07 00 01 09  address 1: go to preset 1"}));
    EXPECT_NE(result.err.find("'exec 102 0' refused: -2 (value out of range)"), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("'exec 7 1' refused: -1 (unknown command)"), std::string::npos) << result.err;
}

TEST(HostProgram, MissingDriverOrExportIsNamed) {
    ChildResult result = runTool(kHost, {"--driver", "/nonexistent/libdriver.so", "info"});
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("/nonexistent/libdriver.so"), std::string::npos) << result.err;
    // One message only, so a failed load is not followed by further complaints or by the port
    // notice.
    EXPECT_EQ(messages(result.err).size(), 1U) << result.err;

    // This library lacks an export the host requires. The message has to name it, so that a wrong
    // driver file can be told from a missing one.
    result = runTool(kHost, {"--driver", ZELVO_INCOMPLETE_DRIVER_PATH, "info"});
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_NE(result.err.find("has no export zelvodll_handleEvent"), std::string::npos) << result.err;
}

TEST(HostProgram, VersionAndHelp) {
    ChildResult result = runTool(kHost, {"--version"});
    EXPECT_EQ(result.exitStatus, 0);
    // Built from the header's version macros, so a new version number needs no change here.
    EXPECT_EQ(result.out, "zelvo-host " + std::to_string(ZELVODLL_VERSION_MAJOR) + "." +
                              std::to_string(ZELVODLL_VERSION_MINOR) + "." +
                              std::to_string(ZELVODLL_VERSION_PATCH) + "\n");
    result = runTool(kHost, {"--help"});
    EXPECT_EQ(result.exitStatus, 0);
    // Looks for fragments, not the whole text, so the help can be reworded as long as the limits,
    // command forms, exit statuses and options remain in it.
    for (const char* part : {"--address LIST", "(default 1)", "PAN 0 to 8000", "TILT 0 to 4000", "in ms",
                             "15 ms twitch", "move PAN TILT ZOOM [for MS]", "scan FROM TO [MS]", "0 done",
                             "1 a request refused", "2 usage error", "3 a camera may be",
                             "128+N ended by signal N", "--summary-json FILE", "--quiet"}) {
        EXPECT_NE(result.out.find(part), std::string::npos) << part;
    }
    EXPECT_EQ(runTool(kHost, {"-h"}).out, result.out);
}

TEST(HostProgram, TimestampsInFrontOfEachFrame) {
    // The first frame comes late enough that a delta counted from the start
    // differs from one counted from the frame before.
    const ChildResult result = runTool(kHost, {"--timestamps", "wait 60", "move 100 0 0 for 120"});
    const Lines out = lines(result.out);
    ASSERT_EQ(out.size(), 2U) << result.out;
    // "    1234 ms     +15 ms  FF ...": since the start, since the previous frame.
    struct Stamp {
        // The defaults remain where sscanf stops early, so a line that does not fit cannot pass
        // for a measured time of zero.
        long sinceStart = -1;
        long sincePrevious = -1;
        int consumed = 0;
    };
    auto stamp = [](const std::string& line) {
        Stamp read;
        // %n stores the number of characters read so far, but only once the FF before it has
        // matched. A consumed above 0 therefore means the whole pattern fitted, which the return
        // value would not tell, as it does not count %n.
        std::sscanf(line.c_str(), " %ld ms %ld ms  FF%n", &read.sinceStart, &read.sincePrevious,
                    &read.consumed);
        return read;
    };
    const Stamp first = stamp(out[0]);
    const Stamp second = stamp(out[1]);
    ASSERT_GT(first.consumed, 0) << out[0];
    ASSERT_GT(second.consumed, 0) << out[1];
    // Checked separately because %ld reads a number with or without its plus sign.
    EXPECT_NE(out[1].find(" +"), std::string::npos) << out[1];
    EXPECT_GE(second.sincePrevious, 120) << out[1];
    EXPECT_GE(second.sinceStart, first.sinceStart + 120);
    EXPECT_GE(first.sinceStart, 60) << out[0];
    // One millisecond of slack allows for each figure being cut to whole milliseconds by itself:
    // frames at 60.9 and 181.0 show 60 and 181, 121 apart, while the true 120.1 shows as 120. A
    // delta wrongly counted from the start would be off by at least the 60 ms of the wait.
    EXPECT_LE(std::labs(second.sincePrevious - (second.sinceStart - first.sinceStart)), 1L) << out[1];
}

// What is at the edge of the limits is taken: a line of exactly 64 KiB, and
// a camera readdressed to the address it has, from a file and from a pipe.
TEST(HostProgram, TheEdgesOfTheLimitsAreTaken) {
    const TestDirectory directory;
    // 'preset goto 1 #' is 15 characters, so the x's fill the line to 65536 without its newline.
    // The filling is a comment, and the command in front must still run.
    const std::string longest = "preset goto 1 #" + std::string(64 * 1024 - 15, 'x');
    // Guards the 15 above: if the command in front is edited, the test stops here instead of
    // quietly missing the edge.
    ASSERT_EQ(longest.size(), 64U * 1024U);
    const std::string script = longest + "\naddress 1\ncamera 1\npreset goto 2\n";
    const std::string path = directory.write("edges.txt", script);
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--script", path}, std::vector<std::string>{"--script", "-"}}) {
        // The script goes to standard input only when the argument is '-'; the run from the file
        // gets empty input, so its frames can come from nowhere else.
        const ChildResult result = runTool(kHost, arguments, arguments[1] == "-" ? script : std::string());
        EXPECT_EQ(result.exitStatus, 0) << arguments[1] << ": " << result.err;
        // Two frames, one for each 'preset goto': the readdress to the same address and the
        // 'camera 1' print nothing, and no stop is due.
        EXPECT_EQ(lines(result.out).size(), 2U) << arguments[1] << ": " << result.out;
    }
}

}  // namespace
}  // namespace zelvo::test
