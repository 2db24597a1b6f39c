// What waits for a slow line to the cameras, in front of whoever writes to
// it (the bench host's pacer, the panel's line worker). A pure unit: no
// threads, no clock of its own, no line; the caller gives the time.
//
// Entries are motion (a frame that sets a camera's drives: pan, tilt, zoom
// and the lens), stops (a motion frame that ends every drive), other
// frames (presets, AUX, address: kept in order, never replaced) and pauses
// (a 'wait' or the time of a 'for', counted on the camera line's clock).
// The payload is the caller's: the frame's bytes, or an order to carry out.
//
// Replacement, while entries wait:
//   - a motion replaces the camera's waiting motion in place when nothing
//     of that camera (an other frame, a stop) and no pause lies between;
//   - a stop replaces all of the camera's waiting motion after the last
//     pause and the camera's last other frame, and goes in just behind the
//     last pause, the last stop and the last frame of its own camera left
//     waiting: ahead of other cameras' frames, never across a pause or a
//     frame of its own camera (a script's 'move', 'wait', 'stop' keeps its
//     meaning however far ahead it was read);
//   - a stop with nothing of its camera and no pause since the camera's
//     waiting stop is that stop (it replaces it in place);
//   - endAll() (an ending signal, Ctrl-C) drops every waiting pause,
//     motion and other frame and ends a pause under way, so that nothing
//     but stops is left to move a camera; the caller then pushes the stops;
//   - a suspension ends only the pause under way (endPause()) and puts its
//     stops ahead of all that waits (pushFirst()): what waits behind them
//     is the script's, and goes on in order, with its pauses, afterwards.
// So a backlog of motion is one entry per camera and pause: a stop written
// after any number of moves waits for at most the frame on the line.
//
// capacity bounds what the caller reads ahead: while full(), it reads no
// more commands (a stop is pushed anyway, and replaces rather than grows).
//
// Not thread-safe: the caller holds its own lock around every call.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <vector>

namespace zelvo::host {

template <typename Payload>
class LineQueue {
public:
    using Clock = std::chrono::steady_clock;

    enum class Kind { Motion, Stop, Other, Pause };

    struct Entry {
        Kind kind = Kind::Other;
        std::size_t camera = 0;  // the caller's numbering; unused for a pause
        std::chrono::milliseconds pause{0};
        Payload payload{};
    };

    explicit LineQueue(std::size_t capacity) : capacity_(capacity) {}

    bool full() const { return waiting_.size() >= capacity_; }
    // Nothing waits and no pause is under way.
    bool idle() const { return waiting_.empty() && !pausedUntil_; }
    std::size_t size() const { return waiting_.size(); }
    // A stop is next, with no pause under way: for a caller that lets only
    // stops out (a suspension).
    bool stopIsNext() const {
        return !pausedUntil_ && !waiting_.empty() && waiting_.front().kind == Kind::Stop;
    }

    // Adds an entry; returns the payloads of the waiting entries it
    // replaced, oldest first (never sent: the caller counts them).
    std::vector<Payload> push(Entry entry) {
        std::vector<Payload> replaced;
        if (entry.kind == Kind::Pause) {
            waiting_.push_back(std::move(entry));
        } else if (entry.kind == Kind::Motion) {
            const std::optional<std::size_t> last = lastConcerning(entry.camera);
            if (last && waiting_[*last].kind == Kind::Motion) {
                replaced.push_back(std::move(waiting_[*last].payload));
                waiting_[*last] = std::move(entry);
            } else {
                waiting_.push_back(std::move(entry));
            }
        } else if (entry.kind == Kind::Stop) {
            pushStop(std::move(entry), replaced);
        } else {
            waiting_.push_back(std::move(entry));
        }
        return replaced;
    }

    // An ending signal: every waiting pause, motion and other frame is
    // dropped and a pause under way ends; only the stops stay, one per
    // camera (nothing is left between its stops: they are one), and none
    // for a camera stoppedBefore(camera) says the line leaves stopped
    // without it. Returns what it dropped, oldest first, but the pauses.
    std::vector<Entry> endAll() {
        return endAll([](std::size_t) { return false; });
    }
    template <typename StoppedBefore>
    std::vector<Entry> endAll(StoppedBefore stoppedBefore) {
        std::vector<Entry> dropped;
        std::deque<Entry> kept;
        for (Entry& entry : waiting_) {
            const auto same = [&](const Entry& stop) { return stop.camera == entry.camera; };
            if (entry.kind == Kind::Stop && std::none_of(kept.begin(), kept.end(), same) &&
                !stoppedBefore(entry.camera)) {
                kept.push_back(std::move(entry));
            } else if (entry.kind != Kind::Pause) {
                dropped.push_back(std::move(entry));
            }
        }
        waiting_.swap(kept);
        pausedUntil_.reset();
        return dropped;
    }
    // A suspension: the pause under way is over; what waits stays.
    void endPause() { pausedUntil_.reset(); }
    // A suspension's stop: ahead of everything waiting but the stops at the
    // front, one of its own camera among them replaced in place. Returns
    // what it replaced.
    std::vector<Payload> pushFirst(Entry stop) {
        std::vector<Payload> replaced;
        std::size_t at = 0;
        for (; at < waiting_.size() && waiting_[at].kind == Kind::Stop; ++at) {
            if (waiting_[at].camera == stop.camera) {
                replaced.push_back(std::move(waiting_[at].payload));
                waiting_[at] = std::move(stop);
                return replaced;
            }
        }
        waiting_.insert(waiting_.begin() + static_cast<std::ptrdiff_t>(at), std::move(stop));
        return replaced;
    }
    // What waits, in the order the line is to take it (for a caller's
    // questions about it; a pause under way is no longer in it).
    const std::deque<Entry>& waiting() const { return waiting_; }

    // What the line is to do next, at now (the time the line took the last
    // frame, or later). A pause at the front begins at the first take that
    // meets it and is then counted from that time.
    struct Next {
        std::optional<Entry> frame;              // a frame to write now
        std::optional<Clock::time_point> until;  // else: nothing before then
    };
    Next take(Clock::time_point now) {
        for (;;) {
            if (pausedUntil_) {
                if (now < *pausedUntil_) return {std::nullopt, pausedUntil_};
                pausedUntil_.reset();
            }
            if (waiting_.empty()) return {};
            Entry front = std::move(waiting_.front());
            waiting_.pop_front();
            if (front.kind != Kind::Pause) return {std::move(front), std::nullopt};
            pausedUntil_ = now + front.pause;
        }
    }

private:
    // The last waiting entry that holds back a motion of camera: one of its
    // frames, or a pause.
    std::optional<std::size_t> lastConcerning(std::size_t camera) const {
        for (std::size_t i = waiting_.size(); i-- > 0;) {
            const Entry& entry = waiting_[i];
            if (entry.kind == Kind::Pause || entry.camera == camera) return i;
        }
        return std::nullopt;
    }

    void pushStop(Entry entry, std::vector<Payload>& replaced) {
        std::size_t lastOther = 0;  // one past the last pause or other frame of the camera
        for (std::size_t i = waiting_.size(); i-- > 0;) {
            const Entry& each = waiting_[i];
            if (each.kind == Kind::Pause || (each.kind == Kind::Other && each.camera == entry.camera)) {
                lastOther = i + 1;
                break;
            }
        }
        std::deque<Entry> kept;
        for (std::size_t i = 0; i < waiting_.size(); ++i) {
            Entry& each = waiting_[i];
            if (i >= lastOther && each.kind == Kind::Motion && each.camera == entry.camera) {
                replaced.push_back(std::move(each.payload));
            } else {
                kept.push_back(std::move(each));
            }
        }
        waiting_.swap(kept);
        if (const std::optional<std::size_t> last = lastConcerning(entry.camera);
            last && waiting_[*last].kind == Kind::Stop) {
            replaced.push_back(std::move(waiting_[*last].payload));
            waiting_[*last] = std::move(entry);
            return;
        }
        std::size_t at = 0;
        for (std::size_t i = waiting_.size(); i-- > 0;) {
            const Entry& each = waiting_[i];
            if (each.kind == Kind::Pause || each.kind == Kind::Stop || each.camera == entry.camera) {
                at = i + 1;
                break;
            }
        }
        waiting_.insert(waiting_.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
    }

    std::size_t capacity_;
    std::deque<Entry> waiting_;
    std::optional<Clock::time_point> pausedUntil_;
};

}  // namespace zelvo::host
