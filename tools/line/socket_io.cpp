#include "socket_io.hpp"

#include <algorithm>
#include <chrono>

#include "system_error.hpp"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace zelvo::line::net {

namespace {

#if defined(_WIN32)

// Winsock is started once for the process and left to its end.
bool startSockets() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

int lastError() { return WSAGetLastError(); }
bool wouldBlock(int error) { return error == WSAEWOULDBLOCK; }
bool connectPending(int error) { return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS; }
bool interrupted(int error) { return error == WSAEINTR; }
bool peerGone(int error) {
    return error == WSAECONNRESET || error == WSAECONNABORTED || error == WSAESHUTDOWN ||
           error == WSAENETRESET;
}
constexpr int kSendFlags = 0;

bool makeNonBlocking(SocketHandle handle) {
    u_long on = 1;
    return ioctlsocket(handle, static_cast<long>(FIONBIO), &on) == 0;
}

// select() on one socket: reliable for a failed connect on every Windows.
int waitFor(SocketHandle handle, bool forWriting, int timeoutMs) {
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(handle, &ready);
    FD_SET(handle, &failed);
    timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    return select(0, forWriting ? nullptr : &ready, forWriting ? &ready : nullptr, &failed,
                  timeoutMs < 0 ? nullptr : &limit);
}

#else

bool startSockets() { return true; }
int lastError() { return errno; }
bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }
bool connectPending(int error) { return error == EINPROGRESS; }
bool interrupted(int error) { return error == EINTR; }
bool peerGone(int error) { return error == EPIPE || error == ECONNRESET || error == ECONNABORTED; }
#if defined(MSG_NOSIGNAL)
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;  // SO_NOSIGPIPE is set on the socket instead
#endif

bool makeNonBlocking(SocketHandle handle) {
    const int flags = ::fcntl(handle, F_GETFL);
    return flags >= 0 && ::fcntl(handle, F_SETFL, flags | O_NONBLOCK) == 0;
}

int waitFor(SocketHandle handle, bool forWriting, int timeoutMs) {
    pollfd watch{handle, static_cast<short>(forWriting ? POLLOUT : POLLIN), 0};
    return ::poll(&watch, 1, timeoutMs);
}

#endif

std::string errorText(int error) { return systemErrorText(static_cast<unsigned long>(error)); }

// Sets up a new socket as every socket here is used.
bool prepare(SocketHandle handle) {
#if defined(SO_NOSIGPIPE)
    int on = 1;
    ::setsockopt(handle, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
    return makeNonBlocking(handle);
}

void noDelay(SocketHandle handle) {
    // Each frame leaves at once rather than waiting to be joined by the next.
    int on = 1;
    ::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

struct AddressList {
    addrinfo* first = nullptr;
    ~AddressList() {
        if (first != nullptr) {
            ::freeaddrinfo(first);
        }
    }
};

bool resolve(const HostPort& address, bool passive, AddressList& list, std::string& error) {
    if (!startSockets()) {
        error = "cannot start the network sockets";
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
    const int status = ::getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &list.first);
    if (status != 0 || list.first == nullptr) {
#if defined(_WIN32)
        error = "cannot find host " + address.host + ": " + errorText(status);
#else
        error = "cannot find host " + address.host + ": " + ::gai_strerror(status);
#endif
        return false;
    }
    return true;
}

std::string joined(const HostPort& address) {
    const bool v6 = address.host.find(':') != std::string::npos;
    return (v6 ? "[" + address.host + "]" : address.host) + ":" + address.port;
}

int socketError(SocketHandle handle) {
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(handle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) {
        return lastError();
    }
    return error;
}

}  // namespace

void Socket::close() {
    if (valid()) {
#if defined(_WIN32)
        ::closesocket(handle_);
#else
        ::close(handle_);
#endif
        handle_ = kNone;
    }
}

std::optional<HostPort> splitHostPort(const std::string& text) {
    HostPort address;
    std::size_t colon = 0;
    if (!text.empty() && text[0] == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            return std::nullopt;
        }
        address.host = text.substr(1, close - 1);
        colon = close + 1;
    } else {
        colon = text.rfind(':');
        if (colon == std::string::npos || text.find(':') != colon) {
            return std::nullopt;
        }
        address.host = text.substr(0, colon);
    }
    address.port = text.substr(colon + 1);
    if (address.host.empty() || address.port.empty() || address.port.size() > 5) {
        return std::nullopt;
    }
    long number = 0;
    for (const char digit : address.port) {
        if (digit < '0' || digit > '9') {
            return std::nullopt;
        }
        number = number * 10 + (digit - '0');
    }
    if (number > 65535) {
        return std::nullopt;
    }
    return address;
}

Socket connectTo(const HostPort& address, int timeoutMs, std::string& error) {
    AddressList list;
    if (!resolve(address, false, list, error)) {
        return {};
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string why;
    for (const addrinfo* candidate = list.first; candidate != nullptr; candidate = candidate->ai_next) {
        Socket socket(::socket(candidate->ai_family, candidate->ai_socktype, candidate->ai_protocol));
        if (!socket.valid() || !prepare(socket.handle())) {
            why = errorText(lastError());
            continue;
        }
        if (::connect(socket.handle(), candidate->ai_addr, static_cast<socklen_t>(candidate->ai_addrlen)) !=
            0) {
            const int started = lastError();
            if (!connectPending(started)) {
                why = errorText(started);
                continue;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            int ready = -1;
            do {
                ready = waitFor(socket.handle(), true, left.count() > 0 ? static_cast<int>(left.count()) : 0);
            } while (ready < 0 && interrupted(lastError()));
            if (ready == 0) {
                why = "no answer within " + std::to_string(timeoutMs / 1000) + " s";
                continue;
            }
            const int result = ready < 0 ? lastError() : socketError(socket.handle());
            if (result != 0) {
                why = errorText(result);
                continue;
            }
        }
        noDelay(socket.handle());
        return socket;
    }
    error = "cannot connect to " + joined(address) + ": " + why;
    return {};
}

Socket listenOn(const HostPort& address, std::string& error) {
    AddressList list;
    if (!resolve(address, true, list, error)) {
        return {};
    }
    std::string why;
    for (const addrinfo* candidate = list.first; candidate != nullptr; candidate = candidate->ai_next) {
        Socket socket(::socket(candidate->ai_family, candidate->ai_socktype, candidate->ai_protocol));
        if (!socket.valid() || !prepare(socket.handle())) {
            why = errorText(lastError());
            continue;
        }
        int on = 1;
#if defined(_WIN32)
        ::setsockopt(socket.handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                     sizeof on);
#else
        // A restarted simulator can take its port again at once.
        ::setsockopt(socket.handle(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
#endif
        if (::bind(socket.handle(), candidate->ai_addr, static_cast<socklen_t>(candidate->ai_addrlen)) != 0 ||
            ::listen(socket.handle(), 1) != 0) {
            why = errorText(lastError());
            continue;
        }
        return socket;
    }
    error = "cannot listen on " + joined(address) + ": " + why;
    return {};
}

namespace {

std::string addressText(const sockaddr_storage& bound, socklen_t length) {
    char host[NI_MAXHOST];
    char port[NI_MAXSERV];
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&bound), length, host, sizeof host, port, sizeof port,
                      NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        return "?";
    }
    return joined({host, port});
}

}  // namespace

std::string localAddress(const Socket& socket) {
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(socket.handle(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        return "?";
    }
    return addressText(bound, length);
}

std::string peerAddress(const Socket& socket) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(socket.handle(), reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
        return "?";
    }
    return addressText(peer, length);
}

Wait waitReadable(const Socket& socket, int timeoutMs) {
    const int ready = waitFor(socket.handle(), false, timeoutMs);
    if (ready > 0) {
        return Wait::Ready;
    }
    return ready == 0 || interrupted(lastError()) ? Wait::Timeout : Wait::Failed;
}

Socket acceptConnection(const Socket& listener, std::string& error) {
    Socket accepted(::accept(listener.handle(), nullptr, nullptr));
    if (!accepted.valid()) {
        const int why = lastError();
        if (!wouldBlock(why) && !interrupted(why)) {
            error = errorText(why);
        }
        return {};
    }
    if (!prepare(accepted.handle())) {
        error = errorText(lastError());
        return {};
    }
    noDelay(accepted.handle());
    return accepted;
}

void Connection::lost(const std::string& why) {
    if (error_.empty()) {
        error_ = "connection to " + name_ + " lost: " + why;
    }
}

bool Connection::send(const std::uint8_t* bytes, std::size_t count) {
    if (failed()) {
        return false;
    }
    std::size_t done = 0;
    while (done < count) {
        const auto sent = ::send(socket_.handle(), reinterpret_cast<const char*>(bytes + done),
#if defined(_WIN32)
                                 static_cast<int>(count - done),
#else
                                 count - done,
#endif
                                 kSendFlags);
        if (sent >= 0) {
            done += static_cast<std::size_t>(sent);
            continue;
        }
        const int why = lastError();
        if (interrupted(why)) {
            continue;
        }
        if (!wouldBlock(why)) {
            lost(errorText(why));
            closed_ = peerGone(why);
            return false;
        }
        int ready = -1;
        do {
            ready = waitFor(socket_.handle(), true, kStallLimitMs);
        } while (ready < 0 && interrupted(lastError()));
        if (ready == 0) {
            error_ = "line blocked: " + name_ + " took nothing for " + std::to_string(kStallLimitMs) + " ms";
            return false;
        }
        if (ready < 0) {
            lost(errorText(lastError()));
            return false;
        }
    }
    if (perByte_.count() > 0) {
        lineFreeAt_ = std::max(lineFreeAt_, Clock::now()) + perByte_ * static_cast<long long>(count);
    }
    return true;
}

void Connection::carriesLine(const LineSettings& settings) {
    // A start bit, the data bits, a parity bit if any, the stop bits.
    const int bits = 1 + settings.dataBits + (settings.parity == 'N' ? 0 : 1) + settings.stopBits;
    perByte_ = std::chrono::microseconds(1000000LL * bits / settings.baud + 1);
}

void Connection::discardUntil(Clock::time_point until) {
    std::uint8_t discard[256];
    while (!failed()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0 || receive(discard, sizeof discard, static_cast<int>(left.count())).status ==
                                     Line::ReadStatus::Timeout) {
            return;
        }
    }
}

void Connection::finish() {
    if (socket_.valid() && !failed() && perByte_.count() > 0) {
        discardUntil(lineFreeAt_ + std::chrono::milliseconds(kServerMarginMs));
#if defined(_WIN32)
        ::shutdown(socket_.handle(), SD_SEND);
#else
        ::shutdown(socket_.handle(), SHUT_WR);
#endif
        discardUntil(Clock::now() + std::chrono::milliseconds(kFinishLimitMs));
    }
    socket_.close();
}

Line::ReadResult Connection::receive(std::uint8_t* buffer, std::size_t size, int timeoutMs) {
    if (failed()) {
        return {closed_ ? Line::ReadStatus::Closed : Line::ReadStatus::Failed, 0};
    }
    const Wait wait = waitReadable(socket_, timeoutMs);
    if (wait == Wait::Timeout) {
        return {};
    }
    if (wait == Wait::Failed) {
        lost(errorText(lastError()));
        return {Line::ReadStatus::Failed, 0};
    }
    const auto got = ::recv(socket_.handle(), reinterpret_cast<char*>(buffer),
#if defined(_WIN32)
                            static_cast<int>(size > 65536 ? 65536 : size),
#else
                            size,
#endif
                            0);
    if (got > 0) {
        return {Line::ReadStatus::Data, static_cast<std::size_t>(got)};
    }
    if (got < 0) {
        const int why = lastError();
        if (wouldBlock(why) || interrupted(why)) {
            return {};
        }
        lost(errorText(why));
        closed_ = peerGone(why);
        return {closed_ ? Line::ReadStatus::Closed : Line::ReadStatus::Failed, 0};
    }
    closed_ = true;
    lost("the other end closed it");
    return {Line::ReadStatus::Closed, 0};
}

}  // namespace zelvo::line::net
