/*
 * Puts one set of calls over two socket systems, with one branch compiled for Winsock and one for
 * POSIX. After a failed call, lastError() gives the number that wouldBlock(), peerGone() and the
 * like classify and errorText() turns into a message; another system call in between may replace
 * it. prepare() makes a socket non-blocking, so sendSome() and receiveSome() return at once and
 * waitFor() does the waiting.
 */
#include "socket_system.hpp"

#include "system_error.hpp"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#if defined(__linux__)
#include <linux/sockios.h>
#endif
#endif

namespace zelvo::line::net {

#if defined(_WIN32)

// The initialiser runs on the first call only; later calls return its stored result, so a failed
// start is not tried again.
bool startSockets() {
    // Started once for the process and left to its end.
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

bool prepare(SocketHandle handle) {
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
    // Winsock reports a failed non-blocking connect in this set and not as writable, so without it
    // such a wait would run to its limit.
    FD_SET(handle, &failed);
    // 2500 ms becomes 2 s and 500000 us. A negative timeout passes no limit below, and select()
    // then waits indefinitely, as poll() does for a negative value.
    timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    return select(0, forWriting ? nullptr : &ready, forWriting ? &ready : nullptr, &failed,
                  timeoutMs < 0 ? nullptr : &limit);
}

long long sendSome(SocketHandle handle, const std::uint8_t* bytes, std::size_t count) {
    return ::send(handle, reinterpret_cast<const char*>(bytes), static_cast<int>(count), 0);
}

long long receiveSome(SocketHandle handle, std::uint8_t* buffer, std::size_t size) {
    return ::recv(handle, reinterpret_cast<char*>(buffer), static_cast<int>(size), 0);
}

int unsentBytes(SocketHandle) { return -1; }

void shutdownSending(SocketHandle handle) { ::shutdown(handle, SD_SEND); }

#else

bool startSockets() { return true; }
int lastError() { return errno; }
bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }
bool connectPending(int error) { return error == EINPROGRESS; }
bool interrupted(int error) { return error == EINTR; }
bool peerGone(int error) { return error == EPIPE || error == ECONNRESET || error == ECONNABORTED; }

bool prepare(SocketHandle handle) {
#if defined(SO_NOSIGPIPE)
    int on = 1;
    ::setsockopt(handle, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
    const int flags = ::fcntl(handle, F_GETFL);
    return flags >= 0 && ::fcntl(handle, F_SETFL, flags | O_NONBLOCK) == 0;
}

int waitFor(SocketHandle handle, bool forWriting, int timeoutMs) {
    // poll() also reports errors and hang-ups without being asked, so a result above 0 can mean a
    // lost peer, which the next send or receive reveals.
    pollfd watch{handle, static_cast<short>(forWriting ? POLLOUT : POLLIN), 0};
    return ::poll(&watch, 1, timeoutMs);
}

long long sendSome(SocketHandle handle, const std::uint8_t* bytes, std::size_t count) {
#if defined(MSG_NOSIGNAL)
    // Sending on a broken connection then fails with EPIPE, which peerGone() accepts, where
    // SIGPIPE would by default end the process.
    constexpr int kFlags = MSG_NOSIGNAL;
#else
    constexpr int kFlags = 0;  // SO_NOSIGPIPE is set on the socket instead
#endif
    return ::send(handle, bytes, count, kFlags);
}

long long receiveSome(SocketHandle handle, std::uint8_t* buffer, std::size_t size) {
    return ::recv(handle, buffer, size, 0);
}

int unsentBytes(SocketHandle handle) {
#if defined(SIOCOUTQ) && defined(__linux__)
    int unsent = 0;
    // A failed query gives the same -1 as an unsupported one, so 0 is returned only when nothing
    // is left unacknowledged.
    return ::ioctl(handle, SIOCOUTQ, &unsent) == 0 ? unsent : -1;
#else
    (void)handle;
    return -1;
#endif
}

void shutdownSending(SocketHandle handle) { ::shutdown(handle, SHUT_WR); }

#endif

std::string errorText(int error) { return systemErrorText(static_cast<unsigned long>(error)); }

void noDelay(SocketHandle handle) {
    int on = 1;
    ::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

void setSendBuffer(SocketHandle handle, int bytes) {
    ::setsockopt(handle, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
}

}  // namespace zelvo::line::net
