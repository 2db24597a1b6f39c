// A COM port's set-up as the Windows build makes it: the device name, the
// DCB from the line settings and back, and timeouts that cannot hang.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "windows_serial.hpp"

namespace zelvo::test {
namespace {

using line::parseLineSettings;

TEST(ComPort, EveryComNameTakesTheDeviceForm) {
    // The prefix is added only to COM followed by digits and nothing else, and the letters keep
    // their case. A name that already has the prefix, a bare COM and COM3x come back unchanged.
    // Windows opens ports above COM9 only through this form.
    EXPECT_EQ(line::comDevicePath("COM3"), "\\\\.\\COM3");
    EXPECT_EQ(line::comDevicePath("com12"), "\\\\.\\com12");
    EXPECT_EQ(line::comDevicePath("\\\\.\\COM12"), "\\\\.\\COM12");
    EXPECT_EQ(line::comDevicePath("COM"), "COM");
    EXPECT_EQ(line::comDevicePath("COM3x"), "COM3x");
}

TEST(ComPort, SettingsBecomeTheDcbWithoutFlowControl) {
    struct Case {
        const char* text;
        DWORD baud;
        BYTE size;
        BYTE parity;
        BYTE stop;
    };
    const Case cases[] = {
        {"4800,8N1", 4800, 8, NOPARITY, ONESTOPBIT},
        {"9600,7E2", 9600, 7, EVENPARITY, TWOSTOPBITS},
        {"115200,5o1", 115200, 5, ODDPARITY, ONESTOPBIT},
    };
    for (const Case& c : cases) {
        // Start from a port left with every kind of handshake on.
        DCB dcb{};
        // Each flag starts opposite to the value checked below, so a field that applyLineSettings
        // forgot to write would show.
        dcb.fOutxCtsFlow = dcb.fOutxDsrFlow = dcb.fOutX = dcb.fInX = dcb.fDsrSensitivity = TRUE;
        dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
        dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
        dcb.fErrorChar = dcb.fNull = dcb.fAbortOnError = TRUE;
        // The result is dereferenced unchecked, so each text in the table has to parse. The
        // lower-case o of 5o1 is taken as odd parity.
        const line::LineSettings settings = *parseLineSettings(c.text);
        line::applyLineSettings(dcb, settings);
        EXPECT_EQ(dcb.DCBlength, sizeof(DCB));
        EXPECT_EQ(dcb.BaudRate, c.baud) << c.text;
        EXPECT_EQ(dcb.ByteSize, c.size) << c.text;
        EXPECT_EQ(dcb.Parity, c.parity) << c.text;
        EXPECT_EQ(dcb.StopBits, c.stop) << c.text;
        // Parity checking follows the parity letter: off for 8N1, on for 7E2 and 5o1.
        EXPECT_EQ(dcb.fParity, c.parity != NOPARITY ? 1U : 0U) << c.text;
        EXPECT_EQ(dcb.fBinary, 1U);
        // The OR is zero only when all five flags are clear.
        EXPECT_EQ(dcb.fOutxCtsFlow | dcb.fOutxDsrFlow | dcb.fOutX | dcb.fInX | dcb.fDsrSensitivity, 0U);
        EXPECT_EQ(dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_DISABLE));
        EXPECT_EQ(dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_DISABLE));
        EXPECT_EQ(dcb.fErrorChar | dcb.fNull | dcb.fAbortOnError, 0U);
        // The way back: the settings read from the filled DCB must match those asked for, which
        // gives an empty list.
        EXPECT_EQ(line::settingsNotKept("COM9", settings, line::keptSettings(dcb)),
                  std::vector<std::string>{});
    }
    DCB odd{};
    // Speed and size match the request, so only parity and stop bits are reported. One and a half
    // stop bits have no whole number and read as -1.
    odd.BaudRate = 4800;
    odd.ByteSize = 8;
    odd.Parity = MARKPARITY;
    odd.StopBits = ONE5STOPBITS;
    EXPECT_EQ(line::settingsNotKept("COM9", *parseLineSettings("4800,8N1"), line::keptSettings(odd)),
              (std::vector<std::string>{"COM9 did not keep parity N (it has M)",
                                        "COM9 did not keep stop bits 1 (it has -1)"}));
}

TEST(ComPort, ReadsReturnAtTheFirstByteAndWritesCannotHang) {
    const COMMTIMEOUTS timeouts = line::lineTimeouts(4800, 200);
    // With both of these at MAXDWORD, Windows returns waiting bytes at once, or else waits up to
    // the constant for the first one.
    EXPECT_EQ(timeouts.ReadIntervalTimeout, MAXDWORD);
    EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier, MAXDWORD);
    EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 200U);
    EXPECT_EQ(line::lineTimeouts(4800, 0).ReadTotalTimeoutConstant, 1U);  // 0 would wait forever
    // A byte takes about 2.1 ms at 4800 baud and 8.3 ms at 1200: each
    // rounded up, and a little more.
    EXPECT_EQ(timeouts.WriteTotalTimeoutMultiplier, 4U);
    // The wire time of 8.3 ms becomes 9 and then 10, just as 2.1 ms becomes 3 and then 4 at 4800
    // baud.
    EXPECT_EQ(line::lineTimeouts(1200, 200).WriteTotalTimeoutMultiplier, 10U);
    // Windows allows a write the multiplier times its bytes plus this constant, so 7 bytes at 4800
    // baud get 28 ms and at most 5000 more.
    EXPECT_GT(timeouts.WriteTotalTimeoutConstant, 0U);
    EXPECT_LE(timeouts.WriteTotalTimeoutConstant, 5000U);
}

}  // namespace
}  // namespace zelvo::test
