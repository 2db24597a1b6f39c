/*
 * Moves bytes from the socket into incoming_ and from there to the caller of receive(). The socket
 * is read only while incoming_ is empty, so bytes kept during other waits go out first. Each chunk
 * also feeds lastWords_, from which a failure is worded.
 */
#include "connection.hpp"

#include <algorithm>

#include "deadline.hpp"
#include "socket_system.hpp"

namespace zelvo::line::net {

void Connection::keep(const std::uint8_t* bytes, std::size_t count) {
    // A peer that talks while nobody reads loses its oldest bytes.
    if (count >= kKeptIncoming) {
        incoming_.assign(bytes + count - kKeptIncoming, bytes + count);
    } else {
        if (incoming_.size() + count > kKeptIncoming) {
            // With 65000 bytes held and 1000 arriving, the oldest 464 go; count is below the limit
            // here, so the erase never passes the end.
            incoming_.erase(
                incoming_.begin(),
                incoming_.begin() + static_cast<std::ptrdiff_t>(incoming_.size() + count - kKeptIncoming));
        }
        incoming_.insert(incoming_.end(), bytes, bytes + count);
    }
    lastWords_.hear(bytes, count);
}

Connection::Incoming Connection::takeIncoming(int waitMs) {
    if (failed()) {
        return closed_ ? Incoming::Closed : Incoming::Failed;
    }
    const int ready = waitFor(socket_.handle(), false, waitMs);
    if (ready == 0 || (ready < 0 && interrupted(lastError()))) {
        return Incoming::Open;
    }
    std::uint8_t buffer[512];
    const long long got = ready < 0 ? -1 : receiveSome(socket_.handle(), buffer, sizeof buffer);
    if (got > 0) {
        keep(buffer, static_cast<std::size_t>(got));
        return Incoming::Open;
    }
    if (got < 0) {
        const int why = lastError();
        // A failed wait skips the read, so its own error code arrives here and must not pass as
        // "no data yet".
        if (ready > 0 && (wouldBlock(why) || interrupted(why))) {
            return Incoming::Open;
        }
        socketError(why);
        return closed_ ? Incoming::Closed : Incoming::Failed;
    }
    closed_ = true;
    // At the end of a session the peer's close is the answer it owes.
    if (!finishing_) peerClosed();
    return Incoming::Closed;
}

Line::ReadResult Connection::receive(std::uint8_t* buffer, std::size_t size, int timeoutMs) {
    Deadline deadline(timeoutMs);
    while (incoming_.empty()) {
        const Incoming state = takeIncoming(deadline.sliceMs());
        // Wording a failure may have filled incoming_; those bytes go out first, and a later call
        // reports the failure.
        if (state != Incoming::Open && incoming_.empty()) {
            return {state == Incoming::Closed ? Line::ReadStatus::Closed : Line::ReadStatus::Failed, 0};
        }
        // Checked after the look at the socket, so a zero timeout still looks once.
        if (incoming_.empty() && deadline.over()) {
            return {};
        }
    }
    const std::size_t count = std::min(size, incoming_.size());
    std::copy_n(incoming_.begin(), count, buffer);
    incoming_.erase(incoming_.begin(), incoming_.begin() + static_cast<std::ptrdiff_t>(count));
    return {Line::ReadStatus::Data, count};
}

}  // namespace zelvo::line::net
