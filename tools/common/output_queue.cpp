#include "output_queue.hpp"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#if defined(_WIN32)
#include <io.h>
#else
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#endif

namespace zelvo::tools {

struct OutputQueue::State {
    int descriptor = 1;
    std::size_t capacity = 0;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> pending;
    std::size_t pendingBytes = 0;
    bool writing = false;  // the writer holds a piece taken off pending
    bool quit = false;
    bool finished = false;
    int error = 0;
    std::size_t dropped = 0;
};

namespace {

// Writes all of text; 0, or the errno of the failed write. POSIX: pieces
// of at most PIPE_BUF bytes once the descriptor has room, so that the
// writer can look at quit between them.
int writeAll(OutputQueue::State& state, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
#if defined(_WIN32)
        const int written =
            _write(state.descriptor, text.data() + done, static_cast<unsigned>(text.size() - done));
        if (written < 0) return errno;
        done += static_cast<std::size_t>(written);
#else
        pollfd room{state.descriptor, POLLOUT, 0};
        const int polled = ::poll(&room, 1, 50);
        if (polled == 0 || (polled < 0 && errno == EINTR)) {
            const std::lock_guard<std::mutex> lock(state.mutex);
            if (state.quit) return ECANCELED;
            continue;
        }
        std::size_t piece = text.size() - done;
        if (piece > PIPE_BUF) piece = PIPE_BUF;
        const ssize_t written = ::write(state.descriptor, text.data() + done, piece);
        if (written < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return errno;
        }
        done += static_cast<std::size_t>(written);
#endif
    }
    return 0;
}

void writeLoop(const std::shared_ptr<OutputQueue::State>& shared) {
    OutputQueue::State& state = *shared;
    std::unique_lock<std::mutex> lock(state.mutex);
    for (;;) {
        state.changed.wait(lock, [&] { return state.quit || !state.pending.empty(); });
        if (state.pending.empty()) break;
        std::string text = std::move(state.pending.front());
        state.pending.pop_front();
        state.writing = true;
        lock.unlock();
        const int error = writeAll(state, text);
        lock.lock();
        state.writing = false;
        state.pendingBytes -= text.size();
        if (error != 0) {
            if (error != ECANCELED) state.error = error;
            state.pending.clear();
            state.pendingBytes = 0;
            break;
        }
        state.changed.notify_all();
    }
    state.finished = true;
    state.changed.notify_all();
}

}  // namespace

OutputQueue::OutputQueue(int descriptor, std::size_t capacity) : state_(std::make_shared<State>()) {
    state_->descriptor = descriptor;
    state_->capacity = capacity;
#if !defined(_WIN32)
    // The signals go to the tool's own thread, where they end its waits; a
    // closed pipe's SIGPIPE still comes here, to the thread that wrote.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    sigdelset(&all, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &all, &before);
#endif
    std::thread writer([shared = state_] { writeLoop(shared); });
    writer.detach();
#if !defined(_WIN32)
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
#endif
}

OutputQueue::~OutputQueue() {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->quit = true;
    state_->changed.notify_all();
    // A writer stuck in a write the reader never takes is left behind; it
    // holds its own share of the state.
    state_->changed.wait_for(lock, std::chrono::milliseconds(200), [&] { return state_->finished; });
}

void OutputQueue::put(const std::string& text) {
    if (text.empty()) return;
    const std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->error != 0 || state_->finished) return;
    if (state_->pendingBytes + text.size() > state_->capacity) {
        for (const char c : text) state_->dropped += c == '\n' ? 1 : 0;
        return;
    }
    state_->pendingBytes += text.size();
    state_->pending.push_back(text);
    state_->changed.notify_all();
}

bool OutputQueue::drain(const std::atomic<bool>& stop, int limitMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    std::unique_lock<std::mutex> lock(state_->mutex);
    for (;;) {
        if (state_->error != 0) return false;
        if (state_->pendingBytes == 0 && !state_->writing) return true;
        if (state_->finished || stop) return false;
        if (limitMs >= 0 && std::chrono::steady_clock::now() >= until) return false;
        state_->changed.wait_for(lock,
                                 std::chrono::milliseconds(limitMs >= 0 && limitMs < 20 ? limitMs : 20));
    }
}

bool OutputQueue::failed() const {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->error != 0;
}

int OutputQueue::error() const {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->error;
}

std::size_t OutputQueue::droppedLines() const {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->dropped;
}

}  // namespace zelvo::tools
