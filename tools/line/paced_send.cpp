// The paced send: a frame goes to the device server once the frames before
// it will have left its serial line within one frame time, whole, and the
// write returns once the frame is taken, so that at most the frame being
// taken is ahead of a stop.
#include <algorithm>

#include "connection.hpp"
#include "deadline.hpp"
#include "socket_system.hpp"

namespace zelvo::line::net {

void Connection::carriesLine(const LineSettings& settings) {
    perByte_ = byteTime(settings);
    // The system keeps little: the pace decides what is sent when.
    setSendBuffer(socket_.handle(), 4096);
}

void Connection::blocked(std::size_t unsentOfFrame) {
    if (failed()) return;
    // Not worded as a lost line: the connection is there, it takes nothing.
    error_ = "line blocked: " + name_ + " took nothing for " + std::to_string(kStallLimitMs) + " ms";
    if (unsentOfFrame > 0) {
        error_ += "; the last " + std::to_string(unsentOfFrame) + " bytes of a frame were not sent";
    }
}

Line::Taken Connection::sendFrame(const std::uint8_t* bytes, std::size_t count, std::size_t lineBytes,
                                  bool mustGo) {
    if (failed() || closed_) {
        return Line::Taken::Failed;
    }
    Deadline wait(kStallLimitMs, !mustGo);
    const auto frameTime = perByte_ * static_cast<long long>(lineBytes);
    for (;;) {
        if (takeIncoming(0) != Incoming::Open) return Line::Taken::Failed;
        const auto ahead =
            std::chrono::ceil<std::chrono::milliseconds>(lineFreeAt_ - frameTime - Clock::now());
        if (perByte_.count() == 0 || ahead.count() <= 0) break;
        if (wait.stopped()) return Line::Taken::NotSent;
        if (wait.over()) break;  // after a stop request the stops go at once
        if (takeIncoming(std::min(static_cast<int>(ahead.count()), wait.sliceMs())) != Incoming::Open) {
            return Line::Taken::Failed;
        }
    }
    std::size_t done = 0;
    while (done < count) {
        // Only when the system has room for it, so that no part of a frame
        // waits in the socket for a peer that stopped reading.
        const int ready = waitFor(socket_.handle(), true, 0);
        if (ready < 0 && !interrupted(lastError())) {
            socketError(lastError());
            return Line::Taken::Failed;
        }
        if (ready <= 0) {
            if (done == 0 && wait.stopped()) return Line::Taken::NotSent;
            if (wait.over()) {
                blocked(count - done);
                return Line::Taken::Failed;
            }
            waitFor(socket_.handle(), true, wait.sliceMs());
            continue;
        }
        const long long sent = sendSome(socket_.handle(), bytes + done, count - done);
        if (sent >= 0) {
            done += static_cast<std::size_t>(sent);
            wait.holdOnStop();
            continue;
        }
        const int why = lastError();
        if (interrupted(why) || wouldBlock(why)) {
            continue;
        }
        socketError(why);
        return Line::Taken::Failed;
    }
    if (perByte_.count() > 0) {
        lineFreeAt_ = std::max(lineFreeAt_, Clock::now()) + frameTime;
    }
    return awaitTaken(wait);
}

// The frame is in the system's send queue or beyond: a failure from here on
// leaves it not known to have reached the camera line.
Line::Taken Connection::awaitTaken(Deadline& wait) {
    for (;;) {
        if (takeIncoming(0) != Incoming::Open) return Line::Taken::Lost;
        const int unsent = unsentBytes(socket_.handle());
        const auto onLineIn = perByte_.count() > 0
                                  ? std::chrono::ceil<std::chrono::milliseconds>(lineFreeAt_ - Clock::now())
                                  : std::chrono::milliseconds(0);
        if (unsent <= 0 && onLineIn.count() <= 0) {
            return unsent == 0 ? Line::Taken::ByLine : Line::Taken::Handed;
        }
        if (wait.over()) {
            if (unsent > 0 && wait.ranOut()) {
                blocked(0);
                return Line::Taken::Lost;
            }
            return Line::Taken::Handed;
        }
        // The peer's acknowledgement comes within a round trip: look often.
        const int pause = onLineIn.count() > 0 ? static_cast<int>(onLineIn.count()) : 1;
        if (takeIncoming(std::min(pause, wait.sliceMs())) != Incoming::Open) return Line::Taken::Lost;
    }
}

}  // namespace zelvo::line::net
