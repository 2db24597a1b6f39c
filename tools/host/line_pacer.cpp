/*
 * Queues camera frames and timed pauses under one mutex and writes them from a background thread.
 * A push either hands its frame straight to that thread, when nothing is ahead of it, or puts it
 * in the queue; run() takes the handed frame first, writes it with the mutex released, then
 * records whether the camera's drives may be moving. Callers that wait or ask about motion read
 * the same state, and one condition variable wakes both sides. Once the line is lost, what still
 * waits is reported as not taken and later pushes are refused.
 */
#include "line_pacer.hpp"

#if !defined(_WIN32)
#include <signal.h>
#endif

#include <algorithm>
#include <chrono>

#include "pelco_decoder.hpp"
#include "stop_request.hpp"

namespace zelvo::host {

namespace {

using Queue = LineQueue<PacedFrame>;
using Clock = Queue::Clock;

// How often the idle pacer looks at the line for a hang-up; a push wakes it
// at once.
constexpr int kWatchEveryMs = 20;

// One past the highest address a byte can hold, for frames too short to carry one. It is still a
// valid index into wroteMoving_, which has 257 entries.
constexpr std::size_t kNoAddress = 256;

// Bytes that do not parse as a frame, and commands that are not motion, such as preset recalls,
// count as Other. A motion command that moves nothing is a Stop.
Queue::Kind kindOf(const std::uint8_t* bytes, std::size_t count) {
    const auto frame = tools::asFrame(bytes, count);
    if (!frame) return Queue::Kind::Other;
    const tools::PelcoCommand command = tools::decodeCommand(*frame);
    if (command.kind != tools::PelcoCommand::Kind::Motion) return Queue::Kind::Other;
    return command.moving() ? Queue::Kind::Motion : Queue::Kind::Stop;
}

// What a frame leaves its camera's drives doing, or nothing for a frame
// that leaves them as they were.
std::optional<bool> movingAfter(const Queue::Entry& entry) {
    if (entry.kind == Queue::Kind::Motion) return true;
    if (entry.kind == Queue::Kind::Stop) return false;
    const auto frame = tools::asFrame(entry.payload.bytes.data(), entry.payload.bytes.size());
    // A recall is queued as Other, yet it ends continuous motion, so it has to be decoded again
    // here to clear the moving state.
    if (frame && tools::decodeCommand(*frame).kind == tools::PelcoCommand::Kind::GoToPreset) return false;
    return std::nullopt;
}

}  // namespace

LinePacer::LinePacer(line::Line& line, PacerListener& listener) : line_(line), listener_(listener) {
#if !defined(_WIN32)
    // The signals go to the tool's own thread, where they end its waits.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    // A new thread inherits its creator's signal mask, so blocking before the thread starts leaves
    // no moment in which it could receive a signal. The caller's own mask is put back right after.
    pthread_sigmask(SIG_BLOCK, &all, &before);
#endif
    thread_ = std::thread([this] { run(); });
#if !defined(_WIN32)
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
#endif
}

// run() looks at quit_ only between writes, so the join lasts until a write under way returns. The
// listener must outlive this call, and hears nothing of the frames left waiting.
LinePacer::~LinePacer() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

std::size_t LinePacer::push(const Camera& camera, const std::uint8_t* bytes, std::size_t count) {
    Queue::Entry entry;
    entry.kind = kindOf(bytes, count);
    // By the address on the line: a readdressed camera's stop at its old
    // address is not the same camera's as its motion at the new one.
    entry.camera = count > 1 ? bytes[1] : kNoAddress;
    entry.payload.camera = &camera;
    entry.payload.bytes.assign(bytes, bytes + count);
    std::unique_lock<std::mutex> lock(mutex_);
    // The mutex is released before the listener is called, and this call comes on the pushing
    // thread, not the pacer's.
    if (lost_) {
        lock.unlock();
        listener_.frameNotTaken(entry.payload, "the line is lost");
        return 0;
    }
    std::size_t replaced = 0;
    ++changes_;
    // All three must be empty, or the new frame would overtake one being written, handed over or
    // queued.
    if (!handed_ && writing_ == nullptr && queue_.idle()) {
        // The line is free: the frame is the line's now, nothing replaces it.
        handed_ = std::move(entry);
    } else if (held_ && entry.kind == Queue::Kind::Stop) {
        replaced = queue_.pushFirst(std::move(entry)).size();
    } else {
        replaced = queue_.push(std::move(entry)).size();
    }
    lock.unlock();
    changed_.notify_all();
    return replaced;
}

void LinePacer::pause(std::int64_t milliseconds) {
    Queue::Entry entry;
    entry.kind = Queue::Kind::Pause;
    entry.pause = std::chrono::milliseconds(milliseconds);
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (lost_) return;
        ++changes_;
        queue_.push(std::move(entry));
    }
    changed_.notify_all();
}

std::size_t LinePacer::endAll() {
    std::vector<Queue::Entry> dropped;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++changes_;
        // Queued::None leaves the waiting frames out of the answer, since they are being dropped.
        // If camera 3's motion and stop both still wait and nothing moving went out before, the
        // motion goes and its stop is not needed either.
        dropped = queue_.endAll([&](std::size_t camera) { return !movingAhead(camera, Queued::None); });
    }
    changed_.notify_all();
    std::size_t replaced = 0;
    for (const Queue::Entry& entry : dropped) {
        if (entry.kind == Queue::Kind::Other) {
            listener_.frameNotTaken(entry.payload, "the session ended first");
        } else {
            ++replaced;
        }
    }
    return replaced;
}

bool LinePacer::writableWhileHeld() const { return handed_ || queue_.stopIsNext(); }

void LinePacer::suspend() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        held_ = true;
        // Without this a stop pushed now would have to sit out the rest of the running pause.
        queue_.endPause();
        ++changes_;
    }
    changed_.notify_all();
}

void LinePacer::resume() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        held_ = false;
        ++changes_;
    }
    changed_.notify_all();
}

// A lost line ends the wait early but gives false, the same as running out of time.
bool LinePacer::waitStops(std::int64_t limitMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(limitMs), [&] {
        return lost_ || (writing_ == nullptr && !writableWhileHeld());
    }) && !lost_;
}

// Replays frames in line order, the last one with an effect on the drives deciding. Say camera 1
// was left moving and a stop, a preset frame and a motion for it wait while held: None gives true,
// Writable stops after the stop and gives false, All gives true. An address out of range, or a
// negative one cast to a huge value, matches nothing and gives false.
bool LinePacer::movingAhead(std::size_t camera, Queued queued) const {
    bool moving = camera < wroteMoving_.size() && wroteMoving_[camera];
    const auto after = [&](const Queue::Entry& entry) {
        if (entry.kind == Queue::Kind::Pause || entry.camera != camera) return;
        if (const std::optional<bool> then = movingAfter(entry)) moving = *then;
    };
    if (writing_ != nullptr) after(*writing_);
    if (handed_) after(*handed_);
    for (const Queue::Entry& entry : queue_.waiting()) {
        if (queued == Queued::None ||
            (queued == Queued::Writable && held_ && entry.kind != Queue::Kind::Stop))
            break;
        after(entry);
    }
    return moving;
}

bool LinePacer::mayMove(int address) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return movingAhead(static_cast<std::size_t>(address), Queued::Writable);
}

bool LinePacer::mayMoveAtLast(int address) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return movingAhead(static_cast<std::size_t>(address), Queued::All);
}

bool LinePacer::waitForRoom(const std::atomic<bool>& stop) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (queue_.full() && !lost_ && !stop) {
        // Setting stop does not notify changed_, so the wait is cut into slices and the flag
        // looked at after each.
        changed_.wait_for(lock, std::chrono::milliseconds(tools::kStopSliceMs));
    }
    return !lost_ && !stop;
}

bool LinePacer::waitIdle(const std::atomic<bool>& stop, std::int64_t limitMs) {
    const auto until = Clock::now() + std::chrono::milliseconds(limitMs < 0 ? 0 : limitMs);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // Checked before stop and the time limit, so an idle line gives true even when stop is
        // already set or the limit is 0.
        if (lost_ || (queue_.idle() && writing_ == nullptr && !handed_)) return !lost_;
        if (stop) return false;
        auto slice = std::chrono::milliseconds(tools::kStopSliceMs);
        if (limitMs >= 0) {
            // Rounded up, so that 0.4 ms left waits 1 ms more instead of counting as 0 and giving
            // up early.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
            if (left.count() <= 0) return false;
            slice = std::min(slice, left);
        }
        changed_.wait_for(lock, slice);
    }
}

bool LinePacer::lost() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return lost_;
}

bool LinePacer::waitLost(std::int64_t limitMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(limitMs), [&] { return lost_; });
}

// lost_ must be set before this call: the lock is released while the listener is told, and a push
// in that gap must be refused, not queued.
void LinePacer::dropAll(std::unique_lock<std::mutex>& lock, const std::string& why) {
    std::vector<PacedFrame> dropped;
    if (handed_) dropped.push_back(std::move(handed_->payload));
    handed_.reset();
    for (Queue::Entry& entry : queue_.endAll()) dropped.push_back(std::move(entry.payload));
    // endAll() keeps one stop per camera, so those are drained here. It has already removed the
    // pauses, at which take() would give no frame and end the loop early.
    for (;;) {
        Queue::Next next = queue_.take(Clock::now());
        if (!next.frame) break;
        dropped.push_back(std::move(next.frame->payload));
    }
    lock.unlock();
    for (const PacedFrame& frame : dropped) listener_.frameNotTaken(frame, why);
    lock.lock();
}

void LinePacer::run() {
    std::uint8_t ignored[64];
    std::unique_lock<std::mutex> lock(mutex_);
    auto tookAt = Clock::now();
    while (!quit_) {
        if (lost_) {
            // The thread stays after a loss, writing nothing, until the destructor sets quit_.
            changed_.wait(lock, [&] { return quit_; });
            break;
        }
        Queue::Next next;
        if (held_ && !writableWhileHeld()) {
            // Wakes waitStops(), whose condition has just become true.
            changed_.notify_all();
            changed_.wait_for(lock, std::chrono::milliseconds(kWatchEveryMs));
            continue;
        }
        if (handed_) {
            next.frame = std::move(handed_);
            // Moving out of an optional leaves it engaged, so without the reset the emptied frame
            // would be taken again on the next turn.
            handed_.reset();
        } else {
            next = queue_.take(std::max(tookAt, Clock::now()));
        }
        if (next.frame) {
            // Points into this turn's local next, so it must be cleared under the lock before next
            // goes away. Until then a push goes to the queue, and movingAhead() counts this frame
            // as gone out.
            writing_ = &*next.frame;
            lock.unlock();
            const PacedFrame& frame = next.frame->payload;
            const line::Line::Taken result = line_.write(frame.bytes.data(), frame.bytes.size());
            tookAt = Clock::now();
            const bool failed = line::failedOn(result);
            if (line::wentOut(result)) {
                // Only where the line cannot say more: "handed to the device server".
                listener_.frameTaken(frame,
                                     result == line::Line::Taken::ByLine ? "" : line_.takenWords(result));
            } else if (!failed) {
                listener_.frameNotTaken(frame, "a stop request came first");
            } else {
                if (result == line::Line::Taken::Lost) {
                    listener_.frameNotKnown(frame, line_.takenWords(result));
                } else {
                    listener_.frameNotTaken(frame, "the line failed");
                }
                // Told after the frame's own fate and before lost_ is set. A frame pushed in
                // between is queued, then reported by dropAll().
                listener_.lineLost(line_.error());
            }
            lock.lock();
            writing_ = nullptr;
            if (const std::optional<bool> then = movingAfter(*next.frame)) {
                bool& moving = wroteMoving_[next.frame->camera];
                // A frame cut before any of it went leaves the camera as it
                // was; one the line failed on may have started it, not stopped it.
                if (line::wentOut(result)) {
                    moving = *then;
                } else if (failed) {
                    // The cautious reading: a failed stop leaves a moving camera marked moving
                    // (true or false gives true), and a failed motion marks a stopped one as
                    // moving.
                    moving = moving || *then;
                }
            }
            if (failed) {
                lost_ = true;
                dropAll(lock, "the line is lost");
            }
            changed_.notify_all();
            continue;
        }
        // Nothing to write before next.until (or at all): wait for a push,
        // and look at the line for a hang-up now and then.
        changed_.notify_all();
        // Read under the lock, so any push, pause, suspension or ending after this point differs
        // from it and ends the wait, and take() is asked again. With a pause ending in 7 ms the
        // wait lasts 7 ms, with one ending in 5 s only 20 ms.
        const std::uint64_t seen = changes_;
        auto wake = Clock::now() + std::chrono::milliseconds(kWatchEveryMs);
        if (next.until) wake = std::min(wake, *next.until);
        changed_.wait_until(lock, wake, [&] { return quit_ || handed_ || changes_ != seen; });
        lock.unlock();
        // Whatever arrives is thrown away; only the status matters. The lock is released, so
        // pushes are not held up, and a frame pushed meanwhile is picked up on the next turn.
        const line::Line::ReadResult read = line_.read(ignored, sizeof ignored, 0);
        std::string why;
        if (read.status == line::Line::ReadStatus::Closed) {
            // A non-empty why is what marks the line as lost below, so a hang-up without an error
            // text gets words of its own.
            why = line_.error().empty() ? line::lostLine(line_.name(), "it hung up") : line_.error();
        } else if (read.status == line::Line::ReadStatus::Failed) {
            why = line_.error();
        }
        if (!why.empty()) listener_.lineLost(why);
        lock.lock();
        if (!why.empty()) {
            lost_ = true;
            dropAll(lock, "the line is lost");
            changed_.notify_all();
        }
    }
}

}  // namespace zelvo::host
