// The simulator as a process reading standard input: what it prints for
// the bytes it is given, its options, usage errors and exit statuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "camsim_fixture.hpp"
#include "child_process.hpp"
#include "frame_clock.hpp"

namespace zelvo::test {
namespace {

using Lines = std::vector<std::string>;

// Closing state line of a lone camera that has nothing moving, stored or switched on. With several
// cameras the text changes to "state of camera N: ...". The tables below build their rows from
// this string, so it has to stay above them: objects in one source file are initialised from top
// to bottom.
const std::string kIdle = "state: stop; presets stored: none; auxiliary on: none";
// The adjacent literals join into one output line. The count at its end belongs to the
// expectation: the diagnosis comes at the 32nd byte of a run, however long the run goes on.
const std::string kNoFit =
    "line doctor: no fit: these bytes match no speed or wiring of camera frames (is it a camera line?); "
    "after 32 "
    "bytes";

// One run of the simulator: the bytes it is fed and the complete report it must give. Rows are
// independent, because each gets a process of its own and so a camera in its starting state.
struct BytesCase {
    const char* name;
    // Pairs of hex digits; bytesOf skips the spaces and stops the test with an exception on text
    // that is not hex.
    std::string input;  // hex
    // Compared as a whole and in order, so a missing, extra or swapped line fails the row.
    Lines out;          // everything printed, the closing state included
};

// The last byte of a frame is the sum of the five bytes after FF, modulo 256: 01+00+09+00+03 gives
// 0D, and 01+00+07+00+F8 is 100 hex, so 00. When seven bytes fail this, the search resumes inside
// them: in FF FF 01 00 0B 00 01 0D the first seven sum to 10B, so 0B is expected where 01 stands,
// one FF is dropped and the rest is a good frame. Of fourteen FF bytes eight are dropped, as the
// last six could still begin a frame.
const BytesCase kBytesCases[] = {
    {"garbage before a frame is shown in hex",
     "12 34 FF 01 00 09 00 03 0D",
     {"skipped 2 bytes: 12 34", "FF 01 00 09 00 03 0D  auxiliary 3 on",
      "state: stop; presets stored: none; auxiliary on: 3"}},
    {"one stray byte", "00", {"skipped 1 byte: 00", kIdle}},
    {"garbage after the last frame",
     "FF 01 00 0B 00 01 0D AB CD EF",
     {"FF 01 00 0B 00 01 0D  auxiliary 1 off", "skipped 3 bytes: AB CD EF", kIdle}},
    {"bad checksum names both bytes",
     "FF 01 00 09 00 03 0E",
     {"FF 01 00 09 00 03 0E  dropped: bad checksum, expected 0D, received 0E", kIdle}},
    {"a stray sync byte: the real frame is found inside the rejected one",
     "FF FF 01 00 0B 00 01 0D",
     {"dropped 1 byte: FF  no frame: FF FF 01 00 0B 00 01 has a bad checksum, expected 0B, received 01",
      "FF 01 00 0B 00 01 0D  auxiliary 1 off", kIdle}},
    {"a torn frame, then a whole one: the run is reported once",
     "FF 01 00 FF 01 00 09 00 03 0D",
     {"dropped 3 bytes: FF 01 00  no frame: FF 01 00 FF 01 00 09 has a bad checksum, expected 01, received "
      "09",
      "FF 01 00 09 00 03 0D  auxiliary 3 on", "state: stop; presets stored: none; auxiliary on: 3"}},
    {"fourteen sync bytes: one report, the rest waits as a frame start",
     "FF FF FF FF FF FF FF FF FF FF FF FF FF FF",
     {"dropped 8 bytes: FF FF FF FF FF FF FF FF  no frame: FF FF FF FF FF FF FF has a bad checksum, "
      "expected FB, received FF",
      "FF FF FF FF FF FF  cut off after 6 of 7 bytes: the input ended", kIdle}},
    {"address FF is an address, behind a stray sync byte too",
     "FF FF 00 00 00 00 FF FF FF FF 00 00 00 00 FF",
     {"FF FF 00 00 00 00 FF  ignored: for address 255",
      "dropped 1 byte: FF  no frame: FF FF FF 00 00 00 00 has a bad checksum, expected FE, received 00",
      "FF FF 00 00 00 00 FF  ignored: for address 255", kIdle}},
    {"checksum 00 from a sum of 00: go to preset 248",
     "FF 01 00 07 00 F8 00",
     {"FF 01 00 07 00 F8 00  recall preset 248: not stored, staying put", kIdle}},
    {"checksum 00 where the sum is not 00",
     "FF 01 00 07 00 05 00",
     {"FF 01 00 07 00 05 00  dropped: bad checksum, expected 0D, received 00", kIdle}},
    {"an extended command with data 1 set",
     "FF 01 00 07 01 05 0E",
     {"FF 01 00 07 01 05 0E  unknown command, ignored", kIdle}},
    {"speed bytes above the top step",
     "FF 01 00 0A FF 40 4A",
     {"FF 01 00 0A FF 40 4A  pan right at step 255 (outside the camera's steps 0 to 63), tilt up at step 64 "
      "(outside the camera's steps 0 to 63)",
      "state: pan right at step 255 (outside the camera's steps 0 to 63), tilt up at step 64 (outside the "
      "camera's steps 0 to 63); presets stored: none; auxiliary on: none"}},
    {"frames for other addresses",
     "FF 02 00 03 00 06 0B",
     {"FF 02 00 03 00 06 0B  ignored: for address 2", kIdle}},
    {"a frame cut off by the end of input",
     "FF 01 00 07",
     {"FF 01 00 07  cut off after 4 of 7 bytes: the input ended", kIdle}},
    {"a lone sync byte at the end", "FF", {"FF  cut off after 1 of 7 bytes: the input ended", kIdle}},
    {"left and right both set",
     "FF 01 00 06 20 00 27",
     {"FF 01 00 06 20 00 27  refused: left and right both set", kIdle}},
    {"up and down both set",
     "FF 01 00 18 00 20 39",
     {"FF 01 00 18 00 20 39  refused: up and down both set", kIdle}},
    {"tele and wide both set",
     "FF 01 00 60 00 00 61",
     {"FF 01 00 60 00 00 61  refused: tele and wide both set", kIdle}},
    {"near and far both set",
     "FF 01 01 80 00 00 82",
     {"FF 01 01 80 00 00 82  refused: near and far both set", kIdle}},
    {"open and close both set",
     "FF 01 06 00 00 00 07",
     {"FF 01 06 00 00 00 07  refused: open and close both set", kIdle}},
    {"a contradiction beside a valid drive leaves the camera as it was",
     "FF 01 00 02 10 00 13 FF 01 00 1C 20 08 45",
     {"FF 01 00 02 10 00 13  pan right at step 16", "FF 01 00 1C 20 08 45  refused: up and down both set",
      "state: pan right at step 16; presets stored: none; auxiliary on: none"}},
    {"two contradictions at once",
     "FF 01 00 66 00 00 67",
     {"FF 01 00 66 00 00 67  refused: left and right both set, tele and wide both set", kIdle}},
    {"preset 0 is not stored",
     "FF 01 00 03 00 00 04",
     {"FF 01 00 03 00 00 04  refused: set preset 0, presets start at 1", kIdle}},
    {"preset 0 cleared and recalled; the recall does not end motion",
     "FF 01 00 04 08 00 0D FF 01 00 05 00 00 06 FF 01 00 07 00 00 08",
     {"FF 01 00 04 08 00 0D  pan left at step 8",
      "FF 01 00 05 00 00 06  refused: clear preset 0, presets start at 1",
      "FF 01 00 07 00 00 08  refused: go to preset 0, presets start at 1",
      "state: pan left at step 8; presets stored: none; auxiliary on: none"}},
    {"auxiliary 0",
     "FF 01 00 09 00 00 0A",
     {"FF 01 00 09 00 00 0A  refused: set auxiliary 0, auxiliary outputs start at 1", kIdle}},
    {"presets: recall unstored, store, recall ends continuous motion",
     "FF 01 00 07 00 05 0D FF 01 00 03 00 05 09 FF 01 00 40 00 00 41 FF 01 00 07 00 05 0D",
     {"FF 01 00 07 00 05 0D  recall preset 5: not stored, staying put",
      "FF 01 00 03 00 05 09  store preset 5", "FF 01 00 40 00 00 41  zoom wide",
      "FF 01 00 07 00 05 0D  recall preset 5", "state: stop; presets stored: 5; auxiliary on: none"}},
    {"an unknown extended command",
     "FF 01 00 0F 00 00 10",
     {"FF 01 00 0F 00 00 10  unknown command, ignored", kIdle}},
};

// Long runs of one byte, for the line doctor.
std::string repeated(const std::string& hexByte, int count) {
    // Each byte is followed by a space, the last one too. That does not matter to bytesOf, but
    // expected output has no space at its end, which is why the expectations below repeat one time
    // fewer and add the last byte by hand.
    std::string text;
    for (int i = 0; i < count; ++i) text += hexByte + " ";
    return text;
}

// GoogleTest finds this overload through the type's namespace and uses it to show the parameter,
// so a failing row appears under its name and not as a dump of the struct.
void PrintTo(const BytesCase& c, std::ostream* os) { *os << c.name; }

// Holds no state; it only ties the table's row type to the test.
class SimulatorBytes : public ::testing::TestWithParam<BytesCase> {};

// Garbage, bad checksums and refused commands are normal events here: they are reported on
// standard output, while the exit status stays 0 and standard error stays empty.
TEST_P(SimulatorBytes, PrintsOneLinePerEventAndTheStateAtTheEnd) {
    const BytesCase& c = GetParam();
    const ChildResult result = runTool(kCamsim, {"--quiet"}, bytesOf(c.input));
    // The child's own error text is added to the failure message, since it usually tells why the
    // status is wrong.
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(lines(result.out), c.out) << c.name;
    EXPECT_EQ(result.err, "");
}

INSTANTIATE_TEST_SUITE_P(Table, SimulatorBytes, ::testing::ValuesIn(kBytesCases));

// The line doctor speaks once per run of 32 bytes or more without a frame.
TEST(SimulatorDoctor, OncePerRunOfBytesWithoutAFrame) {
    // Skipped bytes are reported in lines of at most 16, so a long run gives several of these.
    const std::string sixteen55 = "skipped 16 bytes: " + repeated("55", 15) + "55";
    // 31 bytes: just short of a diagnosis.
    ChildResult result = runTool(kCamsim, {}, bytesOf(repeated("55", 31)));
    // 31 bytes are one full line of 16 and a remainder of 15, which is printed when the input
    // ends. No diagnosis may appear between them.
    EXPECT_EQ(lines(result.out), (Lines{sixteen55, "skipped 15 bytes: " + repeated("55", 14) + "55", kIdle}));

    // 70 bytes: one diagnosis, after the 32nd.
    result = runTool(kCamsim, {}, bytesOf(repeated("55", 70)));
    // 70 bytes are four lines of 16 and one of 6. The diagnosis stands after the second line,
    // because 2 x 16 is 32, and the 38 bytes that follow must not bring another one.
    EXPECT_EQ(lines(result.out), (Lines{sixteen55, sixteen55, kNoFit, sixteen55, sixteen55,
                                        "skipped 6 bytes: 55 55 55 55 55 55", kIdle}));

    // A lone frame does not end the run: no second diagnosis.
    result = runTool(kCamsim, {}, bytesOf(repeated("80", 32) + "FF 01 00 00 00 00 01" + repeated("80", 32)));
    // The run on either side of the frame is 32 bytes long, enough for a diagnosis of its own. If
    // the single good frame started a new run, kNoFit would appear a second time at the end.
    const std::string sixteen80 = "skipped 16 bytes: " + repeated("80", 15) + "80";
    EXPECT_EQ(lines(result.out), (Lines{sixteen80, sixteen80, kNoFit, "FF 01 00 00 00 00 01  stop", sixteen80,
                                        sixteen80, kIdle}));

    // A frame with a bad checksum does not end a run: one diagnosis.
    result = runTool(kCamsim, {}, bytesOf(repeated("80", 20) + "FF 80 80 80 80 80 81" + repeated("80", 20)));
    // Five bytes of 80 sum to 280 hex, so the checksum should be 80 and the 81 makes the frame
    // bad. The stretches beside it have only 20 bytes each: the 32nd byte is reached only if the 7
    // bytes of the bad frame count towards the same run, 20 + 7 + 5. A run ended by that frame
    // would give no diagnosis at all.
    std::size_t said = 0;
    // rfind with position 0 can match only at the start of the line, so this is a "starts with"
    // test.
    for (const std::string& line : lines(result.out)) said += line.rfind("line doctor: ", 0) == 0 ? 1U : 0U;
    EXPECT_EQ(said, 1U) << result.out;
}

// With more than one address each event line names its camera, and a frame changes only the camera
// it is addressed to. The same input is then run with other spellings of the option and with a
// single camera.
TEST(SimulatorCameras, SeveralOnOneBusEachWithItsOwnState) {
    const std::string input = bytesOf(
        "FF 01 00 03 00 02 06 "   // 1 stores preset 2
        "FF 02 00 02 20 00 24 "   // 2 pans right
        "FF 05 00 09 00 01 0F "   // 5 switches auxiliary 1 on
        "FF 09 00 09 00 01 13 "   // nobody at 9
        "FF 02 00 06 20 00 28");  // 2: contradictory, keeps panning
    // Events keep the order of the input, but the closing states are sorted by address although
    // the option says 5,1,2. Camera 2 still pans at step 32 (20 hex) at the end, as the
    // contradictory frame after it changed nothing. Address 9 gets no state line because no camera
    // is there.
    const Lines expected = {
        "FF 01 00 03 00 02 06  camera 1: store preset 2",
        "FF 02 00 02 20 00 24  camera 2: pan right at step 32",
        "FF 05 00 09 00 01 0F  camera 5: auxiliary 1 on",
        "FF 09 00 09 00 01 13  ignored: for address 9",
        "FF 02 00 06 20 00 28  camera 2: refused: left and right both set",
        "state of camera 1: stop; presets stored: 2; auxiliary on: none",
        "state of camera 2: pan right at step 32; presets stored: none; auxiliary on: none",
        "state of camera 5: stop; presets stored: none; auxiliary on: 1",
    };
    ChildResult result = runTool(kCamsim, {"--address", "5,1,2"}, input);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(lines(result.out), expected);
    // Repeated --address, and the --name=value form.
    result = runTool(kCamsim, {"--address=1", "--address", "2,5"}, input);
    // The same expectation serves again: addresses from several options add up, and the order they
    // are given in leaves no trace in the output.
    EXPECT_EQ(lines(result.out), expected);

    // One camera at an address other than 1.
    result = runTool(kCamsim, {"--address", "9"}, input);
    // The fourth frame is the one for address 9, which was ignored above. With only one camera the
    // "camera 9:" prefix is gone. at() throws if the output is too short, so the test fails and
    // does not read past the end.
    EXPECT_EQ(lines(result.out).at(3), "FF 09 00 09 00 01 13  auxiliary 1 on");
    EXPECT_EQ(lines(result.out).back(), "state: stop; presets stored: none; auxiliary on: 1");
}

// Like BytesCase, but the text goes to the simulator unchanged: with --hex the program itself
// turns it into bytes.
struct HexCase {
    const char* name;
    std::string text;
    Lines out;
};

// Shared by the rows below, since most of them are the same frame written in different ways. The
// checksum is 01+09+01, so 0B.
const std::string kAux1 = "FF 01 00 09 00 01 0B  auxiliary 1 on";
const std::string kAux1State = "state: stop; presets stored: none; auxiliary on: 1";

// In "0B  add 01" the word "add" ends the bytes of the line, so the 01 after it is not taken as
// data. In "FF 01 0 09 ..." the lone digit ends the line in the same way, leaving two bytes that
// no later line completes. The byte-order mark is a literal of its own because a hex escape takes
// every hex digit that follows: joined to the text, \xBF would swallow the FF.
const HexCase kHexCases[] = {
    {"the host's own line", "FF 01 00 09 00 01 0B  address 1: set auxiliary 1\n", {kAux1, kAux1State}},
    {"lower case, no spaces, no line end at the end", "ff0100090001\t0b", {kAux1, kAux1State}},
    {"a frame over two lines; other lines ignored",
     "# a comment\nFF 01 00\nparameter address changed to 1\n09 00 01 0B\n\n",
     {kAux1, kAux1State}},
    {"a --timestamps prefix",
     "    1234 ms      +15 ms  FF 01 00 09 00 01 0B  address 1: set auxiliary 1\n",
     {kAux1, kAux1State}},
    {"CR LF line ends", "FF 01 00 09 00 01 0B\r\n", {kAux1, kAux1State}},
    {"a UTF-8 byte-order mark in front",
     "\xEF\xBB\xBF"
     "FF 01 00 09 00 01 0B\r\n",
     {kAux1, kAux1State}},
    {"the first other word ends a line's bytes",
     "FF 01 00 09 00 01 0B  add 01\nFF 01 0 09 00 01 0B\n",
     {kAux1, "FF 01  cut off after 2 of 7 bytes: the input ended", kAux1State}},
    {"hex text that is not frames", "12 34\n", {"skipped 2 bytes: 12 34", kIdle}},
};

void PrintTo(const HexCase& c, std::ostream* os) { *os << c.name; }

// Used by the table's tests only, which GoogleTest lists as Table/SimulatorHex. The plain tests
// below share the name but not this class.
class SimulatorHex : public ::testing::TestWithParam<HexCase> {};

TEST_P(SimulatorHex, ReadsTheBytesTheTextShows) {
    const HexCase& c = GetParam();
    const ChildResult result = runTool(kCamsim, {"--hex"}, c.text);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(lines(result.out), c.out) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, SimulatorHex, ::testing::ValuesIn(kHexCases));

// Takes the prefix from the class that writes it and not from a copied literal, so a change of
// format on one side alone shows up here.
TEST(SimulatorHex, ReadsTheTimestampsThatTheFrameClockWrites) {
    tools::FrameClock clock;
    const auto start = tools::FrameClock::Clock::now();
    std::string text;
    // The points in time are computed, so nothing waits. Their digit counts differ on purpose of
    // the check: one, four and six digits in the prefix. Unspaced pairs count as bytes in this
    // mode, so 987654 would be read as 98 76 54 if the prefix were not recognised, and a "skipped"
    // line would break the exact comparison.
    for (const int ms : {0, 1500, 987654}) {
        text += clock.stampAt(start + std::chrono::milliseconds(ms)) + "FF 01 00 09 00 01 0B  address 1\n";
    }
    const ChildResult result = runTool(kCamsim, {"--hex"}, text);
    EXPECT_EQ(lines(result.out), (Lines{kAux1, kAux1, kAux1, kAux1State})) << text;
}

TEST(SimulatorHex, DecodesARealHostRunPipedIn) {
    // No motion at an address change or at the end: the host owes no stop frames.
    const ChildResult host =
        runTool(kHost, {"--address", "2", "preset set 3", "move -100 0 1", "stop", "preset goto 3",
                        "aux 2 press", "address 7", "preset goto 3", "address 2", "move 0 50 0", "stop"});
    // Stops here if the host failed, as decoding a partial output would only give confusing
    // differences.
    ASSERT_EQ(host.exitStatus, 0) << host.err;
    const ChildResult camera = runTool(kCamsim, {"--hex", "--address", "2"}, host.out);
    EXPECT_EQ(camera.exitStatus, 0) << camera.err;
    // Ten host commands give eight frames, because the two address changes send nothing
    // themselves. The recall sent to address 7 is ignored by the camera at 2, and auxiliary 2
    // stays on to the end since no later frame switches it off.
    EXPECT_EQ(lines(camera.out), (Lines{
                                     "FF 02 00 03 00 03 08  store preset 3",
                                     "FF 02 00 24 11 00 37  pan left at step 17, zoom tele",
                                     "FF 02 00 00 00 00 02  stop",
                                     "FF 02 00 07 00 03 0C  recall preset 3",
                                     "FF 02 00 09 00 02 0D  auxiliary 2 on",
                                     "FF 07 00 07 00 03 11  ignored: for address 7",
                                     "FF 02 00 08 00 08 12  tilt up at step 8",
                                     "FF 02 00 00 00 00 02  stop",
                                     "state: stop; presets stored: 3; auxiliary on: 2",
                                 }))
        << host.out;
}

// The input is made to give four different kinds of event: a skipped byte, a good frame, a bad
// checksum and a frame cut off by the end of input. The closing state is a fifth line and carries
// no stamp.
TEST(SimulatorOutput, TimestampsOnEveryEventLine) {
    const ChildResult result =
        runTool(kCamsim, {"--timestamps"}, bytesOf("12 FF 01 00 09 00 01 0B FF 01 00 09 00 01 0C FF 01"));
    const Lines out = lines(result.out);
    // Must come before the loop, which indexes the lines without a check of its own.
    ASSERT_EQ(out.size(), 5U) << result.out;
    const Lines events = {"skipped 1 byte: 12", kAux1,
                          "FF 01 00 09 00 01 0C  dropped: bad checksum, expected 0B, received 0C",
                          "FF 01  cut off after 2 of 7 bytes: the input ended"};
    for (std::size_t i = 0; i < events.size(); ++i) {
        const auto parts = stamped(out[i]);
        // An empty result means the prefix did not parse; going on would dereference it.
        ASSERT_TRUE(parts) << out[i];
        EXPECT_EQ(parts->text, events[i]);
        // The times differ from run to run, so only their relation is checked: the gap since the
        // previous event cannot exceed the time since the start.
        EXPECT_GE(parts->sinceStart, parts->sincePrevious);
    }
    EXPECT_EQ(out.back(), kAux1State);
}

TEST(SimulatorOptions, HelpAndVersion) {
    for (const char* flag : {"--help", "-h"}) {
        const ChildResult result = runTool(kCamsim, {flag});
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.err, "");
        // Only the presence of these pieces is required, which leaves the rest of the help text
        // free to change.
        for (const char* part :
             {"--address N[,N...]", "--port PORT", "--line SETTINGS", "--hex", "--timestamps", "--version",
              "default 4800,8N1", "1 to 255", "Address 0", "skipped 2 bytes", "line doctor:", "--line auto",
              "cut off", "state:", "Exit status", "3 the line", "128+N"}) {
            EXPECT_NE(result.out.find(part), std::string::npos) << part;
        }
    }
    const ChildResult result = runTool(kCamsim, {"--version"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, std::string("zelvo-camsim ") + ZELVO_TOOLS_VERSION + "\n");
}

// One way of making standard output unwritable, crossed with the place the simulator reads from.
struct OutputFailureCase {
    const char* what;
    bool closed;      // standard output closed, else /dev/full
    bool onAPort;     // reading a pseudo-terminal, else standard input
    // The system's text for the error: ENOSPC from /dev/full, which refuses each write as if the
    // disk were full, and EBADF from a closed descriptor.
    const char* why;  // in the message
};

void PrintTo(const OutputFailureCase& c, std::ostream* out) { *out << c.what; }

const OutputFailureCase kOutputFailureCases[] = {
    {"a full standard output", false, false, "No space left on device"},
    {"a full standard output while listening on a port", false, true, "No space left on device"},
    // Not the port's number for standard output: the lines stay off the line.
    {"a closed standard output while listening on a port", true, true, "Bad file descriptor"},
};

class SimulatorOutputFailure : public ::testing::TestWithParam<OutputFailureCase> {};

// The report is the simulator's work: when it cannot be written, it stops
// and says so instead of ending as if all went well.
TEST_P(SimulatorOutputFailure, EndsWithStatus1AndSaysWhy) {
    const OutputFailureCase& c = GetParam();
    // Opened in all rows, but only the port rows hand its device to the simulator. It must live
    // until the last check, which looks at what arrived at its far end.
    PseudoTerminal line;
    int in[2];
    int err[2];
    // Close-on-exec keeps the originals out of the simulator, while the copies made by dup2 lose
    // the flag and survive. Otherwise the child would hold the write end of its own input pipe.
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    std::vector<std::string> arguments{kCamsim};
    if (c.onAPort) arguments.insert(arguments.end(), {"--port", line.device});
    // Started by hand and not through runTool, because the child's standard output has to be
    // closed or pointed at /dev/full before the program begins.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], STDIN_FILENO);
        // Closing leaves descriptor 1 free, and the system hands out the lowest free number. A
        // port opened next could become standard output, and the report would then go out on the
        // line.
        if (c.closed) {
            ::close(STDOUT_FILENO);
        } else {
            ::dup2(full, STDOUT_FILENO);
        }
        ::dup2(err[1], STDERR_FILENO);
        // execv wants writable char pointers ending in a null. They point into the strings of
        // arguments, which stay alive until the program is replaced. If execv fails, the child
        // leaves with 127, which the check for status 1 below tells apart.
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        ::execv(kCamsim.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(err[1]);
    ::close(full);
    const std::string frame = bytesOf("FF 01 00 09 00 01 0B");
    // On a port nothing is sent at all, so there the simulator has to notice the unusable output
    // without a frame arriving.
    if (!c.onAPort) {
        // The write end stays open until the child has been waited for. The simulator therefore
        // sees no end of input and has to stop because of the failed write.
        EXPECT_EQ(::write(in[1], frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    }
    std::string message;
    // Reads until no more bytes come. The parent closed its copy of err[1] above, so the pipe ends
    // as soon as the child exits.
    while (readAvailable(err[0], message, 5000) > 0) {
    }
    ::close(err[0]);
    // An exited child keeps its process id until waitpid collects it, so the kill cannot reach
    // another process and does not alter a status already set. A child that had to be killed fails
    // the WIFEXITED check below.
    int status = 0;
    ::kill(pid, SIGKILL);  // only if it is still running after 5 s
    ::waitpid(pid, &status, 0);
    ::close(in[1]);
    // Collects what reached the far end, now that the child is gone and can add nothing more.
    line.drain(100);
    // WEXITSTATUS has a meaning only after a normal exit, hence the order of the two conditions.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.what << ": " << status;
    EXPECT_NE(message.find(std::string("zelvo-camsim: standard output: cannot write: ") + c.why),
              std::string::npos)
        << c.what << ": " << message;
    // No report line may have gone out to the cameras.
    EXPECT_EQ(line.received, "") << c.what;
}

INSTANTIATE_TEST_SUITE_P(Table, SimulatorOutputFailure, ::testing::ValuesIn(kOutputFailureCases));

// A command line the simulator must reject, with the part of the message that shows the right
// cause was found.
struct UsageCase {
    std::vector<std::string> arguments;
    std::string errorNames;  // standard error must contain this
};

// The message quotes the faulty list element and not the whole value: '' for the gap in "1,,2",
// and ' 2' with its space for "1, 2". 4294967297 is 2^32 + 1, which would pass as address 1 if it
// were cut to 32 bits. /dev/null can be opened but is no serial port; together with bad line
// settings the settings are named, so these are checked first.
const UsageCase kUsageCases[] = {
    {{"--address", "0"}, "--address takes camera addresses 1 to 255 (such as 1 or 1,2,5), not '0'"},
    {{"--address", "256"}, "--address takes camera addresses 1 to 255 (such as 1 or 1,2,5), not '256'"},
    {{"--address", "-1"}, "--address takes camera addresses 1 to 255 (such as 1 or 1,2,5), not '-1'"},
    {{"--address", "300"}, "--address takes camera addresses 1 to 255 (such as 1 or 1,2,5), not '300'"},
    {{"--address", "x"}, "not 'x'"},
    {{"--address", "1,,2"}, "not ''"},
    {{"--address", "1,"}, "not ''"},
    {{"--address", "1, 2"}, "not ' 2'"},
    {{"--address", "4294967297"}, "not '4294967297'"},
    {{"--address", "3,1,3"}, "--address lists address 3 twice"},
    {{"--address", "1", "--address", "1"}, "--address lists address 1 twice"},
    {{"--address"}, "--address needs N[,N...]"},
    {{"--bogus"}, "unknown option --bogus"},
    {{"-x"}, "unknown option -x"},
    {{"--hex=yes"}, "--hex takes no value"},
    {{"extra"}, "unexpected argument 'extra'"},
    {{"--", "--hex"}, "unexpected argument '--hex'"},
    {{"--line", "9600,8N1"}, "--line needs --port or --replay"},
    {{"--replay", "/nonexistent/r.jsonl", "--line", "auto"},
     "--line auto searches a port's speed: not with --replay"},
    {{"--port="}, "--port needs PORT"},
    {{"--port", "/dev/null", "--line", "4800,9N1"}, "unusable line settings '4800,9N1'"},
    {{"--port", "/nonexistent/ttyUSB9"}, "/nonexistent/ttyUSB9"},
    {{"--port", "/dev/null"}, "not a serial port"},
};

// The rows have no name, so the arguments identify them. The quotes make empty arguments and
// spaces inside them visible.
void PrintTo(const UsageCase& c, std::ostream* os) {
    for (const std::string& argument : c.arguments) *os << "'" << argument << "' ";
}

class SimulatorUsage : public ::testing::TestWithParam<UsageCase> {};

// A valid frame is waiting on standard input. Had the simulator started work before rejecting the
// arguments, its report would show up in the output, which must be empty.
TEST_P(SimulatorUsage, ExitsWithStatus2BeforeReadingAnything) {
    const UsageCase& c = GetParam();
    const ChildResult result = runTool(kCamsim, c.arguments, bytesOf("FF 01 00 09 00 01 0B"));
    EXPECT_EQ(result.exitStatus, 2) << c.errorNames;
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(c.errorNames), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Table, SimulatorUsage, ::testing::ValuesIn(kUsageCases));

}  // namespace
}  // namespace zelvo::test
