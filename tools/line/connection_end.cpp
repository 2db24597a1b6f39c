// The end of a connection: the session's last wait, the first failure kept
// in one wording, and what the peer said before it left.
#include "connection.hpp"
#include "deadline.hpp"
#include "socket_system.hpp"

namespace zelvo::line::net {

void Connection::lost(const std::string& why) {
    if (error_.empty()) {
        error_ = lostLine(name_, why);
    }
}

void Connection::hearLastWords() {
    std::uint8_t buffer[512];
    for (int round = 0; round < 4; ++round) {
        const long long got = receiveSome(socket_.handle(), buffer, sizeof buffer);
        if (got <= 0) return;
        keep(buffer, static_cast<std::size_t>(got));
    }
}

void Connection::peerClosed() {
    closed_ = true;
    hearLastWords();
    lost(peerLeft(lastWords_.words()));
}

void Connection::socketError(int code) {
    // A reset, a broken pipe and a close are the same event for the line:
    // the peer left, whichever call saw it first.
    if (peerGone(code)) {
        peerClosed();
        return;
    }
    hearLastWords();
    lost(socketFailed(errorText(code), lastWords_.words()));
}

bool Connection::finish() {
    if (!socket_.valid()) {
        return !failed();
    }
    if (!failed() && perByte_.count() > 0) {
        finishing_ = true;
        Deadline onLine(lineFreeAt_ + std::chrono::milliseconds(kServerMarginMs), false);
        while (!onLine.over() && takeIncoming(onLine.sliceMs()) == Incoming::Open) {
        }
        // What the system has not yet handed to the peer.
        int unsent = unsentBytes(socket_.handle());
        Deadline handed(kFinishLimitMs, false);
        while (!closed_ && !failed() && unsent > 0 && !handed.over()) {
            takeIncoming(handed.sliceMs());
            unsent = unsentBytes(socket_.handle());
        }
        // A wait a stop request shortened leaves it as unknown as one that
        // ran out.
        const std::string inTime = "within " + std::to_string(kFinishLimitMs) + " ms";
        const std::string cut = "before the stop request ended the wait";
        if (unsent > 0 && !closed_ && !failed()) {
            lost("the device server did not take the last " + std::to_string(unsent) + " bytes " +
                 (handed.ranOut() ? inTime : cut));
        }
        // It left before the end: what it had not put on its line is lost.
        if (closed_) peerClosed();
        if (!failed()) {
            shutdownSending(socket_.handle());
            Deadline answered(kFinishLimitMs, false);
            while (!answered.over() && takeIncoming(answered.sliceMs()) == Incoming::Open) {
            }
            if (!closed_ && !failed()) {
                lost("the device server did not answer the end of the session " +
                     (answered.ranOut() ? inTime : cut) + ": the last frames may not have reached its line");
            }
        }
    }
    socket_.close();
    return !failed();
}

}  // namespace zelvo::line::net
