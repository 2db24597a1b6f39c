/*
 * Reads settings text into LineSettings, turns those into termios flags and writes frames through
 * a descriptor that SerialPort owns. parseLineSettings admits only rates from kBaudRates, and
 * speedCode has a termios code for each of them. open stores the descriptor only after all the
 * setup calls succeed, and write needs such an open port. In the Windows build open and write both
 * fail, while parsing still works.
 */
#include "serial_line.hpp"

#include <cerrno>
#include <cstring>

#if !defined(_WIN32)
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace zelvo::host {

namespace {

constexpr int kBaudRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};

bool knownBaud(int baud) {
    for (const int rate : kBaudRates) {
        if (rate == baud) {
            return true;
        }
    }
    return false;
}

#if !defined(_WIN32)
speed_t speedCode(int baud) {
    switch (baud) {
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        case 230400:
            return B230400;
        // 4800 has no case of its own and is answered here, as is a rate outside kBaudRates, which
        // parseLineSettings refuses beforehand.
        default:
            return B4800;
    }
}
#endif

}  // namespace

std::string LineSettings::text() const {
    // parity is a char and is appended as its letter, so valid settings read back through
    // parseLineSettings, as 4800,8N1 does.
    return std::to_string(baud) + "," + std::to_string(dataBits) + parity + std::to_string(stopBits);
}

std::optional<LineSettings> parseLineSettings(const std::string& text) {
    const std::size_t comma = text.find(',');
    // Exactly three characters follow the comma: in 4800,8N1 it stands at 4 and the size is 8.
    // This also makes the indexing below valid.
    if (comma == std::string::npos || comma == 0 || text.size() != comma + 4) {
        return std::nullopt;
    }
    LineSettings settings;
    settings.baud = 0;
    for (std::size_t i = 0; i < comma; ++i) {
        // The limit is tested before each multiplication, so baud never passes 10000009 and cannot
        // overflow a 32-bit int.
        if (text[i] < '0' || text[i] > '9' || settings.baud > 1000000) {
            return std::nullopt;
        }
        settings.baud = settings.baud * 10 + (text[i] - '0');
    }
    const char data = text[comma + 1];
    const char parity = text[comma + 2];
    const char stop = text[comma + 3];
    if (data < '5' || data > '8' || (parity != 'N' && parity != 'E' && parity != 'O') ||
        (stop != '1' && stop != '2') || !knownBaud(settings.baud)) {
        return std::nullopt;
    }
    settings.dataBits = data - '0';
    settings.parity = parity;
    settings.stopBits = stop - '0';
    return settings;
}

SerialPort::~SerialPort() {
#if !defined(_WIN32)
    if (fd_ >= 0) {
        ::close(fd_);
    }
#endif
}

#if !defined(_WIN32)

void applyLineSettings(termios& tio, const LineSettings& settings) {
    ::cfmakeraw(&tio);
    // cfmakeraw has set eight data bits, so the size bits must be cleared before another size is
    // put in.
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    tio.c_cflag |= CLOCAL | CREAD;
    switch (settings.dataBits) {
        case 5:
            tio.c_cflag |= CS5;
            break;
        case 6:
            tio.c_cflag |= CS6;
            break;
        case 7:
            tio.c_cflag |= CS7;
            break;
        default:
            tio.c_cflag |= CS8;
            break;
    }
    if (settings.parity != 'N') {
        tio.c_cflag |= PARENB;
        if (settings.parity == 'O') {
            tio.c_cflag |= PARODD;
        }
    }
    if (settings.stopBits == 2) {
        tio.c_cflag |= CSTOPB;
    }
    // With software flow control the bytes 0x11 and 0x13 would act as start and stop signals
    // instead of passing as frame data.
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // A read waits for at least one byte and has no timeout.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    const speed_t speed = speedCode(settings.baud);
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
}

bool SerialPort::open(const std::string& device, const LineSettings& settings) {
    device_ = device;
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error_ = "cannot open " + device + ": " + std::strerror(errno);
        return false;
    }
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        // The message is built before close, which could change errno.
        error_ = device + " is not a serial port: " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    applyLineSettings(tio, settings);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        error_ = "cannot set up " + device + " as " + settings.text() + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

bool SerialPort::write(const std::uint8_t* bytes, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        // write may take only part of a frame: after 3 of 7 bytes the next call asks for the other
        // 4 from offset 3.
        const ssize_t written = ::write(fd_, bytes + done, count - done);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            error_ = "cannot write to " + device_ + ": " + std::strerror(errno);
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    // Each frame leaves the port before the next one is written.
    while (::tcdrain(fd_) != 0) {
        if (errno != EINTR) {
            error_ = "cannot drain " + device_ + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

#else

bool SerialPort::open(const std::string& device, const LineSettings&) {
    error_ = "cannot open " + device + ": serial ports are not supported in the Windows build of this tool";
    return false;
}

bool SerialPort::write(const std::uint8_t*, std::size_t) { return false; }

#endif

}  // namespace zelvo::host
