/*
 * Queues lines under a mutex and lets one thread write them in batches. Callers only append and
 * notify; run takes the whole deque, unlocks, and then prints, so the lock is never held during
 * terminal output. The destructor waits for the thread, which drains the queue first.
 */
#include "trace_printer.hpp"

namespace zelvo::panel {

namespace {
constexpr std::size_t kQueued = 10000;
}

// thread_ is declared last in the class, so the mutex and the queue exist before run starts.
TracePrinter::TracePrinter(std::FILE* out, std::FILE* err)
    : out_(out), err_(err), thread_([this] { run(); }) {}

TracePrinter::~TracePrinter() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void TracePrinter::out(std::string line) { queue(out_, std::move(line)); }
void TracePrinter::err(std::string line) { queue(err_, std::move(line)); }

void TracePrinter::queue(std::FILE* to, std::string line) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (lines_.size() >= kQueued) {
            ++dropped_;
            return;
        }
        lines_.emplace_back(to, std::move(line));
    }
    wake_.notify_one();
}

void TracePrinter::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return ending_ || !lines_.empty(); });
        if (lines_.empty() && ending_) return;
        auto taken = std::move(lines_);
        // A moved-from deque has no promised contents, so it is emptied explicitly.
        lines_.clear();
        const std::size_t dropped = dropped_;
        dropped_ = 0;
        lock.unlock();
        if (dropped != 0)
            std::fprintf(err_, "zelvo-host: %lu trace lines not shown\n",
                         static_cast<unsigned long>(dropped));
        for (const auto& [to, line] : taken) {
            std::fputs(line.c_str(), to);
            std::fputc('\n', to);
        }
        std::fflush(out_);
        std::fflush(err_);
        lock.lock();
    }
}

}  // namespace zelvo::panel
