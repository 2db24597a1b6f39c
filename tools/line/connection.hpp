// A connected socket as the carrier of a line: hands over whole frames at
// the pace of the serial line behind it and waits until each is taken,
// receives with a timeout, and keeps the first failure in one wording.
// Every wait ends on a stop request (see Deadline). The pieces: the paced
// send (paced_send.cpp), receiving (connection.cpp), the end of the
// connection and the peer's last words (connection_end.cpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "last_words.hpp"
#include "line.hpp"
#include "socket_connect.hpp"

namespace zelvo::line {
class Deadline;
}

namespace zelvo::line::net {

class Connection {
public:
    Connection(Socket socket, std::string name) : socket_(std::move(socket)), name_(std::move(name)) {}
    // Ends the connection gracefully (see finish()).
    ~Connection() { finish(); }
    Connection(Connection&&) = default;
    Connection& operator=(Connection&&) = delete;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The peer is a device server putting what it receives on a serial line
    // with these settings: how long the bytes sent take to leave it follows
    // from them.
    void carriesLine(const LineSettings& settings);

    // The peer speaks Telnet: its commands are no part of its last words.
    void speaksTelnet() { lastWords_.speaksTelnet(); }

    // For a connection that carries a line: waits until the bytes sent have
    // had the time to leave the device server's serial port and the system
    // has handed them over, says nothing more will be sent, and waits for
    // the peer to close in turn (up to kFinishLimitMs each). A device server
    // that sees its client leave at once may drop what it has not yet put on
    // its line (ser2net does, now and then, for a frame sent just after
    // connecting), and that frame may be the stop that ends a session; a
    // server that does not answer the end has not taken the last frames.
    // Then closes the socket. False when the connection failed.
    bool finish();

    // Hands one frame (count bytes, lineBytes of them for the serial line)
    // to the socket whole, once the line behind the server is at most one
    // frame from taking it, then waits until it is taken: the system's
    // queue empty (the peer has every byte) and, on a connection that
    // carries a line, the frame's line time passed. NotSent: a stop request
    // came before any of it was handed over (mustGo frames, the stops, wait
    // on through it). Handed: where the system cannot tell what the peer
    // has, or when a stop request ended the wait after the frame was handed.
    // Failed: the peer closed or reset the connection (error() gives what it
    // said), or took nothing for kStallLimitMs ("line blocked").
    Line::Taken sendFrame(const std::uint8_t* bytes, std::size_t count, std::size_t lineBytes, bool mustGo);

    // Sends every byte (Telnet commands, a peer's answers): sendFrame
    // without the line's pace.
    bool send(const std::uint8_t* bytes, std::size_t count) {
        return wentOut(sendFrame(bytes, count, 0, false));
    }

    // Data, Timeout, Closed when the peer closed or reset the connection,
    // Failed otherwise.
    Line::ReadResult receive(std::uint8_t* buffer, std::size_t size, int timeoutMs);

    const std::string& error() const { return error_; }
    bool failed() const { return !error_.empty(); }

    static constexpr int kStallLimitMs = 3000;
    static constexpr int kFinishLimitMs = 1000;
    // What a device server takes beyond the line time to pass bytes on.
    static constexpr int kServerMarginMs = 100;
    // What is kept of the bytes a peer sends while nobody reads them: the
    // newest, so that a talking peer costs bounded memory.
    static constexpr std::size_t kKeptIncoming = 65536;

private:
    using Clock = std::chrono::steady_clock;
    enum class Incoming { Open, Closed, Failed };

    // The first failure is the one kept.
    void lost(const std::string& why);
    // The peer closed or reset the connection.
    void peerClosed();
    // The socket failed with the system's error code.
    void socketError(int code);
    // Waits up to waitMs for bytes and keeps them for receive().
    Incoming takeIncoming(int waitMs);
    void keep(const std::uint8_t* bytes, std::size_t count);
    // What the peer said before it reset the connection is still there to
    // read: taken before the failure is worded.
    void hearLastWords();
    // Waits until the frame handed over is taken.
    Line::Taken awaitTaken(Deadline& wait);
    void blocked(std::size_t unsentOfFrame);

    Socket socket_;
    std::string name_;
    std::string error_;
    bool closed_ = false;
    bool finishing_ = false;
    std::chrono::microseconds perByte_{0};  // the line's time per byte; 0: no line
    Clock::time_point lineFreeAt_{};        // when the bytes sent will have left it
    std::vector<std::uint8_t> incoming_;    // taken while waiting to send
    LastWords lastWords_;
};

}  // namespace zelvo::line::net
