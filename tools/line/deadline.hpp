// The time arithmetic of every wait in the line layer: a limit, slices of
// at most tools::kStopSliceMs, and the stop request. A wait begun before a
// stop request ends with it, or within kHeldOnStopMs when it holds on
// through it (a frame half handed over, a stop frame, the end of a
// session); one begun after the request keeps at most tools::kAfterStopMs.
#pragma once

#include <algorithm>
#include <chrono>

#include "stop_request.hpp"

namespace zelvo::line {

class Deadline {
public:
    // What a wait that holds on through a stop request still keeps.
    static constexpr int kHeldOnStopMs = 30;

    using Clock = std::chrono::steady_clock;

    explicit Deadline(int limitMs, bool endsOnStop = true)
        : Deadline(Clock::now() + std::chrono::milliseconds(limitMs), endsOnStop) {}
    explicit Deadline(Clock::time_point end, bool endsOnStop = true)
        : end_(end), limit_(end), endsOnStop_(endsOnStop) {
        if (tools::stopRequested()) {
            stopSeen_ = begunAfterStop_ = true;
            end_ = std::min(end_, Clock::now() + std::chrono::milliseconds(tools::kAfterStopMs));
        }
    }

    // From now on the wait does not end on a stop request (only shortened).
    void holdOnStop() { endsOnStop_ = false; }

    // A stop request ended the wait before its time.
    bool stopped() {
        noticeStop();
        return endsOnStop_ && stopSeen_ && !begunAfterStop_;
    }

    bool over() { return stopped() || leftMs() == 0; }

    // Milliseconds left, rounded up; 0 once over.
    int leftMs() {
        noticeStop();
        if (endsOnStop_ && stopSeen_ && !begunAfterStop_) return 0;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end_ - Clock::now()).count();
        return left > 0 ? static_cast<int>(left) : 0;
    }

    // What to sleep before looking again.
    int sliceMs() { return tools::stopSlice(leftMs()); }

    // Whether the wait ran to its full limit, not cut by a stop request.
    bool ranOut() const { return Clock::now() >= limit_; }

    // Whether a stop request that came during the wait ended or shortened
    // it before its limit (not one that came before it began).
    bool cutByStop() {
        noticeStop();
        return stopSeen_ && !begunAfterStop_ && Clock::now() < limit_;
    }

private:
    void noticeStop() {
        if (stopSeen_ || !tools::stopRequested()) return;
        stopSeen_ = true;
        end_ = std::min(end_, Clock::now() + std::chrono::milliseconds(kHeldOnStopMs));
    }

    Clock::time_point end_;
    Clock::time_point limit_;
    bool endsOnStop_;
    bool stopSeen_ = false;
    bool begunAfterStop_ = false;
};

}  // namespace zelvo::line
