// Line settings as the bench tools read and apply them.
#include <gtest/gtest.h>
#include <termios.h>

#include <optional>
#include <string>

#include "posix_serial.hpp"

namespace zelvo::test {
namespace {

using line::LineSettings;
using line::parseLineSettings;

// Beyond the single fields, text() must give back the form that was parsed, so settings can be
// printed and read again.
TEST(LineSettings, ParsesTheDocumentedForm) {
    const auto settings = parseLineSettings("4800,8N1");
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->baud, 4800);
    EXPECT_EQ(settings->dataBits, 8);
    EXPECT_EQ(settings->parity, 'N');
    EXPECT_EQ(settings->stopBits, 1);
    EXPECT_EQ(settings->text(), "4800,8N1");
    EXPECT_EQ(parseLineSettings("9600,7E2")->text(), "9600,7E2");
    EXPECT_EQ(parseLineSettings("2400,8O1")->parity, 'O');
}

// Each text breaks the form in one way: a part missing or left over, a rate, size, parity or stop
// count not on offer, letters O for zeros, a sign, or a number too large for 32 bits.
TEST(LineSettings, RefusesWhatNoPortOffers) {
    for (const char* text : {"", "4800", "4800,", "4800,8N", "4800,8N1x", "4801,8N1", ",8N1", "4800,9N1",
                             "4800,8X1", "4800,8N3", "48OO,8N1", "-4800,8N1", "99999999999,8N1"}) {
        EXPECT_FALSE(parseLineSettings(text)) << text;
    }
}

// The structure starts with the unwanted flags set, so a flag that applyLineSettings merely left
// alone would fail the test.
TEST(LineSettings, AppliedAsRawModeWithoutFlowControl) {
    termios tio{};
    tio.c_iflag = IXON | IXOFF | ICRNL;
    tio.c_oflag = OPOST;
    tio.c_lflag = ICANON | ECHO | ISIG;
    tio.c_cflag = CRTSCTS | CS5;
    line::applyLineSettings(tio, *parseLineSettings("19200,7O2"));
    EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B19200));
    EXPECT_EQ(cfgetispeed(&tio), static_cast<speed_t>(B19200));
    // The character size is a field of several bits, so it is masked with CSIZE and compared
    // whole.
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS7));
    EXPECT_EQ(tio.c_cflag & (PARENB | PARODD | CSTOPB | CLOCAL | CREAD),
              static_cast<tcflag_t>(PARENB | PARODD | CSTOPB | CLOCAL | CREAD));
    EXPECT_EQ(tio.c_cflag & CRTSCTS, 0U);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL), 0U);
    EXPECT_EQ(tio.c_oflag & OPOST, 0U);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0U);

    // The same structure is used again: parity, odd parity and the second stop bit from 7O2 must
    // be cleared, not just left unset.
    line::applyLineSettings(tio, *parseLineSettings("4800,8N1"));
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | PARODD | CSTOPB), 0U);
}

}  // namespace
}  // namespace zelvo::test
