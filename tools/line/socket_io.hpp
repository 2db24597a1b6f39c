// TCP sockets the same way on POSIX and Winsock: non-blocking, every wait
// bounded, a lost peer an error and never a signal.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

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

// Connects within timeoutMs; an invalid socket and error set when refused,
// unreachable or unanswered.
Socket connectTo(const HostPort& address, int timeoutMs, std::string& error);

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

// A connected socket as the carrier of a line: sends whole, receives with a
// timeout, and keeps the first failure.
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

    // For a connection that carries a line: waits until the bytes sent have
    // had the time to leave the device server's serial port, says nothing
    // more will be sent, and lets the peer close first (up to
    // kFinishLimitMs). A device server that sees its client leave at once
    // may drop what it has not yet put on its line (ser2net does, now and
    // then, for a frame sent just after connecting), and that frame may be
    // the stop that ends a session. Then closes the socket.
    void finish();

    // Sends every byte; waits at most kStallLimitMs each time the peer takes
    // none. False when the connection is lost or blocked (error() says which).
    bool send(const std::uint8_t* bytes, std::size_t count);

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
    void lost(const std::string& why);
    // Reads and drops what arrives until the time is up or the peer closes.
    void discardUntil(Clock::time_point until);

    Socket socket_;
    std::string name_;
    std::string error_;
    bool closed_ = false;
    std::chrono::microseconds perByte_{0};  // the line's time per byte; 0: no line
    Clock::time_point lineFreeAt_{};        // when the bytes sent will have left it
};

}  // namespace zelvo::line::net
