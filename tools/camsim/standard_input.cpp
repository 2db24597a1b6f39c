/*
 * Lets file descriptor 0 stand in for a port that can only be read. Each read gives data, an empty
 * result when there is nothing yet, Closed at the end of input, or Failed with a message.
 */
#include "standard_input.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

namespace zelvo::camsim {

namespace {

class StandardInputLine final : public line::Line {
public:
    StandardInputLine() {
#if defined(_WIN32)
        // In text mode Windows would turn CR LF into LF and take byte 0x1A as the end of input,
        // which would damage binary frames.
        _setmode(0, _O_BINARY);
#endif
    }

    Taken write(const std::uint8_t*, std::size_t) override {
        error_ = "standard input cannot be written to";
        return Taken::Failed;
    }

    ReadResult read(std::uint8_t* buffer, std::size_t size, int timeoutMs) override {
#if defined(_WIN32)
        // The console and pipes offer no wait with a timeout here: block.
        (void)timeoutMs;
        const int got = _read(0, buffer, static_cast<unsigned>(size));
#else
        pollfd watch{0, POLLIN, 0};
        if (::poll(&watch, 1, timeoutMs) <= 0) {
            return {};  // timeout, or a signal arrived
        }
        const ssize_t got = ::read(0, buffer, size);
        // Neither error means the input is gone, so the caller gets an empty result and can read
        // again.
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            return {};
        }
#endif
        if (got > 0) {
            return {ReadStatus::Data, static_cast<std::size_t>(got)};
        }
        // EIO is what a read can give once the terminal has gone, so it counts as the end of
        // input, as 0 bytes do.
        if (got < 0 && errno != EIO) {
            error_ = std::string("cannot read standard input: ") + std::strerror(errno);
            return {ReadStatus::Failed, 0};
        }
        return {ReadStatus::Closed, 0};
    }

    const std::string& name() const override { return name_; }
    const std::string& error() const override { return error_; }

private:
    std::string name_ = "standard input";
    std::string error_;
};

}  // namespace

std::unique_ptr<line::Line> standardInputLine() { return std::make_unique<StandardInputLine>(); }

}  // namespace zelvo::camsim
