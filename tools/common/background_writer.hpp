// One thread that writes queued pieces of text (a listing's lines, a
// recording's entries) in their order, so that a reader or a disk that
// falls behind never holds the tool's own thread. The queue is bounded;
// what put does with a piece that does not fit is the owner's choice.
// The standard output queue and the recording writer are built on it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace zelvo::tools {

class BackgroundWriter {
public:
    // What put does with a piece that does not fit in the queue.
    enum class WhenFull {
        DropAndCount,  // never blocks: the piece is dropped, its units counted
        Wait,          // blocks until there is room, the writer failed, or stop is set
    };

    // What became of a piece given to put.
    enum class Put {
        Queued,
        Dropped,  // no room (or, waiting, stop was set): its units counted
        Closed,   // the writer failed or was closed: nothing is queued any more
    };

    // Tells a sink, in the writer's thread, that the owner is closing and
    // a piece the reader does not take may be given up.
    class Quit {
    public:
        virtual bool asked() const = 0;

    protected:
        ~Quit() = default;
    };

    // Writes one piece, in the writer's thread: 0, or the errno of a write
    // that failed (nothing more is written then). ECANCELED gives a piece
    // up because quit was asked; it is not kept as a failure.
    using Sink = std::function<int(const std::string& piece, const Quit& quit)>;
    // Runs in the writer's thread once it has written its last piece.
    using Done = std::function<void()>;

    struct Setup {
        std::size_t capacity = 0;  // bytes waiting for the sink at most
        WhenFull whenFull = WhenFull::DropAndCount;
        // With Wait: ends the wait for room (seen within 20 ms); the piece
        // is then dropped and counted.
        const std::atomic<bool>* stop = nullptr;
        // A closed pipe's SIGPIPE goes to the writer's thread, the one that
        // wrote; every other signal stays with the tool's own threads.
        bool pipeSignalHere = false;
    };

    BackgroundWriter(const Setup& setup, Sink sink, Done done = {});
    // Closes with no wait: a writer stuck in a write is left behind, holding
    // its own share of the state.
    ~BackgroundWriter();
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;

    // Queues a piece; units is what a drop counts (lines, entries).
    Put put(std::string piece, std::size_t units = 1);

    // Waits until everything queued is written; false when the writer
    // failed or ended first, stop was set (seen within 20 ms), or limit
    // passed.
    bool flush(const std::atomic<bool>& stop);
    bool flush(std::chrono::milliseconds limit);

    // Asks the writer to end once the queue is written (a sink may give up
    // its piece, see Quit) and waits for it at most limit: true when it ended.
    bool close(std::chrono::milliseconds limit);

    // The errno of the failed write, else 0.
    int error() const;
    // The units of the pieces dropped.
    std::size_t dropped() const;

    struct State;

private:
    bool flushUntil(const std::atomic<bool>* stop, std::chrono::steady_clock::time_point limit);

    std::shared_ptr<State> state_;
};

}  // namespace zelvo::tools
