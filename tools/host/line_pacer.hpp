// The bench host's line pacer: a thread of its own takes the next frame from
// the line queue, writes it to the line and tells its listener once the line
// took it (or did not). Pauses ('wait', the time of 'for') run on the line's
// clock: from the moment the line took the frame before them. While nothing
// waits, it watches the line for a hang-up.
//
// One direction of data: the session pushes frames and pauses; the pacer
// writes; the listener hears, on the pacer's thread, what became of each.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "line.hpp"
#include "line_queue.hpp"

namespace zelvo::host {

class Camera;

struct PacedFrame {
    const Camera* camera = nullptr;
    std::vector<std::uint8_t> bytes;
};

class PacerListener {
public:
    virtual ~PacerListener() = default;
    // On the pacer's thread, in the order the line got them. how: empty
    // when the line took it, else the line's words for how far it got
    // ("handed to the device server").
    virtual void frameTaken(const PacedFrame& frame, const std::string& how) = 0;
    // The line did not take it: failed, or a stop request cut its wait
    // before any of it was handed over. why says which.
    virtual void frameNotTaken(const PacedFrame& frame, const std::string& why) = 0;
    // The line failed after the frame was handed over: it may have reached
    // the camera. how: the line's words for it.
    virtual void frameNotKnown(const PacedFrame& frame, const std::string& how) = 0;
    // Once: the line failed or hung up; nothing more is written.
    virtual void lineLost(const std::string& why) = 0;
};

class LinePacer {
public:
    // What the session reads ahead of the line before reading pauses.
    static constexpr std::size_t kQueueCapacity = 64;

    LinePacer(line::Line& line, PacerListener& listener);
    // Ends the thread; what still waits is not written.
    ~LinePacer();
    LinePacer(const LinePacer&) = delete;
    LinePacer& operator=(const LinePacer&) = delete;

    // A frame the driver made, classified by what it does to the camera's
    // drives. Returns how many waiting frames it replaced.
    std::size_t push(const Camera& camera, const std::uint8_t* bytes, std::size_t count);
    void pause(std::int64_t milliseconds);
    // A suspension: waiting pauses and motion go (counted as replaced);
    // returns how many frames. With others, an ending signal: the other
    // frames go too, each told to the listener as not taken.
    std::size_t endMotion(bool others = false);

    // Held, the pacer writes only the stops at the front of the queue (a
    // suspension: what follows them waits for the tool to go on).
    void hold(bool held);
    // Waits until no stop is next and the line took the last frame, or
    // limitMs passed; true when so.
    bool waitStops(std::int64_t limitMs);

    // Waits while the queue is full; false when stop was set first or the
    // line is lost.
    bool waitForRoom(const std::atomic<bool>& stop);
    // Waits until nothing waits and the line took the last frame, stop is
    // set or limitMs passed (negative: no limit); true when idle.
    bool waitIdle(const std::atomic<bool>& stop, std::int64_t limitMs = -1);

    bool lost() const;

private:
    void run();
    bool stopIsNext() const;
    // Under the lock: every waiting frame is not taken, for why.
    void dropAll(std::unique_lock<std::mutex>& lock, const std::string& why);

    line::Line& line_;
    PacerListener& listener_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    LineQueue<PacedFrame> queue_{kQueueCapacity};
    // A frame pushed while the line was free: the line's, never replaced.
    std::optional<LineQueue<PacedFrame>::Entry> handed_;
    std::uint64_t changes_ = 0;  // pushes, pauses and ends, for the pacer's wake-up
    bool writing_ = false;
    bool held_ = false;
    bool lost_ = false;
    bool quit_ = false;
    std::thread thread_;
};

}  // namespace zelvo::host
