// The panel's transport: the listening socket, HTTP connections, the pages'
// WebSockets and the limits on all of them, on one thread that never waits
// for anything. Every request passes the gate first; every refusal is a
// JSON answer with a fixed text. What a request asks for goes to the user
// of the transport, on the same thread.
//
// Limits: a request head within 5 s, at most 16 KiB and 64 header lines
// (else 431); a body at most 1 KiB (413) within 5 s; an idle keep-alive
// connection closed after 10 s. Connections that have not presented the
// token are capped, the oldest dropped for a new one, so that they never
// take the room of those that have.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "panel_gate.hpp"
#include "panel_holds.hpp"

namespace zelvo::panel {

// The pages' sockets open at once, at most.
constexpr std::size_t kMaxPageSockets = 16;

// One page's WebSocket; used on the transport's thread only.
class PageSocket {
public:
    virtual ~PageSocket() = default;
    virtual PageId id() const = 0;
    // Queued; a page that stops reading is closed.
    virtual void send(std::string text) = 0;
    // Sends last (unless empty) after what is queued, then closes.
    virtual void close(std::string last) = 0;
};

struct HttpAnswer {
    int status = 200;
    std::string body;  // JSON
};

class TransportUser {
public:
    virtual ~TransportUser() = default;
    // An admitted GET /api/page or POST /api/action (body: its JSON).
    virtual void api(Route route, std::string body, std::function<void(HttpAnswer)> respond) = 0;
    // A page's socket presented the token.
    virtual void opened(const std::shared_ptr<PageSocket>& socket) = 0;
    virtual void message(PageSocket& socket, std::string text) = 0;
    // After the last message; the socket sends nothing more.
    virtual void closed(PageSocket& socket) = 0;
};

struct TransportSetup {
    std::string address;  // IPv4 or IPv6 literal
    int port = 0;         // 0: any free port
    std::string token;
    TransportUser* user = nullptr;
};

class Transport {
public:
    explicit Transport(TransportSetup setup);
    ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // False, with error set, when the address cannot be bound.
    bool listen(std::string& error);
    int port() const;
    // From any thread: runs call on the transport's thread.
    void post(std::function<void()> call);
    // Calls tick on the transport's thread every interval.
    void every(std::chrono::milliseconds interval, std::function<void()> tick);
    // Serves until stop().
    void run();
    // On the transport's thread: no new connections; HTTP connections
    // close; run() returns once every socket closed (after its last words)
    // or after a second.
    void stop();

    // The connections' state, opaque outside the transport's own file.
    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace zelvo::panel
