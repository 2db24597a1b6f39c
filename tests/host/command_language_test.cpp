// The command language straight through its parser: lines and what they
// become, or the error they give.
#include <gtest/gtest.h>

#include <string>

#include "host_commands.hpp"
#include "zelvodll.h"

namespace zelvo::host {
namespace {

using Kind = HostCommand::Kind;

// One row of the parser table. The slots a, b, c and ms are shared between kinds, and expectFields
// decides which command field each one stands for. A row that expects an error leaves them at
// their defaults, and they are then not looked at.
struct LineCase {
    // A std::string and not a char pointer, because one row holds a NUL byte inside its line.
    std::string line;
    std::string error;  // empty: the line parses; else a part of the error
    Kind kind = Kind::Info;
    std::int32_t a = 0;    // pan, code, address (camera, scan FROM)
    std::int32_t b = 0;    // tilt, value, scan TO
    std::int32_t c = 0;    // zoom
    // For a drive, -1 means that the line had no "for" part. That is different from 0, which "iris
    // open for 0" gives explicitly.
    std::int64_t ms = -1;  // runFor for drives; milliseconds for wait and scan
};

// GoogleTest finds this by argument-dependent lookup and uses it to show a failing row as its
// command line instead of as raw bytes.
void PrintTo(const LineCase& c, std::ostream* out) { *out << "'" << c.line << "'"; }

// The fields a case looks at, for each kind.
void expectFields(const LineCase& c, const HostCommand& command) {
    EXPECT_EQ(command.kind, c.kind) << c.line;
    // The switch follows the expected kind, not the parsed one. The kind check above does not end
    // the function, so after a wrong kind the fields are still compared and may add further
    // failures.
    switch (c.kind) {
        case Kind::Move:
            EXPECT_EQ(command.pan, c.a) << c.line;
            EXPECT_EQ(command.tilt, c.b) << c.line;
            EXPECT_EQ(command.zoom, c.c) << c.line;
            EXPECT_EQ(command.runFor, c.ms) << c.line;
            break;
        case Kind::Execute:
            EXPECT_EQ(command.code, c.a) << c.line;
            EXPECT_EQ(command.value, c.b) << c.line;
            EXPECT_EQ(command.runFor, c.ms) << c.line;
            break;
        // Both kinds keep their number in the same field, so only the kind tells a camera choice
        // from a change of the driver's address.
        case Kind::Camera:
        case Kind::Address:
            EXPECT_EQ(command.address, c.a) << c.line;
            break;
        case Kind::Scan:
            EXPECT_EQ(command.address, c.a) << c.line;
            EXPECT_EQ(command.lastAddress, c.b) << c.line;
            EXPECT_EQ(command.milliseconds, c.ms) << c.line;
            break;
        case Kind::Wait:
            EXPECT_EQ(command.milliseconds, c.ms) << c.line;
            break;
        // Info, help and quit carry no values. An event carries texts, which have no slot in the
        // row and are checked in EventValueIsTheRestOfTheLine.
        default:
            break;
    }
}

// Rows that parse come first, then rows that fail. "stop" has no kind of its own: it is a move
// with three zeros. Numbers are refused in two stages, first when they do not fit 32 bits
// (2147483648), then when they leave the command's range (PAN 8001). 4294967296 is 2^32, which
// would turn into a valid wait of 0 if it were cut to 32 bits. One carriage return at the end is
// accepted, a second is a control byte, and columns count from 1. The row with the NUL passes its
// length, 14, since the text would otherwise end before that byte.
const LineCase kLines[] = {
    {"info", "", Kind::Info},
    {"  move -100\t50 1   # a comment", "", Kind::Move, -100, 50, 1},
    {"move 8000 -4000 -1 for 250", "", Kind::Move, 8000, -4000, -1, 250},
    {"move 1 2 -1\r", "", Kind::Move, 1, 2, -1},
    {"move -8000 4000 1", "", Kind::Move, -8000, 4000, 1},
    {"stop", "", Kind::Move, 0, 0, 0},
    {"focus near", "", Kind::Execute, ZELVODLL_CMD_FOCUS, 1},
    {"focus far for 100", "", Kind::Execute, ZELVODLL_CMD_FOCUS, -1, 0, 100},
    {"iris open for 0", "", Kind::Execute, ZELVODLL_CMD_IRIS, -1, 0, 0},
    {"iris close", "", Kind::Execute, ZELVODLL_CMD_IRIS, 1},
    {"preset goto 1", "", Kind::Execute, ZELVODLL_CMD_GOTO_PRESET, 1},
    {"preset set 255", "", Kind::Execute, ZELVODLL_CMD_SET_PRESET, 255},
    {"exec 102 0", "", Kind::Execute, 102, 0},
    {"exec -5 2147483647", "", Kind::Execute, -5, 2147483647},
    {"camera 5", "", Kind::Camera, 5},
    {"scan 1 10", "", Kind::Scan, 1, 10, 0, kScanJogDefault},
    {"scan 7 7 50", "", Kind::Scan, 7, 7, 0, 50},
    {"wait 0", "", Kind::Wait, 0, 0, 0, 0},
    {"wait 3600000", "", Kind::Wait, 0, 0, 0, 3600000},
    {"help", "", Kind::Help},
    {"quit", "", Kind::Quit},
    {"exit", "", Kind::Quit},
    {"address 127", "", Kind::Address, 127},
    {"event address 300", "", Kind::Event},
    {"event address not a number", "", Kind::Event},

    {"mvoe 1 2 3", "unknown command 'mvoe'"},
    {"move 1 2", "expected: move PAN TILT ZOOM [for MS]"},
    {"move 1 2 3 4", "expected: move PAN TILT ZOOM [for MS]"},
    {"move 1 2 1 during 5", "unexpected 'during'"},
    {"move 1 2 3 for", "expected: move PAN TILT ZOOM [for MS]"},
    {"move 1 2 0 for -1", "'for' takes 0 to 3600000, not -1"},
    {"move 8001 0 0", "PAN 8001 out of range: -8000 to 8000"},
    {"move -8001 0 0", "PAN -8001 out of range"},
    {"move 99999999 0 0", "PAN 99999999 out of range"},
    {"move 0 4001 0", "TILT 4001 out of range: -4000 to 4000"},
    {"move 0 -4001 0", "TILT -4001 out of range"},
    {"move 0 0 2", "ZOOM 2 out of range: -1 to 1"},
    {"move 0 0 -2 for 5", "ZOOM -2 out of range"},
    {"move 1 x 0", "malformed number 'x'"},
    {"move 2147483648 0 0", "number '2147483648' out of range"},
    {"move 0 -99999999999999999999 0", "number '-99999999999999999999' out of range"},
    {"wait 4294967296", "number '4294967296' out of range"},
    {"wait -1", "wait takes 0 to 3600000, not -1"},
    {"wait 3600001", "wait takes 0 to 3600000"},
    {"preset goto 0", "presets are 1 to 255, not 0"},
    {"preset set 256", "presets are 1 to 255, not 256"},
    {"preset goto 99999999999", "out of range"},
    {"preset recall 1", "expected: preset goto|set N|NAME"},
    {"aux 5 press", "auxiliary buttons are 1 to 4, not 5"},
    {"aux 1 push", "expected: aux N press|release"},
    {"focus in", "expected: focus near|far|stop [for MS]"},
    {"focus stop for 10", "a stop takes no 'for'"},
    {"address twelve", "malformed number 'twelve'"},
    {"address", "expected: address N"},
    {"address 0", "'address' takes the driver's addresses 1 to 127, not 0"},
    {"address 128", "1 to 127, not 128"},
    {"address 255", "1 to 127, not 255"},
    {"camera 0", "camera addresses are 1 to 255, not 0"},
    {"camera 256", "camera addresses are 1 to 255, not 256"},
    {"scan 5 1", "scan counts up"},
    {"scan 0 3", "addresses are 1 to 255, not 0"},
    {"scan 1 3 0", "a jog takes 1 to 3600000, not 0"},
    {"event AUX1", "expected: event NAME VALUE"},
    {"info now", "expected: info"},
    {"quit now", "quit and exit take nothing"},
    {std::string("preset goto 1\0", 14), "control byte 0x00 at column 14"},
    {"move\x01 1 2 3", "control byte 0x01 at column 5"},
    {"stop\x7F", "control byte 0x7F at column 5"},
    {"stop\r\r", "control byte 0x0D at column 5"},
};

// The instantiation prefix makes this suite Table/CommandLanguage, so the plain tests below can
// use the same suite name without a clash.
class CommandLanguage : public ::testing::TestWithParam<LineCase> {};

// A row must end in exactly one of two ways: a command with an empty error, or an error with no
// command.
TEST_P(CommandLanguage, ParsesOrNamesTheFault) {
    const LineCase& c = GetParam();
    const ParsedLine parsed = parseCommandLine(c.line);
    if (c.error.empty()) {
        // ASSERT, because expectFields needs the command and reading an empty optional is
        // undefined.
        ASSERT_TRUE(parsed.command.has_value()) << c.line << ": " << parsed.error;
        EXPECT_EQ(parsed.error, "");
        expectFields(c, *parsed.command);
    } else {
        EXPECT_FALSE(parsed.command.has_value()) << c.line;
        // The row's text only has to occur somewhere in the message, so a row can name the telling
        // part and leave the rest of the wording free.
        EXPECT_NE(parsed.error.find(c.error), std::string::npos) << c.line << " gave: " << parsed.error;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CommandLanguage, ::testing::ValuesIn(kLines));

// This is the third outcome of the parser: neither a command nor an error. A caller therefore has
// to check both, since a missing command alone does not mean that the line was wrong. A lone "\r"
// counts as blank, as an empty line from a file with CRLF endings would leave it.
TEST(CommandLanguage, BlankAndCommentLinesAreNoCommand) {
    for (const char* line : {"", "   ", "\t", "# only a comment", "  # indented comment", "\r"}) {
        const ParsedLine parsed = parseCommandLine(line);
        EXPECT_FALSE(parsed.command.has_value()) << line;
        EXPECT_EQ(parsed.error, "") << line;
    }
}

TEST(CommandLanguage, EventValueIsTheRestOfTheLine) {
    // The doubled spaces show what is kept: those inside the value stay, while those around it and
    // the comment go.
    const ParsedLine parsed = parseCommandLine("event  address   not a  number  # why");
    ASSERT_TRUE(parsed.command.has_value());
    EXPECT_EQ(parsed.command->name, "address");
    EXPECT_EQ(parsed.command->text, "not a  number");
    // The stored line loses only the comment and the space before it; the spacing between its
    // words stays as typed.
    EXPECT_EQ(parsed.command->line, "event  address   not a  number");
}

// A camera or preset is a number when it reads as one, else a name: the
// rest of the line, so that a name may hold spaces.
TEST(CommandLanguage, ANameIsTheRestOfTheLine) {
    // "3 4" and "1-2" begin like numbers but do not read as one number, so they are names. "+5"
    // and "-1" do read as numbers: the first leaves the name empty, the second meets the range
    // check and is not taken as a preset called "-1". The 25 letters are one more than a name may
    // have.
    const struct {
        std::string line;
        std::string named;  // "": a number, or refused (error)
        std::string error;
    } cases[] = {
        {"camera front yard", "front yard", ""},
        {"camera\tfront  yard  # the yard", "front  yard", ""},
        {"preset goto north gate", "north gate", ""},
        {"preset set 1-2", "1-2", ""},
        {"camera 3 4", "3 4", ""},
        {"camera +5", "", ""},
        {"preset goto -1", "", "presets are 1 to 255, not -1"},
        {"camera", "", "expected: camera N|NAME"},
        {"preset goto", "", "expected: preset goto|set N|NAME"},
        {"camera " + std::string(25, 'x'), "", "at most 24 characters"},
    };
    for (const auto& c : cases) {
        const ParsedLine parsed = parseCommandLine(c.line);
        // Rows with an error stop here, because they have no command whose name could be compared.
        if (!c.error.empty()) {
            EXPECT_NE(parsed.error.find(c.error), std::string::npos) << c.line << " gave: " << parsed.error;
            continue;
        }
        ASSERT_TRUE(parsed.command.has_value()) << c.line << ": " << parsed.error;
        // An empty name is how the result says that a number was given, so "camera +5" is checked
        // for that and not for the address itself.
        EXPECT_EQ(parsed.command->named, c.named) << c.line;
    }
}

TEST(CommandLanguage, HelpListsEveryVerbThatParses) {
    // The added line break lets the search below, which starts at a line break, also match a verb
    // on the first line of the help.
    const std::string help = "\n" + commandHelp();
    for (const char* verb : {"info", "move", "stop", "focus", "iris", "preset", "aux", "address", "camera",
                             "exec", "event", "wait", "scan", "help", "quit", "exit"}) {
        // The two leading spaces and the trailing one tie the match to a whole word at the start
        // of an entry, so a verb that is merely mentioned in another entry's description does not
        // count.
        EXPECT_NE(help.find(std::string("\n  ") + verb + " "), std::string::npos)
            << verb << " missing from:\n"
            << help;
        // Most of these verbs need arguments, so the bare word may well give a usage error. What
        // counts is that the parser knows the verb, which keeps the help and the parser in step.
        EXPECT_EQ(parseCommandLine(verb).error.find("unknown command"), std::string::npos) << verb;
    }
    // The same form appears in the error for a malformed move, so the help and the error show the
    // user one spelling.
    EXPECT_NE(help.find("move PAN TILT ZOOM [for MS]"), std::string::npos);
}

}  // namespace
}  // namespace zelvo::host
