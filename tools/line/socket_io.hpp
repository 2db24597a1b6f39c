// TCP sockets the same way on POSIX and Winsock: non-blocking, every wait
// bounded, a lost peer an error and never a signal.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "line.hpp"

namespace zelvo::line::net {

#if defined(_WIN32)
using SocketHandle = std::uintptr_t;  // SOCKET
#else
using SocketHandle = int;
#endif

class Socket {
public:
    Socket() = default;
    explicit Socket(SocketHandle handle) : handle_(handle) {}
    ~Socket() { close(); }
    Socket(Socket&& other) noexcept : handle_(other.release()) {}
    Socket& operator=(Socket&& other) noexcept {
        if (this != &other) {
            close();
            handle_ = other.release();
        }
        return *this;
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool valid() const { return handle_ != kNone; }
    SocketHandle handle() const { return handle_; }
    void close();

private:
    static constexpr SocketHandle kNone = static_cast<SocketHandle>(~static_cast<SocketHandle>(0));
    SocketHandle release() {
        const SocketHandle handle = handle_;
        handle_ = kNone;
        return handle;
    }
    SocketHandle handle_ = kNone;
};

struct HostPort {
    std::string host;
    std::string port;
};

// "HOST:PORT" or "[IPV6]:PORT" with a port of 0 to 65535; none otherwise.
std::optional<HostPort> splitHostPort(const std::string& text);

// Connects by until; an invalid socket and error set when refused,
// unreachable or unanswered.
Socket connectTo(const HostPort& address, std::chrono::steady_clock::time_point until, std::string& error);

// Binds and listens (port 0: any free port).
Socket listenOn(const HostPort& address, std::string& error);

// The address a socket is bound to, "127.0.0.1:40123" or "[::1]:40123".
std::string localAddress(const Socket& socket);
// The address of a connected socket's peer, in the same form.
std::string peerAddress(const Socket& socket);

enum class Wait { Ready, Timeout, Failed };

// Waits for bytes (or a connection, on a listening socket) up to timeoutMs.
Wait waitReadable(const Socket& socket, int timeoutMs);

// Takes a waiting connection, non-blocking like the listener.
Socket acceptConnection(const Socket& listener, std::string& error);

// A connected socket as the carrier of a line: hands over whole frames at
// the pace of the serial line behind it, receives with a timeout, and keeps
// the first failure. Every wait ends on a stop request (see Deadline).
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

    // The line's time for one byte: a start bit, the data bits, a parity
    // bit if any, the stop bits, at the line's speed (rounded up).
    static std::chrono::microseconds byteTime(const LineSettings& settings);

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
    // frame from taking it. Stopped: a stop request came before any of it
    // was handed over (mustGo frames, the stops, wait on through it).
    // Failed: the peer closed (error() gives what it said), reset, or took
    // nothing for kStallLimitMs ("line blocked").
    Line::Taken sendFrame(const std::uint8_t* bytes, std::size_t count, std::size_t lineBytes, bool mustGo);

    // Sends every byte (Telnet commands, a peer's answers): sendFrame
    // without the line's pace.
    bool send(const std::uint8_t* bytes, std::size_t count) {
        return sendFrame(bytes, count, 0, false) == Line::Taken::ByLine;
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

private:
    using Clock = std::chrono::steady_clock;
    enum class Incoming { Open, Closed, Failed };

    void lost(const std::string& why);
    // Waits up to waitMs for bytes and keeps them for receive().
    Incoming takeIncoming(int waitMs);
    // What the peer said before it closed, when it was text.
    long long receiveSome(std::uint8_t* buffer, std::size_t size);
    void keep(const std::uint8_t* bytes, std::size_t count);
    void hearLastWords();
    std::string peerWords() const;

    Socket socket_;
    std::string name_;
    std::string error_;
    bool closed_ = false;
    bool finishing_ = false;
    std::chrono::microseconds perByte_{0};  // the line's time per byte; 0: no line
    Clock::time_point lineFreeAt_{};        // when the bytes sent will have left it
    std::vector<std::uint8_t> incoming_;    // taken while waiting to send
    std::string heard_;                     // the last bytes received, for peerWords()
};

}  // namespace zelvo::line::net
