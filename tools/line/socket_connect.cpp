/*
 * Turns HOST:PORT texts into non-blocking TCP sockets, on POSIX and Winsock alike. connectTo and
 * listenOn both resolve the address to a list of candidates and try them in turn until one works,
 * keeping the last reason for the error text. Sockets are held by Socket and the address list by
 * AddressList, so each early return or continue releases what it had opened. Waiting is done in
 * slices of a Deadline, which lets a stop request end a connect early.
 */
#include "socket_connect.hpp"

#include "deadline.hpp"
#include "socket_system.hpp"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace zelvo::line::net {

namespace {

// Frees the list on whichever path its owner returns. The null test covers a lookup that failed
// and left nothing to free.
struct AddressList {
    addrinfo* first = nullptr;
    ~AddressList() {
        if (first != nullptr) {
            ::freeaddrinfo(first);
        }
    }
};

// Looks up both IPv4 and IPv6 addresses for TCP. The sockets are started first, because Winsock
// refuses even a lookup before that. The port has to be a number: AI_NUMERICSERV rules out a
// search for a service name.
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
    // getaddrinfo returns its status instead of setting errno. On Windows that is an ordinary
    // Winsock code, elsewhere it has its own numbering, which gai_strerror translates.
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

// Writes the form splitHostPort reads: host ::1 and port 502 give [::1]:502, since without the
// brackets the port could not be told from the address.
std::string joined(const HostPort& address) {
    const bool v6 = address.host.find(':') != std::string::npos;
    return (v6 ? "[" + address.host + "]" : address.host) + ":" + address.port;
}

// The outcome of a connect that finished in the background: 0 when it succeeded. If the question
// itself fails, that error is returned instead.
int socketError(SocketHandle handle) {
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(handle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) {
        return lastError();
    }
    return error;
}

}  // namespace

// Clearing the handle makes a second call, such as the destructor's, do nothing. Otherwise it
// could close a descriptor the system has since given to someone else.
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
    // In "[::1]:502" the bracket closes at 4, so the host is the 3 characters from 1 and the colon
    // is at 5.
    if (!text.empty() && text[0] == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            return std::nullopt;
        }
        address.host = text.substr(1, close - 1);
        colon = close + 1;
    } else {
        colon = text.rfind(':');
        // More than one colon without brackets is refused: "::1:502" could be an address alone or
        // an address with a port.
        if (colon == std::string::npos || text.find(':') != colon) {
            return std::nullopt;
        }
        address.host = text.substr(0, colon);
    }
    address.port = text.substr(colon + 1);
    // At most five digits keeps number at 99999 or less, so the sum below cannot overflow before
    // its range is checked.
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

// Tries each resolved address until one connects. On a stop request it sets *stopped, if the
// caller passed a pointer, and leaves without trying the rest.
Socket connectTo(const HostPort& address, std::chrono::steady_clock::time_point until, std::string& error,
                 bool* stopped) {
    AddressList list;
    if (!resolve(address, false, list, error)) {
        return {};
    }
    // The whole time allowed, taken now for the wording of the timeout message. The waiting itself
    // goes by deadline.
    const auto timeoutMs =
        std::chrono::ceil<std::chrono::milliseconds>(until - Deadline::Clock::now()).count();
    Deadline deadline(until);
    std::string why;
    // All candidates share one deadline: an address that does not answer uses up the time of those
    // after it.
    for (const addrinfo* candidate = list.first; candidate != nullptr; candidate = candidate->ai_next) {
        Socket socket(::socket(candidate->ai_family, candidate->ai_socktype, candidate->ai_protocol));
        if (!socket.valid() || !prepare(socket.handle())) {
            why = errorText(lastError());
            continue;
        }
        if (::connect(socket.handle(), candidate->ai_addr, static_cast<socklen_t>(candidate->ai_addrlen)) !=
            0) {
            const int started = lastError();
            // A non-blocking connect normally reports that it is under way. Any other error is
            // final for this address.
            if (!connectPending(started)) {
                why = errorText(started);
                continue;
            }
            int ready = 0;
            // Goes on after an empty slice or a signal, and looks at the deadline before each new
            // wait.
            while (ready == 0 || (ready < 0 && interrupted(lastError()))) {
                if (deadline.over()) break;
                ready = waitFor(socket.handle(), true, deadline.sliceMs());
            }
            if (ready <= 0 && deadline.stopped()) {
                if (stopped != nullptr) *stopped = true;
                error = "stopped while connecting to " + joined(address);
                return {};
            }
            if (ready == 0) {
                // Whole seconds are rounded to the nearest: 1500 ms reads as 2 s. Below a second
                // the milliseconds are given, with 0 for a limit already past.
                why = timeoutMs >= 1000
                          ? "no answer within " + std::to_string((timeoutMs + 500) / 1000) + " s"
                          : "no answer within " + std::to_string(timeoutMs > 0 ? timeoutMs : 0) + " ms";
                continue;
            }
            // Writable means that the attempt has ended, not that it succeeded, so the socket is
            // asked for its result.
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

// Listens on the first candidate that can be bound, not on all of them.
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
        // On Windows exclusive use is asked for, because SO_REUSEADDR there would let another
        // program bind the same port.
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

// The address the system's call (getsockname, getpeername) names for the
// socket, as HOST:PORT; "?" where it names none.
template <typename NameCall>
std::string addressOf(const Socket& socket, NameCall nameCall) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (nameCall(socket.handle(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return "?";
    }
    char host[NI_MAXHOST];
    char port[NI_MAXSERV];
    // Numeric flags keep this from asking a name server, which could take long.
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, port,
                      sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        return "?";
    }
    return joined({host, port});
}

}  // namespace

std::string localAddress(const Socket& socket) { return addressOf(socket, ::getsockname); }

std::string peerAddress(const Socket& socket) { return addressOf(socket, ::getpeername); }

// A signal counts as a timeout, so this can return before timeoutMs has passed and callers need
// their own deadline.
Wait waitReadable(const Socket& socket, int timeoutMs) {
    const int ready = waitFor(socket.handle(), false, timeoutMs);
    if (ready > 0) {
        return Wait::Ready;
    }
    return ready == 0 || interrupted(lastError()) ? Wait::Timeout : Wait::Failed;
}

// An invalid socket with error left as it was means that no connection was waiting. A real failure
// sets error.
Socket acceptConnection(const Socket& listener, std::string& error) {
    Socket accepted(::accept(listener.handle(), nullptr, nullptr));
    if (!accepted.valid()) {
        const int why = lastError();
        if (!wouldBlock(why) && !interrupted(why)) {
            error = errorText(why);
        }
        return {};
    }
    // The new socket is set up itself, as not every system passes the listener's non-blocking mode
    // on to it.
    if (!prepare(accepted.handle())) {
        error = errorText(lastError());
        return {};
    }
    noDelay(accepted.handle());
    return accepted;
}

}  // namespace zelvo::line::net
