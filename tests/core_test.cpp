// Internal pieces through the static core: the speed mapping, the frame
// checksum and the decimal text conversion.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include "command_frame.hpp"
#include "decimal_text.hpp"
#include "motion.hpp"
#include "straightforward.hpp"

namespace zelvo::test {
namespace {

// Both functions read the same table, so this proves the search and not the table entries. The
// plain scan is the yardstick: whatever shortcut the driver takes must give the same step, ties
// included.
TEST(SpeedMapping, MatchesAFullScanOverEveryRelevantSpeed) {
    for (const SpeedTable* table : {&kPanSpeedTable, &kTiltSpeedTable}) {
        // Running to 9000 covers every gap between entries and goes past the top of both tables,
        // 8000 for pan and 4000 for tilt.
        for (std::int64_t speed = 0; speed <= 9000; ++speed) {
            // ASSERT ends the test at the first mismatch, because one wrong boundary could
            // otherwise print thousands of failures.
            ASSERT_EQ(nearestSpeedIndex(*table, speed), reference::straightforwardNearest(*table, speed))
                << "speed " << speed;
        }
        // 1 << 31 is one more than INT32_MAX and equals the magnitude of INT32_MIN, so the speed
        // has to stay 64 bits wide all the way into the search. Anything above the top entry stays
        // on the last step, 63.
        for (const std::int64_t speed :
             {std::int64_t{1} << 31, std::int64_t{INT32_MAX}, std::int64_t{100000}}) {
            EXPECT_EQ(nearestSpeedIndex(*table, speed), 63);
        }
    }
}

struct SpeedCase {
    const SpeedTable* table;
    std::int64_t speed;
    int step;
};

// The points sit on or beside the midpoints between entries, where rounding is decided. An exact
// tie goes to the faster step: pan 150 lies halfway between 100 (step 17) and 200 (step 18) and
// gives 18. Likewise 7850 lies halfway between 7700 and 8000 and gives 63, while 7849 gives 62.
// Speeds below the lowest entry, 0 included, give step 0.
TEST(SpeedMapping, NamedPoints) {
    const SpeedCase cases[] = {
        {&kPanSpeedTable, 0, 0},      {&kPanSpeedTable, 10, 0},     {&kPanSpeedTable, 12, 0},
        {&kPanSpeedTable, 13, 1},     {&kPanSpeedTable, 95, 17},    {&kPanSpeedTable, 100, 17},
        {&kPanSpeedTable, 150, 18},   {&kPanSpeedTable, 8000, 63},  {&kPanSpeedTable, 7850, 63},
        {&kPanSpeedTable, 7849, 62},  {&kTiltSpeedTable, 100, 18},  {&kTiltSpeedTable, 97, 17},
        {&kTiltSpeedTable, 98, 18},   {&kTiltSpeedTable, 4000, 63}, {&kTiltSpeedTable, 3950, 63},
        {&kTiltSpeedTable, 3949, 62}, {&kTiltSpeedTable, 750, 31},
    };
    for (const SpeedCase& c : cases) {
        EXPECT_EQ(nearestSpeedIndex(*c.table, c.speed), c.step)
            << (c.table == &kPanSpeedTable ? "pan " : "tilt ") << c.speed;
    }
}

// The camera's speed for each step, written out here from its documentation
// rather than read from the driver's tables: the full-scan comparison above
// reads the same tables, so a mistyped entry would pass it.
// clang-format off
constexpr std::int32_t kCameraPanSpeeds[kSpeedSteps] = {
    10,   15,   20,   25,   30,   35,   40,   45,
    50,   55,   60,   65,   70,   75,   80,   85,
    90,   100,  200,  300,  400,  500,  600,  700,
    800,  900,  1000, 1100, 1200, 1300, 1400, 1500,
    1600, 1700, 1800, 1900, 2000, 2100, 2200, 2300,
    2400, 2500, 2700, 3000, 3200, 3500, 3700, 4000,
    4200, 4500, 4700, 5000, 5200, 5500, 5700, 6000,
    6200, 6500, 6700, 7000, 7200, 7500, 7700, 8000,
};
// Tilt matches pan up to step 16 and then parts from it: step 17 is 95 here but 100 for pan. The
// same speed can therefore need a different step on each axis, as 100 does in the named points: 17
// for pan, 18 for tilt.
constexpr std::int32_t kCameraTiltSpeeds[kSpeedSteps] = {
    10,   15,   20,   25,   30,   35,   40,   45,
    50,   55,   60,   65,   70,   75,   80,   85,
    90,   95,   100,  150,  200,  250,  300,  350,
    400,  450,  500,  550,  600,  650,  700,  800,
    900,  1000, 1100, 1200, 1300, 1400, 1500, 1600,
    1700, 1800, 1900, 2000, 2100, 2200, 2300, 2400,
    2500, 2600, 2700, 2800, 2900, 3000, 3100, 3200,
    3300, 3400, 3500, 3600, 3700, 3800, 3900, 4000,
};
// clang-format on

TEST(SpeedMapping, TablesAreTheCamerasSteps) {
    // One bound serves both arrays because both are declared with kSpeedSteps entries.
    for (std::size_t step = 0; step < std::size(kCameraPanSpeeds); ++step) {
        EXPECT_EQ(kPanSpeedTable[step], kCameraPanSpeeds[step]) << "pan step " << step;
        EXPECT_EQ(kTiltSpeedTable[step], kCameraTiltSpeeds[step]) << "tilt step " << step;
    }
}

// The leading 0xFF is left out of the sum: 1 + 0 + 7 + 0 + 5 = 13, which is the 0x0D at the end.
TEST(CommandFrame, ChecksumSumsBytesOneToFiveModulo256) {
    EXPECT_EQ(buildFrame(1, {0x00, 0x07, 0x00, 0x05}).bytes,
              (std::array<std::uint8_t, 7>{0xFF, 0x01, 0x00, 0x07, 0x00, 0x05, 0x0D}));
    // 0xFF + 0x07 + 0x10 = 0x116, and only the low byte 0x16 is kept.
    EXPECT_EQ(buildFrame(0xFF, {0x00, 0x07, 0x00, 0x10}).bytes[6], 0x16);
    EXPECT_EQ(buildFrame(0xFF, {0xFF, 0xFF, 0xFF, 0xFF}).bytes[6], 0xFB);
    // An address wider than a byte is cut to its low 8 bits, not clamped or refused: 300 is 0x12C
    // and goes out as 0x2C, and -3 goes out as 0xFD.
    EXPECT_EQ(buildFrame(300, {}).bytes[1], 0x2C);
    EXPECT_EQ(buildFrame(-3, {}).bytes[1], 0xFD);
    EXPECT_EQ(buildFrame(INT32_MIN, {}).bytes[1], 0x00);

    // The length decides where the checksum goes: with 4 bytes it lands in byte 3 and covers bytes
    // 1 and 2 only, 0x80 + 0x90 = 0x110, kept as 0x10.
    std::uint8_t shortFrame[4] = {0xFF, 0x80, 0x90, 0x00};
    frameChecksum(shortFrame, 4);
    EXPECT_EQ(shortFrame[3], 0x10);
}

// The standard conversion in the C locale with 64-bit range, clamped to 32
// bits: what the driver's conversion must equal on every platform.
std::int32_t referenceConversion(const std::string& text) {
    errno = 0;
    // Past 64 bits strtoll saturates at the end of its range instead of wrapping, so even a very
    // long number still falls on the correct side of the clamps below. Text without digits gives
    // 0.
    const long long wide = std::strtoll(text.c_str(), nullptr, 10);
    if (wide > INT32_MAX) {
        return INT32_MAX;
    }
    if (wide < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<std::int32_t>(wide);
}

TEST(DecimalText, NamedTexts) {
    // The byte 0xA0 is not white space in the C locale, so it ends the conversion before any
    // digit. Its literal is split because "\xA05" would be read as one longer hex escape.
    const std::pair<const char*, std::int32_t> cases[] = {
        {"", 0},
        {"abc", 0},
        {"-", 0},
        {"+", 0},
        {"- 5", 0},
        {"0127", 127},
        {" \t\n\v\f\r-42x", -42},
        {"+7", 7},
        {"2147483647", INT32_MAX},
        {"2147483648", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"-2147483649", INT32_MIN},
        {"99999999999999999999999999999", INT32_MAX},
        // 2^64: without a cap the accumulator wraps to 0 on the last digit.
        {"18446744073709551616", INT32_MAX},
        {"-18446744073709551616", INT32_MIN},
        {"36893488147419103232", INT32_MAX},
        {"-000000000000000000000000000001", -1},
        {"\xA0"
         "5",
         0},
        {"0x10", 0},
        {"1e3", 1},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(decimalToInt32(text), expected) << '"' << text << '"';
    }
}

TEST(DecimalText, AgreesWithTheStandardConversionOnRandomTexts) {
    // The fixed seed makes a failing round come up again on the next run with the same standard
    // library.
    std::mt19937 random(7);
    const std::string alphabet = " \t\n\v\f\r+-0123456789x";
    for (int round = 0; round < 50000; ++round) {
        std::string text;
        // Up to 24 characters leaves room for numbers beyond 64 bits, and 0 gives the empty text.
        const int length = std::uniform_int_distribution<int>(0, 24)(random);
        for (int i = 0; i < length; ++i) {
            // The distribution includes both bounds, hence the size minus 1.
            text += alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(random)];
        }
        ASSERT_EQ(decimalToInt32(text.c_str()), referenceConversion(text)) << '"' << text << '"';
    }
}

TEST(DecimalText, FormatsLikePercentD) {
    for (const std::int32_t value : {0, 1, -1, 127, 4096, -4096, INT32_MAX, INT32_MIN}) {
        // The longest text is "-2147483648", 11 characters plus the terminator. The buffer starts
        // uninitialised, so the terminator that the comparison below relies on has to come from
        // formatDecimal.
        char text[kDecimalTextSize];
        formatDecimal(value, text);
        EXPECT_EQ(std::string(text), std::to_string(value));
    }
}

}  // namespace
}  // namespace zelvo::test
