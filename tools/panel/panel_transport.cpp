/*
 * Serves the panel over HTTP and WebSocket from one io_context on one thread, so the shared state
 * in Impl needs no lock. accept() turns each new connection into an HttpSession, which reads a
 * head, has the gate judge it, then answers from the built-in page, asks the TransportUser, or
 * hands its stream to a new SocketSession. Completion handlers hold shared pointers to their
 * session, so a session ends when nothing is pending and no owner keeps it. Listening comes before
 * run(), and stop() ends the accept chain, the tickers and the HTTP connections, then waits
 * briefly for the sockets.
 */
#include "panel_transport.hpp"

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <list>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <vector>

#include "panel_assets.hpp"

namespace zelvo::panel {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using nlohmann::json;

// Also the limit for a WebSocket handshake, in SocketSession::start().
constexpr std::chrono::seconds kHeadTime{5};
// Also the limit for writing an answer, so a client that does not read it loses the connection
// after 5 s.
constexpr std::chrono::seconds kBodyTime{5};
constexpr std::chrono::seconds kIdleTime{10};
constexpr std::chrono::seconds kHelloTime{2};
constexpr std::uint32_t kHeadLimit = 16 * 1024;
constexpr std::size_t kHeaderLines = 64;
constexpr std::uint64_t kBodyLimit = 1024;
// Connections that have not presented the token, those that have, and the
// pages' sockets.
constexpr std::size_t kMaxWaiting = 64;
// Counts HTTP connections; one that becomes a WebSocket gives its place back when its HttpSession
// is destroyed, and kMaxPageSockets takes over.
constexpr std::size_t kMaxAuthenticated = 64;
// Sockets still to send their token (for at most kHelloTime), apart: they
// never take an open page's room.
constexpr std::size_t kMaxHelloSockets = 8;
// Messages queued for a page that does not read.
constexpr std::size_t kMaxQueued = 512;
constexpr std::chrono::seconds kLastWordsTime{1};

// Copies nothing: the result is valid as long as the parsed request it points into.
std::string_view view(beast::string_view text) { return {text.data(), text.size()}; }

// Compact JSON, such as {"error":"malformed request"}. Bytes that are not UTF-8 become replacement
// characters; the default handler would throw.
std::string errorJson(const std::string& why) {
    return json{{"error", why}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

class HttpSession;
class SocketSession;

// A repeating timer that keeps itself alive: each pending wait holds a reference, and cancelling
// the timer ends the chain.
struct Ticker : std::enable_shared_from_this<Ticker> {
    Ticker(net::io_context& io, std::chrono::milliseconds every, std::function<void()> call)
        : timer(io), interval(every), tick(std::move(call)) {}
    // The next wait starts after tick returns, so a tick of 30 ms on an interval of 100 ms recurs
    // about every 130 ms, and two ticks of one Ticker never overlap.
    void arm() {
        timer.expires_after(interval);
        timer.async_wait([self = shared_from_this()](beast::error_code error) {
            if (error) return;
            self->tick();
            self->arm();
        });
    }
    net::steady_timer timer;
    std::chrono::milliseconds interval;
    std::function<void()> tick;
};

// The state shared by the sessions, which hold a plain reference to it. Handlers of the acceptor
// and of finishStop() hold a shared pointer instead.
struct Transport::Impl : std::enable_shared_from_this<Transport::Impl> {
    explicit Impl(TransportSetup given) : setup(std::move(given)) {}

    TransportSetup setup;
    // The hint 1 says that a single thread runs it. Work from other threads comes in through
    // post().
    net::io_context io{1};
    tcp::acceptor acceptor{io};
    int port = 0;
    bool stopping = false;
    // Connections without a token yet; accept() drops the front one when the list is full. Plain
    // pointers, removed by abort(), promote() or the destructor.
    std::list<HttpSession*> waiting;  // oldest first
    std::size_t authenticated = 0;
    std::set<HttpSession*> sessions;
    // The owning references to the sockets. finished() takes a socket out, and finishStop() reads
    // an empty set as the sign that the last words are sent.
    std::set<std::shared_ptr<SocketSession>> sockets;
    std::vector<std::shared_ptr<struct Ticker>> tickers;
    PageId nextPage = 1;

    void accept();
    void finishStop(std::chrono::steady_clock::time_point deadline);
};

// The pages' WebSocket: the token in its subprotocol, or first message.
class SocketSession final : public PageSocket, public std::enable_shared_from_this<SocketSession> {
public:
    SocketSession(Transport::Impl& owner, beast::tcp_stream stream, PageId id)
        : owner_(owner), ws_(std::move(stream)), helloTimer_(owner.io), closeTimer_(owner.io), id_(id) {}

    PageId id() const override { return id_; }

    // Called once, right after the socket is in owner_.sockets. Without helloNeeded the gate has
    // already seen the token, and the user hears of the page as soon as the handshake is done.
    void start(http::request<http::string_body> request, bool helloNeeded) {
        authenticated_ = !helloNeeded;
        // The WebSocket stream has its own timeouts, set below; the deadline left from the HTTP
        // head would otherwise cut the page off after seconds.
        beast::get_lowest_layer(ws_).expires_never();
        websocket::stream_base::timeout timeout{};
        timeout.handshake_timeout = kHeadTime;
        timeout.idle_timeout = std::chrono::seconds(20);
        // Pings go out on a quiet connection, so a page that is silent but alive outlasts the 20
        // s, while a dead far end fails the read.
        timeout.keep_alive_pings = true;
        ws_.set_option(timeout);
        // The reply names the one fixed protocol whatever list the page offered, so nothing from
        // that list is echoed.
        ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
            response.set(http::field::sec_websocket_protocol, std::string(kSocketProtocol));
        }));
        // 4 * 1024 = 4096 bytes; a longer message fails the read, and received() then ends the
        // socket.
        ws_.read_message_max(4 * kBodyLimit);
        ws_.async_accept(request,
                         [self = shared_from_this()](beast::error_code error) { self->accepted(error); });
    }

    // Starts a write when none is running; otherwise the running write's handler takes the queue
    // further. Before the handshake is done the text just waits, and accepted() sends it.
    void send(std::string text) override {
        if (closing_ || gone_) return;
        // The message being written still counts, as it leaves the queue when its write ends. With
        // 512 queued, the next send cuts the connection instead of growing the queue.
        if (queue_.size() >= kMaxQueued) {
            abort();
            return;
        }
        queue_.push_back(std::move(text));
        if (!writing_ && open_) write();
    }

    // Lets the queue drain, then write() finds it empty and sends the close frame. The last text
    // goes in even when the queue is at its limit; later calls to send() or close() do nothing.
    void close(std::string last) override {
        if (closing_ || gone_) return;
        if (!last.empty()) queue_.push_back(std::move(last));
        closing_ = true;
        closeTimer_.expires_after(kLastWordsTime);
        closeTimer_.async_wait([self = shared_from_this()](beast::error_code error) {
            if (!error) self->abort();
        });
        if (!writing_ && open_) write();
    }

    // Closes the TCP socket and no more: the pending read or write then fails, and its handler
    // calls finished(), which does the bookkeeping.
    void abort() {
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }

    bool gone() const { return gone_; }
    bool waitingForHello() const { return !authenticated_; }

private:
    void accepted(beast::error_code error) {
        if (error) return finished();
        // Set before opened(), so that what the user sends from within it is written at once, and
        // so that leave() knows the page was announced.
        open_ = true;
        if (!authenticated_) {
            helloTimer_.expires_after(kHelloTime);
            helloTimer_.async_wait([self = shared_from_this()](beast::error_code waited) {
                if (!waited && !self->authenticated_) self->refuse();
            });
        } else {
            owner_.setup.user->opened(shared_from_this());
        }
        read();
        if (!queue_.empty() && !writing_) write();
    }

    // The close carries the reason; a message being written goes out whole
    // first, and a far end that takes neither is cut off.
    void refuse(websocket::close_code code = websocket::close_code::policy_error) {
        // From here send() drops its text and received() passes no more messages on. What is
        // queued behind the message being written is not sent.
        closing_ = true;
        refusal_ = code;
        helloTimer_.cancel();
        // A new expiry cancels the wait that close() may have begun; that handler sees an error
        // and does nothing. This one calls finished() itself, as no read may be left to fail.
        closeTimer_.expires_after(kLastWordsTime);
        closeTimer_.async_wait([self = shared_from_this()](beast::error_code error) {
            if (!error) self->finished();
        });
        if (!writing_) startClose(code);
    }

    // One close frame a socket, whatever asked for it; its end finishes the
    // socket.
    void startClose(websocket::close_code code) {
        if (closeStarted_) return;
        closeStarted_ = true;
        ws_.async_close(websocket::close_reason(code),
                        [self = shared_from_this()](beast::error_code) { self->finished(); });
    }

    void read() {
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code error, std::size_t) {
            self->received(error);
        });
    }

    void received(beast::error_code error) {
        if (error) return finished();
        std::string text = beast::buffers_to_string(buffer_.data());
        // The text is copied out first, so the next message starts in an empty buffer.
        buffer_.consume(buffer_.size());
        // The pages speak text only: a binary frame ends the socket, and with
        // it this page's presses.
        if (!ws_.got_text()) {
            leave();  // at once: the closing handshake may wait for the far end
            return refuse(websocket::close_code::unknown_data);
        }
        if (!authenticated_) {
            // With false as the third argument a parse error gives a discarded value, not an
            // exception, and is_object() is false for it.
            const json hello = json::parse(text, nullptr, false);
            const bool right = hello.is_object() && hello.value("type", "") == "hello" &&
                               hello.contains("token") && hello["token"].is_string() &&
                               sameToken(hello["token"].get<std::string>(), owner_.setup.token);
            if (!right) return refuse();
            authenticated_ = true;
            helloTimer_.cancel();
            owner_.setup.user->opened(shared_from_this());
        } else if (!closing_) {
            owner_.setup.user->message(*this, std::move(text));
        }
        // Reading goes on while the socket closes, too: after abort() it is the failing read that
        // leads to finished().
        if (!gone_) read();
    }

    // Writes the front message, and from its handler the next, so that one write runs at a time
    // and the order is kept.
    void write() {
        if (queue_.empty()) {
            if (closing_) startClose(websocket::close_code::going_away);
            return;
        }
        writing_ = true;
        ws_.text(true);
        // The buffer only points at the string, so it stays in the queue until the write ends;
        // push_back on a deque leaves it where it is.
        ws_.async_write(net::buffer(queue_.front()),
                        [self = shared_from_this()](beast::error_code error, std::size_t) {
                            self->writing_ = false;
                            // After a refusal no read is pending to notice the end.
                            if (error) return self->finished();
                            if (self->refusal_) return self->startClose(*self->refusal_);
                            self->queue_.pop_front();
                            self->write();
                        });
    }

    // Several handlers may come here as they fail one after another; the first does the work.
    // gone_ is set before leave(), so a send() from within closed() is ignored.
    void finished() {
        if (gone_) return;
        gone_ = true;
        helloTimer_.cancel();
        closeTimer_.cancel();
        abort();
        leave();
        owner_.sockets.erase(shared_from_this());
    }

    // The page is gone for the panel: its presses end. Once.
    void leave() {
        // Pairs closed() with opened(): a socket refused before its token was accepted was never
        // announced, so it is not reported gone either.
        if (left_ || !authenticated_ || !open_) return;
        left_ = true;
        owner_.setup.user->closed(*this);
    }

    Transport::Impl& owner_;
    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer buffer_;
    net::steady_timer helloTimer_;
    net::steady_timer closeTimer_;
    std::deque<std::string> queue_;
    std::optional<websocket::close_code> refusal_;
    PageId id_;
    bool authenticated_ = false;
    bool open_ = false;
    bool writing_ = false;
    bool closing_ = false;
    bool closeStarted_ = false;
    bool gone_ = false;
    bool left_ = false;
};

class HttpSession final : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(Transport::Impl& owner, tcp::socket socket) : owner_(owner), stream_(std::move(socket)) {
        beast::error_code error;
        const tcp::endpoint local = stream_.socket().local_endpoint(error);
        if (!error) {
            const std::string port = std::to_string(local.port());
            const net::ip::address address = local.address();
            const std::string literal =
                address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
            gate_.hosts.push_back(literal + ":" + port);
            if (address.is_loopback()) gate_.hosts.push_back("localhost:" + port);
        }
        gate_.token = owner_.setup.token;
        owner_.sessions.insert(this);
        owner_.waiting.push_back(this);
        place_ = std::prev(owner_.waiting.end());
    }

    ~HttpSession() {
        owner_.sessions.erase(this);
        // A session holds one place at most: in waiting, or in the authenticated count. After
        // abort() of a waiting one it holds neither.
        if (waiting_) {
            owner_.waiting.erase(place_);
        } else if (counted_) {
            --owner_.authenticated;
        }
    }

    void start() {
        stream_.expires_after(kHeadTime);
        readHead();
    }

    // Dropped for a newer connection, or the transport stops.
    void abort() {
        // Leaves the list at once, so that accept() has room for the newcomer before this session
        // is destroyed.
        if (waiting_) {
            owner_.waiting.erase(place_);
            waiting_ = false;
        }
        beast::error_code ignored;
        stream_.socket().close(ignored);
    }

private:
    void readHead() {
        // A parser reads a single message, so each request on the connection gets a new one; bytes
        // read beyond the last request stay in buffer_.
        parser_.emplace();
        parser_->header_limit(kHeadLimit);
        parser_->body_limit(kBodyLimit);
        http::async_read_header(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code error, std::size_t) { self->headRead(error); });
    }

    // After an answer on a kept-alive connection: the next head may wait for
    // kIdleTime to begin.
    void idle() {
        if (buffer_.size() > 0) {  // the next request came along already
            stream_.expires_after(kHeadTime);
            return readHead();
        }
        stream_.expires_after(kIdleTime);
        stream_.async_read_some(buffer_.prepare(1024),
                                [self = shared_from_this()](beast::error_code error, std::size_t count) {
                                    if (error) return;
                                    self->buffer_.commit(count);
                                    self->stream_.expires_after(kHeadTime);
                                    self->readHead();
                                });
    }

    // Runs the checks in order of cost: parser errors, header count, framing, the gate, then the
    // route. Only an action goes on to read a body.
    void headRead(beast::error_code error) {
        if (error == http::error::header_limit) return refuse(431, "the request head is too large");
        if (error == http::error::body_limit) return refuse(413, "the body is longer than 1024 bytes");
        if (error == beast::error::timeout || error == http::error::end_of_stream ||
            error == net::error::eof || error == net::error::operation_aborted ||
            error == net::error::connection_reset) {
            // The far end is gone, too slow or cut off by abort(), so there is no answer;
            // returning drops the last reference and the connection closes.
            return;
        }
        if (error) return refuse(400, "malformed request");
        auto& request = parser_->get();
        // Repeated headers count one by one: 64 lines pass, 65 are refused.
        if (static_cast<std::size_t>(std::distance(request.begin(), request.end())) > kHeaderLines) {
            return refuse(431, "too many header lines");
        }
        // The two state the body's length in different ways, so the request is turned away rather
        // than one of them believed.
        if (parser_->chunked() && request.count(http::field::content_length) > 0) {
            return refuse(400, "Content-Length and chunked together");
        }
        GateRequest asked;
        asked.method = view(request.method_string());
        asked.target = view(request.target());
        // Collects repeated headers too, so that the gate can see when one was sent twice. The
        // views point into parser_ and serve for this call.
        auto all = [&](http::field name, std::vector<std::string_view>& into) {
            const auto range = request.equal_range(name);
            for (auto it = range.first; it != range.second; ++it) into.push_back(view(it->value()));
        };
        all(http::field::host, asked.host);
        all(http::field::origin, asked.origin);
        all(http::field::authorization, asked.authorization);
        all(http::field::sec_websocket_protocol, asked.protocols);
        asked.upgrade = websocket::is_upgrade(request);
        const Admission admission = admit(asked, gate_);
        if (admission.status != 200) return refuse(admission.status, admission.reason, admission.allow);
        // Before the route is looked at, so an authenticated request can no longer be dropped as
        // the oldest waiting one while its answer is prepared.
        if (admission.authenticated && !promote()) return refuse(503, "too many connections");
        keepAlive_ = request.keep_alive();
        switch (admission.route) {
            case Route::Page:
                return answer(200, kPanelHtml, "text/html; charset=utf-8");
            case Route::Script:
                return answer(200, kPanelJs, "text/javascript; charset=utf-8");
            case Route::Style:
                return answer(200, kPanelCss, "text/css; charset=utf-8");
            case Route::PageData:
                return ask(Route::PageData, {});
            case Route::Socket:
                return upgrade(admission.helloNeeded);
            case Route::Action:
                break;
        }
        const auto type = request.find(http::field::content_type);
        // The count comes first: without the header, type is the end iterator and must not be
        // read. Browsers send this type across origins only after a preflight request.
        if (request.count(http::field::content_type) != 1 || !isJsonType(view(type->value()))) {
            return refuse(415, "actions are posted as application/json");
        }
        // A declared length of 1025 is refused before the body is read. A chunked body declares
        // none, and runs into the parser's limit in bodyRead().
        if (const auto length = parser_->content_length(); length && *length > kBodyLimit) {
            return refuse(413, "the body is longer than 1024 bytes");
        }
        stream_.expires_after(kBodyTime);
        http::async_read(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code read, std::size_t) { self->bodyRead(read); });
    }

    void bodyRead(beast::error_code error) {
        if (error == http::error::body_limit) return refuse(413, "the body is longer than 1024 bytes");
        if (error == beast::error::timeout || error == net::error::operation_aborted) return;
        if (error) return refuse(400, "malformed request");
        ask(Route::Action, std::move(parser_->get().body()));
    }

    // Moves the connection from waiting to the authenticated count, once; later requests on it
    // return true straight away. On false it stays in waiting.
    bool promote() {
        if (!waiting_) return true;
        if (owner_.authenticated >= kMaxAuthenticated) return false;
        owner_.waiting.erase(place_);
        waiting_ = false;
        counted_ = true;
        ++owner_.authenticated;
        return true;
    }

    void ask(Route route, std::string body) {
        // The user may take any time to answer; answer() sets a deadline again for the write.
        stream_.expires_never();
        std::weak_ptr<HttpSession> weak = shared_from_this();
        // The callback holds a weak pointer, so a user that keeps it does not keep the session,
        // and an answer for a session already gone is dropped. Answering within this call works
        // too: the write's handler runs later from the io loop, after pending_ is set.
        owner_.setup.user->api(route, std::move(body), [weak](HttpAnswer given) {
            if (auto self = weak.lock()) self->answer(given.status, given.body, "application/json");
        });
        // The answer may come later: the session lives until it is written.
        pending_ = shared_from_this();
    }

    void upgrade(bool helloNeeded) {
        std::size_t owing = 0;
        for (const auto& open : owner_.sockets) {
            if (open->waitingForHello()) ++owing;
        }
        // Each kind is measured against its own limit. With 19 sockets of which 3 still owe the
        // token, 19 - 3 = 16 fills the pages' room, yet 5 more may come in to say hello.
        const bool full =
            helloNeeded ? owing >= kMaxHelloSockets : owner_.sockets.size() - owing >= kMaxPageSockets;
        if (full || owner_.stopping) return refuse(503, "too many pages are open");
        // The stream moves out, so this session must not touch it again; it ends when the current
        // handler returns.
        auto socket = std::make_shared<SocketSession>(owner_, std::move(stream_), owner_.nextPage++);
        owner_.sockets.insert(socket);
        socket->start(parser_->release(), helloNeeded);
    }

    void refuse(int status, const std::string& why, const std::string& allow = {}) {
        // The rest of a refused request may be unread, and on a kept connection it would be taken
        // for the next head.
        keepAlive_ = false;
        answer(status, errorJson(why), "application/json", allow);
    }

    void answer(int status, const std::string& body, const char* type, const std::string& allow = {}) {
        // Shared with the write's handler, since the write refers to the response until it ends.
        auto response =
            std::make_shared<http::response<http::string_body>>(static_cast<http::status>(status), 11);
        response->set(http::field::content_type, type);
        response->set(http::field::cache_control, "no-store");
        response->set("X-Content-Type-Options", "nosniff");
        response->set("X-Frame-Options", "DENY");
        response->set("Referrer-Policy", "no-referrer");
        response->set(
            "Content-Security-Policy",
            "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self'; "
            "base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
        if (!allow.empty()) response->set(http::field::allow, allow);
        response->body() = body;
        response->keep_alive(keepAlive_ && !owner_.stopping);
        // Sets Content-Length from the body, so it comes after the body is in place.
        response->prepare_payload();
        stream_.expires_after(kBodyTime);
        http::async_write(stream_, *response,
                          [self = shared_from_this(), response](beast::error_code error, std::size_t) {
                              // Ends the session's hold on itself from ask(); the handler's own
                              // reference carries it to the end of this call.
                              self->pending_.reset();
                              if (error || !response->keep_alive()) {
                                  beast::error_code ignored;
                                  self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                                  return;
                              }
                              self->idle();
                          });
    }

    Transport::Impl& owner_;
    beast::tcp_stream stream_;
    // 16384 + 1024 = 17408 bytes at most, one head and one body of full size.
    beast::flat_buffer buffer_{kHeadLimit + kBodyLimit};
    std::optional<http::request_parser<http::string_body>> parser_;
    GateSetup gate_;
    // List iterators stay valid while other entries go, so the session can take itself out without
    // a search.
    std::list<HttpSession*>::iterator place_;
    bool waiting_ = true;
    bool counted_ = false;
    bool keepAlive_ = false;
    std::shared_ptr<HttpSession> pending_;
};

void Transport::Impl::accept() {
    acceptor.async_accept([self = shared_from_this()](beast::error_code error, tcp::socket socket) {
        // After stop() the chain ends here; otherwise a failed accept is followed by the next one
        // like a good one.
        if (self->stopping) return;
        if (!error) {
            if (self->waiting.size() >= kMaxWaiting) self->waiting.front()->abort();
            std::make_shared<HttpSession>(*self, std::move(socket))->start();
        }
        self->accept();
    });
}

// Looks every 20 ms whether the sockets have ended, and does not ask them to: a user with last
// words calls close() on its sockets before stop(). Those left at the deadline are cut off.
void Transport::Impl::finishStop(std::chrono::steady_clock::time_point deadline) {
    auto timer = std::make_shared<net::steady_timer>(io);
    timer->expires_after(std::chrono::milliseconds(20));
    timer->async_wait([self = shared_from_this(), timer, deadline](beast::error_code) {
        if (self->sockets.empty() || std::chrono::steady_clock::now() > deadline) {
            for (const auto& socket : std::set<std::shared_ptr<SocketSession>>(self->sockets))
                socket->abort();
            // Ends run() even though other operations may still be pending.
            self->io.stop();
            return;
        }
        self->finishStop(deadline);
    });
}

Transport::Transport(TransportSetup setup) : impl_(std::make_shared<Impl>(std::move(setup))) {}

// Drops the references held here; an operation still pending in io holds its own.
Transport::~Transport() {
    impl_->sockets.clear();
    impl_->tickers.clear();
}

// Each step runs only if those before it succeeded, so error reports the first failure.
// Connections are served once run() is called.
bool Transport::listen(std::string& error) {
    beast::error_code failure;
    const net::ip::address address = net::ip::make_address(impl_->setup.address, failure);
    if (failure) {
        error = "not an IP address: " + impl_->setup.address;
        return false;
    }
    const tcp::endpoint endpoint(address, static_cast<unsigned short>(impl_->setup.port));
    impl_->acceptor.open(endpoint.protocol(), failure);
    // Keeps an IPv6 listener to IPv6, so "::" does not take IPv4 connections as well. This and the
    // next option must be set before bind.
    if (!failure && address.is_v6()) impl_->acceptor.set_option(net::ip::v6_only(true), failure);
    if (!failure) impl_->acceptor.set_option(net::socket_base::reuse_address(true), failure);
    if (!failure) impl_->acceptor.bind(endpoint, failure);
    if (!failure) impl_->acceptor.listen(net::socket_base::max_listen_connections, failure);
    if (failure) {
        error = failure.message();
        return false;
    }
    // Read back from the socket, since port 0 lets the system choose one.
    impl_->port = impl_->acceptor.local_endpoint().port();
    impl_->accept();
    return true;
}

int Transport::port() const { return impl_->port; }

void Transport::post(std::function<void()> call) { net::post(impl_->io, std::move(call)); }

// The first tick comes one interval after the call. Touches the list of tickers without a lock, so
// call it before run() or on the transport's thread.
void Transport::every(std::chrono::milliseconds interval, std::function<void()> tick) {
    auto ticker = std::make_shared<Ticker>(impl_->io, interval, std::move(tick));
    impl_->tickers.push_back(ticker);
    ticker->arm();
}

void Transport::run() { impl_->io.run(); }

// A second call does nothing. stopping is set first, so that an accept already completed is
// dropped and an answer written from now on does not keep its connection.
void Transport::stop() {
    Impl& impl = *impl_;
    if (impl.stopping) return;
    impl.stopping = true;
    beast::error_code ignored;
    impl.acceptor.close(ignored);
    for (auto& ticker : impl.tickers) ticker->timer.cancel();
    for (HttpSession* session : std::set<HttpSession*>(impl.sessions)) session->abort();
    impl.finishStop(std::chrono::steady_clock::now() + kLastWordsTime);
}

}  // namespace zelvo::panel
