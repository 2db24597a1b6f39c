// The bench host's line pacer: a thread of its own takes the next frame from
// the line queue, writes it to the line and tells its listener once the line
// took it (or did not). Pauses ('wait', the time of 'for') run on the line's
// clock: from the moment the line took the frame before them. While nothing
// waits, it watches the line for a hang-up.
//
// One direction of data: the session pushes frames and pauses; the pacer
// writes; the listener hears, on the pacer's thread, what became of each.
#pragma once

#include <array>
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
    // An ending signal: the waiting pauses, motion and other frames go, and
    // a camera's second stop or one for a camera the line leaves stopped
    // without it (its motion never went out); the motion and stops counted as replaced
    // (returned: how many), the others each told to the listener as not
    // taken. One stop per camera stays.
    std::size_t endAll();

    // A suspension: the pause under way is over, the pacer writes only the
    // stops at the front of the queue, and the stops pushed from now on go
    // ahead of everything waiting. What waits behind them goes on, in
    // order, after resume().
    void suspend();
    void resume();
    // Waits until no stop is next and the line took the last frame, or
    // limitMs passed; true when so.
    bool waitStops(std::int64_t limitMs);

    // Whether the camera at address may be moving as the line will have
    // it: once it carried all it holds (an ending), or, when suspended,
    // once it carried the stops at the front. From what the line took (or
    // may have: a write the line failed on), the frame it writes and what
    // waits; a preset recall ends continuous motion.
    bool mayMove(int address) const;
    // The same once the line carried all it holds, held or not.
    bool mayMoveAtLast(int address) const;

    // Waits while the queue is full; false when stop was set first or the
    // line is lost.
    bool waitForRoom(const std::atomic<bool>& stop);
    // Waits until nothing waits and the line took the last frame, stop is
    // set or limitMs passed (negative: no limit); true when idle.
    bool waitIdle(const std::atomic<bool>& stop, std::int64_t limitMs = -1);

    bool lost() const;
    // Waits until the line is lost or limitMs passed; true when lost.
    bool waitLost(std::int64_t limitMs);

private:
    void run();
    // Under the lock: the camera's drives as the line took (or may have)
    // its frames, the one it writes and the one handed to it left them;
    // then what waits: none of it, what the pacer may write now (held: the
    // stops at the front) or all.
    enum class Queued { None, Writable, All };
    bool movingAhead(std::size_t camera, Queued queued) const;
    // Held, what the pacer may still write: the frame handed to it, or a
    // stop at the front.
    bool writableWhileHeld() const;
    // Under the lock: every waiting frame is not taken, for why.
    void dropAll(std::unique_lock<std::mutex>& lock, const std::string& why);

    line::Line& line_;
    PacerListener& listener_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    LineQueue<PacedFrame> queue_{kQueueCapacity};
    // A frame pushed while the line was free: the line's, never replaced.
    std::optional<LineQueue<PacedFrame>::Entry> handed_;
    // The frame on its way to the line (the pacer's own), for mayMove.
    const LineQueue<PacedFrame>::Entry* writing_ = nullptr;
    // Each address's drives as the frames the line took (or may have) left them.
    std::array<bool, 257> wroteMoving_{};
    std::uint64_t changes_ = 0;  // pushes, pauses and ends, for the pacer's wake-up
    bool held_ = false;
    bool lost_ = false;
    bool quit_ = false;
    std::thread thread_;
};

}  // namespace zelvo::host
