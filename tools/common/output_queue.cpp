/*
 * Hands text to a background writer, so that callers do not write to the descriptor themselves.
 * put passes the text with its count of line ends to writer_, whose callback runs writeAll on the
 * descriptor given at construction. drain waits on that same writer in short slices, and the error
 * and the dropped count are read straight from it, so the class keeps no state of its own.
 */
#include "output_queue.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>

#if defined(_WIN32)
#include <io.h>
#else
#include <poll.h>
#include <unistd.h>

#include <climits>
#endif

namespace zelvo::tools {

namespace {

// Writes all of text; 0, or the errno of the failed write. POSIX: pieces
// of at most PIPE_BUF bytes once the descriptor has room, so that the
// writer can look at quit between them.
int writeAll(int descriptor, const std::string& text, const BackgroundWriter::Quit& quit) {
    std::size_t done = 0;
    while (done < text.size()) {
#if defined(_WIN32)
        (void)quit;
        const int written = _write(descriptor, text.data() + done, static_cast<unsigned>(text.size() - done));
        if (written < 0) return errno;
        done += static_cast<std::size_t>(written);
#else
        pollfd room{descriptor, POLLOUT, 0};
        const int polled = ::poll(&room, 1, 50);
        if (polled == 0 || (polled < 0 && errno == EINTR)) {
            if (quit.asked()) return ECANCELED;
            continue;
        }
        std::size_t piece = text.size() - done;
        // A pipe that poll reports writable has room for PIPE_BUF bytes but not surely for more,
        // so a larger piece could block where quit is not seen.
        if (piece > PIPE_BUF) piece = PIPE_BUF;
        const ssize_t written = ::write(descriptor, text.data() + done, piece);
        if (written < 0) {
            // Nothing was written, so done stays as it is and the same piece is tried again after
            // the next poll.
            if (errno == EINTR || errno == EAGAIN) continue;
            return errno;
        }
        done += static_cast<std::size_t>(written);
#endif
    }
    return 0;
}

std::size_t lines(const std::string& text) {
    std::size_t count = 0;
    for (const char c : text) count += c == '\n' ? 1 : 0;
    return count;
}

}  // namespace

OutputQueue::OutputQueue(int descriptor, std::size_t capacity, const std::atomic<bool>* waitUntil)
    : writer_(
          {capacity,
           waitUntil != nullptr ? BackgroundWriter::WhenFull::Wait : BackgroundWriter::WhenFull::DropAndCount,
           waitUntil, true},
          [descriptor](const std::string& text, const BackgroundWriter::Quit& quit) {
              return writeAll(descriptor, text, quit);
          }) {}

// A writer stuck in a write the reader never takes is left behind.
OutputQueue::~OutputQueue() { writer_.close(std::chrono::milliseconds(200)); }

void OutputQueue::put(const std::string& text) {
    if (text.empty()) return;
    writer_.put(text, lines(text));
}

bool OutputQueue::drain(const std::atomic<bool>& stop, int limitMs) {
    if (limitMs < 0) return writer_.flush(stop);
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        // Rounded up, so that a last fraction of a millisecond is still waited for instead of
        // becoming a zero wait repeated in a tight loop. With limitMs 50 the slices are about 20,
        // 20 and 10 ms.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        if (writer_.flush(std::min(left, std::chrono::milliseconds(20)))) return true;
        if (failed() || stop || Clock::now() >= until) return false;
    }
}

bool OutputQueue::failed() const { return writer_.error() != 0; }

int OutputQueue::error() const { return writer_.error(); }

std::size_t OutputQueue::droppedLines() const { return writer_.dropped(); }

}  // namespace zelvo::tools
