/*
 * Passes pieces of text to a sink on a thread of its own, so that slow output holds up the caller
 * only when it chose to wait. put adds to the queue, writeLoop takes pieces from its front, flush
 * waits for the queue to be written out, and close asks the thread to end. Both sides own the one
 * State through a shared pointer, so the detached thread may outlive the writer object. One mutex
 * guards what changes in it, and one condition variable announces the changes.
 */
#include "background_writer.hpp"

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#if !defined(_WIN32)
#include <signal.h>
#endif

namespace zelvo::tools {

namespace {

// How often a wait looks at a stop flag nobody signals.
constexpr std::chrono::milliseconds kStopLook{20};

}  // namespace

// Doubles as the Quit handed to the sink, which can call asked() during a long write. The setup
// and both functions are set before the thread starts and stay unchanged, so they are read without
// the lock.
struct BackgroundWriter::State final : BackgroundWriter::Quit {
    Setup setup;
    Sink sink;
    Done done;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> pending;
    // Includes the piece being written, which is subtracted only after the sink returns.
    std::size_t pendingBytes = 0;
    bool writing = false;  // the writer holds a piece taken off pending
    bool quit = false;
    bool finished = false;
    int error = 0;
    std::size_t dropped = 0;

    bool asked() const override {
        const std::lock_guard<std::mutex> lock(mutex);
        return quit;
    }
    bool written() const { return pendingBytes == 0 && !writing; }
};

namespace {

void writeLoop(const std::shared_ptr<BackgroundWriter::State>& shared) {
    BackgroundWriter::State& state = *shared;
    std::unique_lock<std::mutex> lock(state.mutex);
    for (;;) {
        state.changed.wait(lock, [&] { return state.quit || !state.pending.empty(); });
        // Quitting does not discard the queue: the loop ends here only once it is empty.
        if (state.pending.empty()) break;
        std::string piece = std::move(state.pending.front());
        state.pending.pop_front();
        state.writing = true;
        // The sink runs unlocked, since asked() takes this mutex and callers must be able to queue
        // meanwhile.
        lock.unlock();
        const int error = state.sink(piece, state);
        lock.lock();
        state.writing = false;
        state.pendingBytes -= piece.size();
        if (error != 0) {
            // ECANCELED ends the loop and clears the queue like other errors, but is not recorded
            // as one.
            if (error != ECANCELED) state.error = error;
            state.pending.clear();
            state.pendingBytes = 0;
            break;
        }
        state.changed.notify_all();
    }
    lock.unlock();
    // Runs before finished is set, so a close that returns true knows this call has returned.
    if (state.done) state.done();
    lock.lock();
    state.finished = true;
    state.changed.notify_all();
}

}  // namespace

BackgroundWriter::BackgroundWriter(const Setup& setup, Sink sink, Done done)
    : state_(std::make_shared<State>()) {
    state_->setup = setup;
    state_->sink = std::move(sink);
    state_->done = std::move(done);
#if !defined(_WIN32)
    // The signals go to the tool's own threads, where they end its waits.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    if (setup.pipeSignalHere) sigdelset(&all, SIGPIPE);
    // A new thread inherits its creator's mask, so signals are blocked before the start and the
    // old mask is restored after it.
    pthread_sigmask(SIG_BLOCK, &all, &before);
#endif
    std::thread writer([shared = state_] { writeLoop(shared); });
    writer.detach();
#if !defined(_WIN32)
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
#endif
}

// Waits for nothing: the thread may still be writing queued pieces afterwards.
BackgroundWriter::~BackgroundWriter() { close(std::chrono::milliseconds(0)); }

BackgroundWriter::Put BackgroundWriter::put(std::string piece, std::size_t units) {
    if (piece.empty()) return Put::Queued;
    State& state = *state_;
    std::unique_lock<std::mutex> lock(state.mutex);
    const auto closed = [&] { return state.error != 0 || state.finished || state.quit; };
    // A piece larger than the whole queue still goes once the queue is empty.
    const auto room = [&] {
        // With a capacity of 100 and 80 bytes pending, 20 more fit and 30 do not; a piece of 150
        // waits for zero.
        return state.pendingBytes + piece.size() <= state.setup.capacity || state.written();
    };
    if (state.setup.whenFull == WhenFull::Wait) {
        while (!closed() && !room()) {
            if (state.setup.stop != nullptr && *state.setup.stop) break;
            state.changed.wait_for(lock, kStopLook);
        }
    }
    if (closed()) return Put::Closed;
    // Under DropAndCount an oversized piece is dropped even with an empty queue. Under Wait, this
    // drops a piece only when the stop flag ended the wait without room.
    if (state.pendingBytes + piece.size() > state.setup.capacity &&
        (state.setup.whenFull == WhenFull::DropAndCount || !state.written())) {
        state.dropped += units;
        return Put::Dropped;
    }
    state.pendingBytes += piece.size();
    state.pending.push_back(std::move(piece));
    state.changed.notify_all();
    return Put::Queued;
}

bool BackgroundWriter::flushUntil(const std::atomic<bool>* stop,
                                  std::chrono::steady_clock::time_point limit) {
    State& state = *state_;
    std::unique_lock<std::mutex> lock(state.mutex);
    for (;;) {
        // Tested first, because a failed sink also empties the queue, which would pass for
        // written.
        if (state.error != 0) return false;
        if (state.written()) return true;
        if (state.finished || (stop != nullptr && *stop)) return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= limit) return false;
        // Sleeps in short steps, as setting the stop flag wakes nobody.
        state.changed.wait_for(lock, std::min<std::chrono::steady_clock::duration>(limit - now, kStopLook));
    }
}

bool BackgroundWriter::flush(const std::atomic<bool>& stop) {
    return flushUntil(&stop, std::chrono::steady_clock::time_point::max());
}

bool BackgroundWriter::flush(std::chrono::milliseconds limit) {
    return flushUntil(nullptr, std::chrono::steady_clock::now() + limit);
}

bool BackgroundWriter::close(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->quit = true;
    state_->changed.notify_all();
    // False means the time ran out; the request to quit stands and the thread carries on.
    return state_->changed.wait_for(lock, limit, [&] { return state_->finished; });
}

int BackgroundWriter::error() const {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->error;
}

std::size_t BackgroundWriter::dropped() const {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->dropped;
}

}  // namespace zelvo::tools
