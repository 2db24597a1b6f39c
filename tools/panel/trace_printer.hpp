// Lines for the terminal, written by a thread of their own: a slow or
// stalled terminal never holds up a frame or a timer. A terminal that falls
// far behind loses lines, and is told how many.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace zelvo::panel {

class TracePrinter {
public:
    TracePrinter(std::FILE* out, std::FILE* err);
    ~TracePrinter();  // writes what is queued, then ends
    TracePrinter(const TracePrinter&) = delete;
    TracePrinter& operator=(const TracePrinter&) = delete;

    void out(std::string line);
    void err(std::string line);

private:
    void queue(std::FILE* to, std::string line);
    void run();

    std::FILE* out_;
    std::FILE* err_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::pair<std::FILE*, std::string>> lines_;
    std::size_t dropped_ = 0;
    bool ending_ = false;
    std::thread thread_;
};

}  // namespace zelvo::panel
