// The serial line to a camera: its settings ("4800,8N1") and a port that
// writes frames to it in raw mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#if !defined(_WIN32)
#include <termios.h>
#endif

namespace zelvo::host {

struct LineSettings {
    int baud = 4800;
    int dataBits = 8;
    char parity = 'N';  // N, E or O
    int stopBits = 1;

    std::string text() const;
};

// "BAUD,DPS" such as "4800,8N1" or "9600,8E1"; none when malformed or when
// the baud rate is not one a serial port offers.
std::optional<LineSettings> parseLineSettings(const std::string& text);

#if !defined(_WIN32)
// Raw mode with the given settings and no flow control, applied to tio.
void applyLineSettings(termios& tio, const LineSettings& settings);
#endif

class SerialPort {
public:
    SerialPort() = default;
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens the device and sets it up: raw mode, the given settings, no flow
    // control. On failure returns false and error() says why.
    bool open(const std::string& device, const LineSettings& settings);

    // Writes all bytes and waits until they have left the port.
    bool write(const std::uint8_t* bytes, std::size_t count);

    bool isOpen() const { return fd_ >= 0; }
    // The open device, for reading.
    int descriptor() const { return fd_; }
    const std::string& error() const { return error_; }

private:
    int fd_ = -1;
    std::string device_;
    std::string error_;
};

}  // namespace zelvo::host
