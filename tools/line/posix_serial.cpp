#include "posix_serial.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "deadline.hpp"
#include "serial_line.hpp"

namespace zelvo::line {

namespace {

struct Speed {
    int baud;
    speed_t code;
};

constexpr Speed kSpeeds[] = {{1200, B1200},   {2400, B2400},     {4800, B4800},
                             {9600, B9600},   {19200, B19200},   {38400, B38400},
                             {57600, B57600}, {115200, B115200}, {230400, B230400}};

speed_t speedCode(int baud) {
    for (const Speed& speed : kSpeeds) {
        if (speed.baud == baud) {
            return speed.code;
        }
    }
    return B4800;
}

// How long a write may wait for room in the device's buffer before the line
// counts as blocked: longer than the port needs to make room at its speed.
int stallLimitMs(int baud) { return 2000 + 2560000 / (baud > 0 ? baud : 1200); }

// Errors that mean the device is gone or its far side closed.
bool hangUpError(int error) { return error == EIO || error == ENXIO || error == ENODEV; }

class PosixSerialLine final : public SerialLine {
public:
    PosixSerialLine(int fd, std::string device, const LineSettings& settings)
        : SerialLine(std::move(device)),
          fd_(fd),
          stallLimitMs_(stallLimitMs(settings.baud)),
          perByte_(byteTime(settings)) {}
    ~PosixSerialLine() override {
        // Lifts the exclusive mode, which a pseudo-terminal would otherwise
        // keep for the next opener while its other side stays open.
        ::ioctl(fd_, TIOCNXCL);
        ::close(fd_);
    }
    PosixSerialLine(const PosixSerialLine&) = delete;
    PosixSerialLine& operator=(const PosixSerialLine&) = delete;

    Taken write(const std::uint8_t* bytes, std::size_t count) override {
        if (!error_.empty()) {
            return Taken::Failed;
        }
        Deadline wait(stallLimitMs_, !isStopFrame(bytes, count));
        const auto began = std::chrono::steady_clock::now();
        std::size_t done = 0;
        while (done < count) {
            const ssize_t written = ::write(fd_, bytes + done, count - done);
            if (written >= 0) {
                done += static_cast<std::size_t>(written);
                wait.holdOnStop();  // a frame begun is finished or dropped, never left torn
                continue;
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                failFromErrno("cannot write to ");
                return Taken::Failed;
            }
            if (waitForRoom(wait)) {
                continue;
            }
            if (!error_.empty()) {
                return Taken::Failed;  // hung up
            }
            if (done > 0) {
                // The part already written would run into whatever comes
                // next on the line: the port drops it.
                dropUnsent();
            }
            // Cut by a stop request, not lost: the line is clean and takes
            // the stops that follow.
            if (wait.cutByStop()) {
                return Taken::NotSent;
            }
            error_ = blockedText();
            if (done > 0) {
                error_ += "; the port's unsent bytes were dropped, with " + std::to_string(done) +
                          " of the " + std::to_string(count) + " bytes of the last frame";
            }
            return Taken::Failed;
        }
        return paced(drain(wait), began, done);
    }

    ReadResult read(std::uint8_t* buffer, std::size_t size, int timeoutMs) override {
        if (!error_.empty()) {
            return failedRead();
        }
        pollfd watch{fd_, POLLIN, 0};
        const int ready = ::poll(&watch, 1, tools::stopSlice(timeoutMs));
        if (ready <= 0) {
            return {};  // timeout, or a signal arrived: the caller looks again
        }
        const ssize_t count = ::read(fd_, buffer, size);
        if (count > 0) {
            return {ReadStatus::Data, static_cast<std::size_t>(count)};
        }
        if (count < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            return {};
        }
        if (count == 0) {
            // The end of the device's input, as a closed far side.
            hangUp("it hung up");
            return {ReadStatus::Closed, 0};
        }
        failFromErrno("cannot read from ");
        return failedRead();
    }

    ErrorMarks markErrors() override {
        termios tio{};
        if (::tcgetattr(fd_, &tio) != 0) {
            return ErrorMarks::None;
        }
        tio.c_iflag |= PARMRK | INPCK;
        tio.c_iflag &= ~static_cast<tcflag_t>(IGNPAR | IGNBRK | BRKINT | ISTRIP);
        if (::tcsetattr(fd_, TCSANOW, &tio) != 0) {
            return ErrorMarks::None;
        }
        // The slave side of a pseudo-terminal (Unix98 majors 136 to 143)
        // has no receiver to make errors.
        struct stat status {};
        const bool pseudo =
            ::fstat(fd_, &status) == 0 && major(status.st_rdev) >= 136 && major(status.st_rdev) <= 143;
        return pseudo ? ErrorMarks::Doubled : ErrorMarks::Marked;
    }

private:
    // A frame is taken once it has also had its time on the line. A real
    // port's drain has spent that time already; a port that drains at once
    // (a pseudo-terminal, a virtual port bridged to a device server) would
    // otherwise take frames as fast as they come. The wait is at most one
    // frame's time (70 ms at 1200 baud), and the frame has gone: not cut.
    Taken paced(Taken taken, std::chrono::steady_clock::time_point began, std::size_t count) {
        if (taken == Taken::ByLine)
            std::this_thread::sleep_until(began + perByte_ * static_cast<long long>(count));
        return taken;
    }

    // Each frame leaves the port before the next one is written. The port's
    // queue is looked at in short steps, so that a stop request is seen;
    // the drain call then waits only for what the hardware itself holds.
    Taken drain(Deadline& wait) {
        int queued = 0;
        while (::ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued > 0) {
            if (wait.over()) {
                if (wait.cutByStop()) return Taken::Handed;
                error_ = blockedText();
                return Taken::Lost;
            }
            const timespec step{0, 1000 * 1000};
            ::nanosleep(&step, nullptr);
        }
        while (::tcdrain(fd_) != 0) {
            if (errno != EINTR) {
                failFromErrno("cannot drain ");
                return Taken::Lost;
            }
        }
        return Taken::ByLine;
    }

    std::string blockedText() const {
        return "line blocked: nothing could be written to " + port_ + " for " +
               std::to_string(stallLimitMs_) + " ms";
    }

    // Waits until the device takes bytes again; false when the wait ended
    // (a stop request, or full for longer than the port could excuse) or,
    // with error_ set, when it hung up.
    bool waitForRoom(Deadline& wait) {
        pollfd watch{fd_, POLLOUT, 0};
        for (;;) {
            const int ready = ::poll(&watch, 1, wait.sliceMs());
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready < 0) {
                return failFromErrno("cannot write to ");  // sets error_
            }
            if (ready == 0) {
                if (!wait.over()) continue;
                return false;
            }
            if ((watch.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
                hangUp("it hung up");
                return false;
            }
            return true;
        }
    }

    // A pseudo-terminal hands written bytes on in the background: the
    // second flush takes what was on its way during the first.
    void dropUnsent() {
        ::tcflush(fd_, TCOFLUSH);
        const timespec pause{0, 5 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
        ::tcflush(fd_, TCOFLUSH);
    }

    bool failFromErrno(const char* what) {
        const int error = errno;
        if (hangUpError(error)) {
            hangUp("it hung up");
        } else {
            error_ = what + port_ + ": " + std::strerror(error);
        }
        return false;
    }

    int fd_;
    int stallLimitMs_;
    std::chrono::microseconds perByte_;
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

KeptSettings keptSettings(const termios& tio) {
    KeptSettings kept;
    kept.baud = -1;
    const speed_t code = ::cfgetospeed(&tio);
    for (const Speed& speed : kSpeeds) {
        if (speed.code == code) {
            kept.baud = speed.baud;
        }
    }
    switch (tio.c_cflag & CSIZE) {
        case CS5:
            kept.dataBits = 5;
            break;
        case CS6:
            kept.dataBits = 6;
            break;
        case CS7:
            kept.dataBits = 7;
            break;
        default:
            kept.dataBits = 8;
            break;
    }
    kept.parity = (tio.c_cflag & PARENB) == 0 ? 'N' : (tio.c_cflag & PARODD) != 0 ? 'O' : 'E';
    kept.stopBits = (tio.c_cflag & CSTOPB) != 0 ? 2 : 1;
    return kept;
}

OpenedLine openPosixSerial(const std::string& device, const LineSettings& settings) {
    OpenedLine opened;
    const std::string inUse = device + " is in use by another program";
    // Non-blocking, so that a write to a line nobody drains cannot hang.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        opened.error = errno == EBUSY ? inUse : "cannot open " + device + ": " + std::strerror(errno);
        return opened;
    }
    auto refuse = [&](std::string why) {
        opened.error = std::move(why);
        ::close(fd);
        return std::move(opened);
    };
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        return refuse(device + " is not a serial port: " + std::strerror(errno));
    }
    // The lock holds against every program that takes it (and against this
    // one run twice); the exclusive mode also against those that do not,
    // unless they run with administrator rights.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        return refuse(errno == EWOULDBLOCK ? inUse : "cannot lock " + device + ": " + std::strerror(errno));
    }
    if (::ioctl(fd, TIOCEXCL) != 0) {
        return refuse("cannot open " + device + " exclusively: " + std::strerror(errno));
    }
    applyLineSettings(tio, settings);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        return refuse("cannot set up " + device + " as " + settings.text() + ": " + std::strerror(errno));
    }
    termios kept{};
    if (::tcgetattr(fd, &kept) != 0) {
        return refuse("cannot read back the settings of " + device + ": " + std::strerror(errno));
    }
    opened.warnings = settingsNotKept(device, settings, keptSettings(kept));
    opened.line = std::make_unique<PosixSerialLine>(fd, device, settings);
    return opened;
}

}  // namespace zelvo::line
