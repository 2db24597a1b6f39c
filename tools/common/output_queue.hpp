// Standard output (or error) written by a thread of its own, so that a
// reader that does not read never holds the tool: what is put is kept, up
// to a bounded amount, until the reader takes it; beyond that it is dropped
// and counted. The tool's timers and stops run on the clock meanwhile.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

namespace zelvo::tools {

class OutputQueue {
public:
    // What is kept while the reader falls behind.
    static constexpr std::size_t kDefaultCapacity = 1024 * 1024;

    // Writes to the descriptor (1 standard output, 2 standard error).
    explicit OutputQueue(int descriptor, std::size_t capacity = kDefaultCapacity);
    // Gives the writer a moment, then leaves what the reader has not taken.
    ~OutputQueue();
    OutputQueue(const OutputQueue&) = delete;
    OutputQueue& operator=(const OutputQueue&) = delete;

    // Queues text, whole lines; never blocks. Text that does not fit is
    // dropped (and its lines counted); nothing is queued after a failure.
    void put(const std::string& text);

    // Waits until all that is queued is written, the output failed, stop
    // is set (seen within 20 ms) or limitMs passed (negative: no limit).
    // True when everything was written.
    bool drain(const std::atomic<bool>& stop, int limitMs = -1);

    // A write failed (a closed pipe, a full file): its errno, else 0.
    bool failed() const;
    int error() const;
    std::size_t droppedLines() const;

    // Shared with the writer thread, which may outlive the queue.
    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace zelvo::tools
