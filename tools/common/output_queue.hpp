// Standard output (or error) written by a thread of its own, so that a
// reader that does not read never holds the tool: what is put is kept, up
// to a bounded amount, until the reader takes it; beyond that it is dropped
// and counted. The tool's timers and stops run on the clock meanwhile.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include "background_writer.hpp"

namespace zelvo::tools {

class OutputQueue {
public:
    // What is kept while the reader falls behind.
    static constexpr std::size_t kDefaultCapacity = 1024 * 1024;

    // Writes to the descriptor (1 standard output, 2 standard error). With
    // waitUntil, put waits for room instead of dropping, until it is set
    // (a listing that is the whole output, with no camera waiting on it).
    explicit OutputQueue(int descriptor, std::size_t capacity = kDefaultCapacity,
                         const std::atomic<bool>* waitUntil = nullptr);
    // Gives the writer a moment, then leaves what the reader has not taken.
    ~OutputQueue();
    OutputQueue(const OutputQueue&) = delete;
    OutputQueue& operator=(const OutputQueue&) = delete;

    // Queues text, whole lines; never blocks unless told to wait. Text that
    // does not fit is dropped (and its lines counted); nothing is queued
    // after a failure.
    void put(const std::string& text);

    // Waits until all that is queued is written, the output failed, stop
    // is set (seen within 20 ms) or limitMs passed (negative: no limit).
    // True when everything was written.
    bool drain(const std::atomic<bool>& stop, int limitMs = -1);

    // A write failed (a closed pipe, a full file): its errno, else 0.
    bool failed() const;
    int error() const;
    std::size_t droppedLines() const;

private:
    BackgroundWriter writer_;
};

}  // namespace zelvo::tools
