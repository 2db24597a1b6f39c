// Reaching a peer over TCP the same way on POSIX and Winsock: addresses,
// connecting, listening and taking connections, non-blocking, every wait
// bounded, a lost peer an error and never a signal.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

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

}  // namespace zelvo::line::net
