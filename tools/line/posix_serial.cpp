#include "posix_serial.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zelvo::line {

namespace {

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
        default:
            return B4800;
    }
}

class PosixSerialLine final : public Line {
public:
    PosixSerialLine(int fd, std::string device) : fd_(fd), device_(std::move(device)) {}
    ~PosixSerialLine() override { ::close(fd_); }
    PosixSerialLine(const PosixSerialLine&) = delete;
    PosixSerialLine& operator=(const PosixSerialLine&) = delete;

    bool write(const std::uint8_t* bytes, std::size_t count) override {
        if (!error_.empty()) {
            return false;
        }
        std::size_t done = 0;
        while (done < count) {
            const ssize_t written = ::write(fd_, bytes + done, count - done);
            if (written < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return fail("cannot write to ");
            }
            done += static_cast<std::size_t>(written);
        }
        // Each frame leaves the port before the next one is written.
        while (::tcdrain(fd_) != 0) {
            if (errno != EINTR) {
                return fail("cannot drain ");
            }
        }
        return true;
    }

    ReadResult read(std::uint8_t* buffer, std::size_t size, int timeoutMs) override {
        pollfd watch{fd_, POLLIN, 0};
        const int ready = ::poll(&watch, 1, timeoutMs);
        if (ready <= 0) {
            return {};  // timeout, or a signal arrived: the caller looks again
        }
        const ssize_t count = ::read(fd_, buffer, size);
        if (count > 0) {
            return {ReadStatus::Data, static_cast<std::size_t>(count)};
        }
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) {
            return {};
        }
        if (count < 0 && errno != EIO) {
            fail("cannot read from ");
            return {ReadStatus::Failed, 0};
        }
        // A pseudo-terminal whose other side closed reads EIO; a device end
        // of file reads 0.
        return {ReadStatus::Closed, 0};
    }

    const std::string& name() const override { return device_; }
    const std::string& error() const override { return error_; }

private:
    bool fail(const char* what) {
        error_ = what + device_ + ": " + std::strerror(errno);
        return false;
    }

    int fd_;
    std::string device_;
    std::string error_;
};

}  // namespace

void applyLineSettings(termios& tio, const LineSettings& settings) {
    ::cfmakeraw(&tio);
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
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    const speed_t speed = speedCode(settings.baud);
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
}

OpenedLine openPosixSerial(const std::string& device, const LineSettings& settings) {
    OpenedLine opened;
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        opened.error = "cannot open " + device + ": " + std::strerror(errno);
        return opened;
    }
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        opened.error = device + " is not a serial port: " + std::strerror(errno);
        ::close(fd);
        return opened;
    }
    applyLineSettings(tio, settings);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        opened.error = "cannot set up " + device + " as " + settings.text() + ": " + std::strerror(errno);
        ::close(fd);
        return opened;
    }
    opened.line = std::make_unique<PosixSerialLine>(fd, device);
    return opened;
}

}  // namespace zelvo::line
