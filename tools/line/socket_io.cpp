/*
 * Moves a line's bytes over a non-blocking TCP socket, on top of a thin layer that makes Winsock
 * and POSIX calls look alike. Connection's incoming bytes pass through keep into incoming_, which
 * receive empties, while the tail in heard_ serves to quote the peer in errors. sendFrame and
 * finish read as they wait, so that they notice a peer that leaves. They share lineFreeAt_, the
 * estimated time at which the remote serial line falls idle: sendFrame moves it on with each
 * frame, and finish waits for it before it ends the session.
 */
#include "socket_io.hpp"

#include <algorithm>
#include <chrono>

#include "deadline.hpp"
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
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace zelvo::line::net {

namespace {

#if defined(_WIN32)

// Winsock is started once for the process and left to its end.
bool startSockets() {
    // A local static is initialised once, even with several threads calling, and its result is
    // remembered: if the start failed, later callers are told so too.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

int lastError() { return WSAGetLastError(); }
bool wouldBlock(int error) { return error == WSAEWOULDBLOCK; }
// Winsock reports a connect under way as WSAEWOULDBLOCK, where POSIX has a code of its own.
bool connectPending(int error) { return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS; }
bool interrupted(int error) { return error == WSAEINTR; }
// Errors that mean the other end or the connection has gone. They make the outcome Closed instead
// of Failed.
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
    // Winsock reports a failed connect in the exception set and not as writable. Without the
    // second set, a refused connection would look like one that does not answer until the time ran
    // out.
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(handle, &ready);
    FD_SET(handle, &failed);
    // 1250 ms becomes 1 s and 250000 microseconds.
    timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    // Winsock ignores the first argument. A negative timeout passes no limit and waits until
    // something happens.
    return select(0, forWriting ? nullptr : &ready, forWriting ? &ready : nullptr, &failed,
                  timeoutMs < 0 ? nullptr : &limit);
}

#else

bool startSockets() { return true; }
int lastError() { return errno; }
bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }
bool connectPending(int error) { return error == EINPROGRESS; }
bool interrupted(int error) { return error == EINTR; }
// EPIPE comes from sending on a connection that is already closed, the other two from one that was
// reset or aborted.
bool peerGone(int error) { return error == EPIPE || error == ECONNRESET || error == ECONNABORTED; }
#if defined(MSG_NOSIGNAL)
// Without it, sending to a peer that has gone would raise SIGPIPE, which by default ends the
// process.
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;  // SO_NOSIGPIPE is set on the socket instead
#endif

bool makeNonBlocking(SocketHandle handle) {
    // The present flags are read first so that O_NONBLOCK is added to them and does not replace
    // them.
    const int flags = ::fcntl(handle, F_GETFL);
    return flags >= 0 && ::fcntl(handle, F_SETFL, flags | O_NONBLOCK) == 0;
}

// poll also returns above 0 for an error or a hang-up, though neither was asked for. The send or
// receive that follows then tells what happened.
int waitFor(SocketHandle handle, bool forWriting, int timeoutMs) {
    pollfd watch{handle, static_cast<short>(forWriting ? POLLOUT : POLLIN), 0};
    return ::poll(&watch, 1, timeoutMs);
}

#endif

std::string errorText(int error) { return systemErrorText(static_cast<unsigned long>(error)); }

// Sets up a new socket as every socket here is used.
bool prepare(SocketHandle handle) {
#if defined(SO_NOSIGPIPE)
    // For systems that turn SIGPIPE off per socket and not per send. The result is not checked, so
    // the return value speaks for non-blocking mode alone.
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

// Owns what getaddrinfo allocated, so callers can return from the middle of their loop over the
// candidates.
struct AddressList {
    addrinfo* first = nullptr;
    ~AddressList() {
        if (first != nullptr) {
            ::freeaddrinfo(first);
        }
    }
};

// Fills list, or sets error and returns false. The list has to outlive the use of its entries,
// since callers follow pointers into it.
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
        // The status is a Winsock code here, so the system's error text fits. The other branch
        // needs gai_strerror, because lookup codes are not errno values.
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

// Used once a pending connect has ended, to tell success (0) from the reason it failed.
int socketError(SocketHandle handle) {
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(handle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) {
        return lastError();
    }
    return error;
}

}  // namespace

// Can be called more than once: the handle is given up at the first call, so the destructor does
// not close it again.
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

// Splits at the colon after the bracket, or at the single colon of a plain host. An empty host or
// port, a sign, a space or any other non-digit in the port gives none.
std::optional<HostPort> splitHostPort(const std::string& text) {
    HostPort address;
    std::size_t colon = 0;
    if (!text.empty() && text[0] == '[') {
        const std::size_t close = text.find(']');
        // The bracket has to be closed and directly followed by a colon: "[::1]" and "[::1]502"
        // are both refused.
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            return std::nullopt;
        }
        address.host = text.substr(1, close - 1);
        colon = close + 1;
    } else {
        colon = text.rfind(':');
        // The first and the last colon have to be the same one, so a bare IPv6 address is refused
        // and not cut in the wrong place.
        if (colon == std::string::npos || text.find(':') != colon) {
            return std::nullopt;
        }
        address.host = text.substr(0, colon);
    }
    address.port = text.substr(colon + 1);
    // Limiting the length first means number cannot overflow, however long the text is.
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

// Returns the first candidate that connects. Otherwise the socket is invalid and error holds the
// reason of the last address tried.
Socket connectTo(const HostPort& address, std::chrono::steady_clock::time_point until, std::string& error) {
    AddressList list;
    if (!resolve(address, false, list, error)) {
        return {};
    }
    const auto timeoutMs =
        std::chrono::ceil<std::chrono::milliseconds>(until - Deadline::Clock::now()).count();
    Deadline deadline(until);
    std::string why;
    for (const addrinfo* candidate = list.first; candidate != nullptr; candidate = candidate->ai_next) {
        // Owned by this round of the loop: each continue below closes it before the next address
        // is tried.
        Socket socket(::socket(candidate->ai_family, candidate->ai_socktype, candidate->ai_protocol));
        if (!socket.valid() || !prepare(socket.handle())) {
            why = errorText(lastError());
            continue;
        }
        if (::connect(socket.handle(), candidate->ai_addr, static_cast<socklen_t>(candidate->ai_addrlen)) !=
            0) {
            // Saved at once, as later calls may overwrite the system's last error.
            const int started = lastError();
            if (!connectPending(started)) {
                why = errorText(started);
                continue;
            }
            int ready = 0;
            // ready starts at 0 so that the loop runs at least once. An empty slice and an
            // interrupted wait both lead to another look at the deadline.
            while (ready == 0 || (ready < 0 && interrupted(lastError()))) {
                if (deadline.over()) break;
                ready = waitFor(socket.handle(), true, deadline.sliceMs());
            }
            // A stop request ends the whole search, where a timeout or an error goes on to the
            // next address.
            if (ready <= 0 && deadline.stopped()) {
                error = "stopped while connecting to " + joined(address);
                return {};
            }
            if (ready == 0) {
                // A limit of 2000 ms reads as "2 s", one of 400 ms as "400 ms".
                why = timeoutMs >= 1000
                          ? "no answer within " + std::to_string((timeoutMs + 500) / 1000) + " s"
                          : "no answer within " + std::to_string(timeoutMs > 0 ? timeoutMs : 0) + " ms";
                continue;
            }
            // A socket that became writable may still have failed to connect, which SO_ERROR
            // tells. A failed wait has its own error.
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

// Takes the first address that can be bound and listened on. With port 0 the system picks the
// port, and localAddress tells which.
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

// Gives the address in numbers, without a name lookup, in the form splitHostPort accepts, or "?"
// if it cannot be written.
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

// Needs a connected socket: for any other the system names no peer and the text is "?".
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
    // An interrupted wait is passed off as a timeout, so that the caller looks at its deadline and
    // waits again and does not take a signal for a lost line.
    return ready == 0 || interrupted(lastError()) ? Wait::Timeout : Wait::Failed;
}

Socket acceptConnection(const Socket& listener, std::string& error) {
    Socket accepted(::accept(listener.handle(), nullptr, nullptr));
    if (!accepted.valid()) {
        const int why = lastError();
        // Nothing waiting, or a signal, is no error: the caller gets an invalid socket and an
        // untouched error and can try again.
        if (!wouldBlock(why) && !interrupted(why)) {
            error = errorText(why);
        }
        return {};
    }
    // Inheriting non-blocking mode from the listener differs between systems, so it is set here.
    // If that fails, accepted closes the connection on return.
    if (!prepare(accepted.handle())) {
        error = errorText(lastError());
        return {};
    }
    noDelay(accepted.handle());
    return accepted;
}

// The first reason stays. What goes wrong afterwards usually follows from it and would hide the
// cause.
void Connection::lost(const std::string& why) {
    if (error_.empty()) {
        error_ = lostLine(name_, why);
    }
}

// Returns what recv does: the number of bytes, 0 when the peer has closed its side, below 0 for an
// error that lastError explains.
long long Connection::receiveSome(std::uint8_t* buffer, std::size_t size) {
    return static_cast<long long>(::recv(socket_.handle(), reinterpret_cast<char*>(buffer),
#if defined(_WIN32)
                                         static_cast<int>(size),
#else
                                         size,
#endif
                                         0));
}

void Connection::keep(const std::uint8_t* bytes, std::size_t count) {
    // Bounded: a peer that talks while nobody reads loses its oldest bytes.
    constexpr std::size_t kKept = 65536;
    // With 65500 bytes waiting and 100 arriving, the oldest 64 go. A caller may not pass more than
    // kKept bytes at once, or the erase would run past the end; those here pass up to 512.
    if (incoming_.size() + count > kKept) {
        incoming_.erase(incoming_.begin(),
                        incoming_.begin() + static_cast<std::ptrdiff_t>(incoming_.size() + count - kKept));
    }
    incoming_.insert(incoming_.end(), bytes, bytes + count);
    // A separate copy of the last 200 bytes, kept even after receive has handed them out, for
    // peerWords to quote.
    heard_.append(reinterpret_cast<const char*>(bytes), count);
    if (heard_.size() > 200) heard_.erase(0, heard_.size() - 200);
}

void Connection::hearLastWords() {
    // A peer that speaks and closes while we send resets the connection:
    // what it said before is still there to read.
    std::uint8_t buffer[512];
    // At most four rounds, 2048 bytes, so a peer that goes on talking cannot hold up the error.
    // The socket does not block, so an empty one ends the loop at once.
    for (int round = 0; round < 4; ++round) {
        const long long got = receiveSome(buffer, sizeof buffer);
        if (got <= 0) return;
        keep(buffer, static_cast<std::size_t>(got));
    }
}

std::string Connection::peerWords() const {
    // The text it ended with, after any line data or Telnet commands.
    std::size_t start = heard_.size();
    // Walks back from the end until a byte that is not plain text. After FF FB 01 (hex) and "Busy"
    // with a line end, it stops behind the 01 and leaves "Busy".
    while (start > 0) {
        const auto byte = static_cast<unsigned char>(heard_[start - 1]);
        if ((byte < 0x20 || byte >= 0x7F) && byte != '\r' && byte != '\n' && byte != '\t') break;
        --start;
    }
    std::string words;
    for (std::size_t i = start; i < heard_.size(); ++i) {
        const char c = heard_[i];
        // Each run of white space becomes one space, and none is put at the front, so that the
        // words fit into a one-line error.
        if (c == '\r' || c == '\n' || c == '\t' || c == ' ') {
            if (!words.empty() && words.back() != ' ') words += ' ';
        } else {
            words += c;
        }
    }
    while (!words.empty() && words.back() == ' ') words.pop_back();
    // One or two printable bytes may just be the tail of line data, so they are not quoted.
    return words.size() >= 3 ? words : std::string();
}

// Waits up to waitMs and takes in one chunk of at most 512 bytes. Open says that the connection
// still stands, whether or not something arrived: callers look at incoming_ for that.
Connection::Incoming Connection::takeIncoming(int waitMs) {
    // Once failed, the same outcome is given again without touching the socket.
    if (failed()) {
        return closed_ ? Incoming::Closed : Incoming::Failed;
    }
    const Wait wait = waitReadable(socket_, waitMs);
    if (wait == Wait::Timeout) {
        return Incoming::Open;
    }
    std::uint8_t buffer[512];
    // After a failed wait no receive is tried, as it would replace the error that lastError is
    // asked for below.
    const long long got = wait == Wait::Failed ? -1 : receiveSome(buffer, sizeof buffer);
    if (got > 0) {
        keep(buffer, static_cast<std::size_t>(got));
        return Incoming::Open;
    }
    if (got < 0) {
        const int why = lastError();
        // A socket reported as readable may still have nothing to give. That is no reason to drop
        // the line.
        if (wait != Wait::Failed && (wouldBlock(why) || interrupted(why))) {
            return Incoming::Open;
        }
        closed_ = peerGone(why);
        const std::string words = peerWords();
        lost(errorText(why) + (words.empty() ? "" : " (it said \"" + words + "\")"));
        return closed_ ? Incoming::Closed : Incoming::Failed;
    }
    // A receive of 0 bytes is an orderly close. While finish is waiting for it, it is the expected
    // answer and sets no error. At any other time the line is lost.
    closed_ = true;
    if (!finishing_) {
        const std::string words = peerWords();
        lost(words.empty() ? "the other end closed it" : "the other end closed it, saying \"" + words + "\"");
    }
    return Incoming::Closed;
}

// count is what goes through the socket, lineBytes what the server then puts on its serial line,
// which is less when the frame was escaped. NotSent means that no byte has left, so the frame can
// be treated as if it had not been tried.
Line::Taken Connection::sendFrame(const std::uint8_t* bytes, std::size_t count, std::size_t lineBytes,
                                  bool mustGo) {
    if (failed() || closed_) {
        return Line::Taken::Failed;
    }
    Deadline wait(kStallLimitMs, !mustGo);
    // The line's pace: the frame goes once the bytes before it leave the
    // server's line within its own time, so that the server never holds
    // more than one frame waiting.
    const auto frameTime = perByte_ * static_cast<long long>(lineBytes);
    for (;;) {
        // Looks for a close before each attempt, since a send to a peer that has just left can
        // still appear to succeed.
        if (takeIncoming(0) != Incoming::Open) return Line::Taken::Failed;
        // At 9600 baud with 8N1 a byte takes 1042 microseconds, so 8 bytes take 8336. If the line
        // falls idle in 20 ms, ahead is 11.664 ms, rounded up to 12: the frame goes when about its
        // own length is still to be sent.
        const auto ahead =
            std::chrono::ceil<std::chrono::milliseconds>(lineFreeAt_ - frameTime - Clock::now());
        // Without a pace, before carriesLine has been called, frames go straight away.
        if (perByte_.count() == 0 || ahead.count() <= 0) break;
        if (wait.stopped()) return Line::Taken::NotSent;
        if (wait.over()) break;  // after a stop request the stops go at once
        // Waits by listening and not by sleeping: replies are taken in meanwhile, and a peer that
        // closes ends the wait. Incoming bytes can cut it short, so the loop works the time out
        // again.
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
            lost(errorText(lastError()));
            return Line::Taken::Failed;
        }
        if (ready <= 0) {
            // Holds just before the first byte. Once part of a frame has gone, it can no longer be
            // reported as not sent.
            if (done == 0 && wait.stopped()) return Line::Taken::NotSent;
            // The peer has left no room for the whole limit. The message tells whether a frame was
            // cut, as the device may then have received its beginning.
            if (wait.over()) {
                error_ =
                    "line blocked: " + name_ + " took nothing for " + std::to_string(kStallLimitMs) + " ms" +
                    (done > 0
                         ? "; the last " + std::to_string(count - done) + " bytes of a frame were not sent"
                         : "");
                return Line::Taken::Failed;
            }
            // Sleeps until there is room or the slice ends. The result is not needed, because the
            // loop asks again with no wait.
            waitFor(socket_.handle(), true, wait.sliceMs());
            continue;
        }
        const auto sent = ::send(socket_.handle(), reinterpret_cast<const char*>(bytes + done),
#if defined(_WIN32)
                                 static_cast<int>(count - done),
#else
                                 count - done,
#endif
                                 kSendFlags);
        if (sent >= 0) {
            // The system may take part of what is offered, and the next round goes on from there.
            done += static_cast<std::size_t>(sent);
            wait.holdOnStop();
            continue;
        }
        // Kept before hearLastWords runs, whose receives would change the last error. The words
        // have to be read before they can be quoted, so that call comes ahead of peerWords.
        const int why = lastError();
        if (interrupted(why) || wouldBlock(why)) {
            continue;
        }
        closed_ = peerGone(why);
        hearLastWords();
        const std::string words = peerWords();
        lost(errorText(why) + (words.empty() ? "" : " (it said \"" + words + "\")"));
        return Line::Taken::Failed;
    }
    // The frame is queued behind what the line still has to send, or starts now if it is idle.
    // With 5 ms still to go, a frame of 8 ms moves the time to 13 ms from now.
    if (perByte_.count() > 0) {
        lineFreeAt_ = std::max(lineFreeAt_, Clock::now()) + frameTime;
    }
    return Line::Taken::ByLine;
}

// Counts a start bit, the data bits, a parity bit if there is one, and the stop bits. 9600 baud
// with 8N1 is 10 bits, 1041.67 microseconds, rounded up to 1042 so that the estimate does not run
// ahead of the line. A speed of 0 or less counts as 1, which avoids a division by zero.
std::chrono::microseconds Connection::byteTime(const LineSettings& settings) {
    const long long bits = 1 + settings.dataBits + (settings.parity == 'N' ? 0 : 1) + settings.stopBits;
    const long long baud = settings.baud > 0 ? settings.baud : 1;
    return std::chrono::microseconds((1000000LL * bits + baud - 1) / baud);
}

// Turns pacing on for the frames that follow, and makes finish wait for the line. Until then a
// close does neither.
void Connection::carriesLine(const LineSettings& settings) {
    perByte_ = byteTime(settings);
    // The system keeps little: the pace above decides what is sent when.
    int size = 4096;
    ::setsockopt(socket_.handle(), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&size), sizeof size);
}

// Ends the session in steps: wait for the line to send its last frame, wait for the system to hand
// over its bytes, close the sending side, then wait for the server to close its own. Returns
// whether all of that went without an error. An unpaced or failed connection is closed directly.
bool Connection::finish() {
    // Already closed, as after an earlier call: the outcome is repeated.
    if (!socket_.valid()) {
        return !failed();
    }
    if (!failed() && perByte_.count() > 0) {
        // Set before the first wait, as it changes what takeIncoming makes of a close. One that
        // comes before the shutdown is still reported as a loss further down.
        finishing_ = true;
        // The estimated end of the last frame plus a margin. Reading goes on meanwhile, so a peer
        // that leaves ends the wait early.
        Deadline onLine(lineFreeAt_ + std::chrono::milliseconds(kServerMarginMs), false);
        while (!onLine.over() && takeIncoming(onLine.sliceMs()) == Incoming::Open) {
        }
#if defined(TIOCOUTQ)
        // What the system has not yet handed to the peer.
        int unsent = 0;
        Deadline handed(kFinishLimitMs, false);
        while (!closed_ && ::ioctl(socket_.handle(), TIOCOUTQ, &unsent) == 0 && unsent > 0 &&
               !handed.over()) {
            takeIncoming(handed.sliceMs());
        }
        // Covers just a wait that ran out of time. If the peer closed instead, the next step
        // reports it.
        if (unsent > 0 && handed.ranOut()) {
            lost("the device server did not take the last " + std::to_string(unsent) + " bytes within " +
                 std::to_string(kFinishLimitMs) + " ms");
        }
#endif
        if (closed_) {
            // It left before the end: what it had not put on its line is lost.
            const std::string words = peerWords();
            lost(words.empty() ? "the other end closed it before the session ended"
                               : "the other end closed it, saying \"" + words + "\"");
        }
        // Closing only the sending side tells the server that no more will come, while its close
        // can still be received here.
        if (!failed()) {
#if defined(_WIN32)
            ::shutdown(socket_.handle(), SD_SEND);
#else
            ::shutdown(socket_.handle(), SHUT_WR);
#endif
            Deadline answered(kFinishLimitMs, false);
            while (!answered.over() && takeIncoming(answered.sliceMs()) == Incoming::Open) {
            }
            // The server's own close is the sign that it is done. If the time runs out without it,
            // the fate of the last frames is unknown, and that is made an error.
            if (!closed_ && !failed() && answered.ranOut()) {
                lost("the device server did not answer the end of the session within " +
                     std::to_string(kFinishLimitMs) + " ms: the last frames may not have reached its line");
            }
        }
    }
    // Reached on success and failure alike, so the socket does not stay open after finish.
    socket_.close();
    return !failed();
}

// Hands out kept bytes first, including those that sendFrame took in while it waited. A close or
// failure shows once they are used up, so what a peer sent before leaving still reaches the
// reader.
Line::ReadResult Connection::receive(std::uint8_t* buffer, std::size_t size, int timeoutMs) {
    Deadline deadline(timeoutMs);
    while (incoming_.empty()) {
        const Incoming state = takeIncoming(deadline.sliceMs());
        if (state != Incoming::Open && incoming_.empty()) {
            return {state == Incoming::Closed ? Line::ReadStatus::Closed : Line::ReadStatus::Failed, 0};
        }
        // An Open without bytes may be an ended slice or a signal, so the deadline decides whether
        // to wait again.
        if (incoming_.empty() && deadline.over()) {
            return {};
        }
    }
    // Gives up to size bytes, and the rest stays in order for the next call.
    const std::size_t count = std::min(size, incoming_.size());
    std::copy_n(incoming_.begin(), count, buffer);
    incoming_.erase(incoming_.begin(), incoming_.begin() + static_cast<std::ptrdiff_t>(count));
    return {Line::ReadStatus::Data, count};
}

}  // namespace zelvo::line::net
