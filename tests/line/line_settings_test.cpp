// Line settings as both tools read them, and the warnings for settings a
// port did not keep.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "line_settings.hpp"

namespace zelvo::test {
namespace {

using line::KeptSettings;
using line::LineSettings;
using line::parseLineSettings;

// settings is compared only when accepted is true; refused rows leave it at its defaults.
struct SettingsCase {
    const char* text;
    bool accepted;
    LineSettings settings;
};

// Accepted rows include lower-case parity letters, which must come out in upper case. The refused
// ones cover missing parts, text before or after the settings, speeds outside the list (300, 4801,
// 460800), and data bits, parity or stop bits out of range. 48OO is written with letters O, and
// 99999999999 is too large for a 32-bit integer: it must be refused, not wrapped into some other
// speed.
const SettingsCase kSettingsCases[] = {
    {"4800,8N1", true, {4800, 8, 'N', 1}},
    {"9600,7E2", true, {9600, 7, 'E', 2}},
    {"2400,8O1", true, {2400, 8, 'O', 1}},
    {"9600,8n1", true, {9600, 8, 'N', 1}},
    {"1200,5e2", true, {1200, 5, 'E', 2}},
    {"230400,6o1", true, {230400, 6, 'O', 1}},
    {"", false, {}},
    {"4800", false, {}},
    {"4800,", false, {}},
    {"4800,8N", false, {}},
    {"4800,8N1x", false, {}},
    {"4800,8N1,", false, {}},
    {" 4800,8N1", false, {}},
    {"4801,8N1", false, {}},
    {"300,8N1", false, {}},
    {"460800,8N1", false, {}},
    {",8N1", false, {}},
    {"4800,9N1", false, {}},
    {"4800,4N1", false, {}},
    {"4800,8X1", false, {}},
    {"4800,8M1", false, {}},
    {"4800,8N3", false, {}},
    {"4800,8N0", false, {}},
    {"48OO,8N1", false, {}},
    {"-4800,8N1", false, {}},
    {"99999999999,8N1", false, {}},
};

// Empty because each case brings its own data through GetParam().
class SettingsTable : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsTable, ParsesOrRefuses) {
    const SettingsCase& c = GetParam();
    const auto parsed = parseLineSettings(c.text);
    // An ASSERT and not an EXPECT: it ends the test on a mismatch, before an empty result could be
    // dereferenced below.
    ASSERT_EQ(parsed.has_value(), c.accepted) << c.text;
    if (c.accepted) {
        EXPECT_EQ(*parsed, c.settings) << c.text;
        // The text form is the upper-case one, and reads back the same.
        EXPECT_EQ(parseLineSettings(parsed->text()), parsed);
    }
}

// Each row becomes a test of its own, numbered by its place in the table, so a row put in the
// middle renumbers those after it. The failure messages print the text, which tells the row
// whatever its number.
INSTANTIATE_TEST_SUITE_P(Table, SettingsTable, ::testing::ValuesIn(kSettingsCases));

// The whole message is compared, so a change to its wording or to the list of speeds has to be
// made here too.
TEST(LineSettings, RefusalNamesWhatWasGivenAndWhatIsAccepted) {
    EXPECT_EQ(
        line::unusableLineSettings("9600,9X1"),
        "unusable line settings '9600,9X1': expected SPEED,DPS with SPEED one of 1200 2400 4800 9600 "
        "19200 38400 57600 115200 230400, data bits 5-8, parity N/E/O, stop bits 1 or 2, such as 4800,8N1");
}

// One warning for each setting that differs, in the order speed, data bits, parity, stop bits, and
// an empty list when all were kept. The expected vectors fix both the order and the wording.
TEST(LineSettings, WarnsOnlyAboutWhatThePortDidNotKeep) {
    const LineSettings wanted{9600, 7, 'E', 2};
    EXPECT_EQ(line::settingsNotKept("P", wanted, KeptSettings{9600, 7, 'E', 2}), std::vector<std::string>{});
    // A Linux pseudo-terminal: speed and stop bits kept, 8 bits, no parity.
    EXPECT_EQ(line::settingsNotKept("/dev/pts/3", wanted, KeptSettings{9600, 8, 'N', 2}),
              (std::vector<std::string>{"/dev/pts/3 did not keep data bits 7 (it has 8)",
                                        "/dev/pts/3 did not keep parity E (it has N)"}));
    // A speed of -1 stands for one without a number to show, so the warning says "another" where
    // the stop bits name their value. In the last case below, zeros mean that nothing was
    // confirmed, and the wording changes from "did not keep" to "did not confirm".
    EXPECT_EQ(line::settingsNotKept("COM9", wanted, KeptSettings{-1, 7, 'E', 1}),
              (std::vector<std::string>{"COM9 did not keep the speed 9600 (it has another)",
                                        "COM9 did not keep stop bits 2 (it has 1)"}));
    // A device server that confirmed only the speed.
    EXPECT_EQ(line::settingsNotKept("rfc2217://h:1", wanted, KeptSettings{9600, 0, '\0', 0}),
              (std::vector<std::string>{"rfc2217://h:1 did not confirm data bits 7",
                                        "rfc2217://h:1 did not confirm parity E",
                                        "rfc2217://h:1 did not confirm stop bits 2"}));
}

}  // namespace
}  // namespace zelvo::test
