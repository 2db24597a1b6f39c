/*
 * Imitates a serial device server on loopback, with one background thread, serve(), doing the
 * socket work. Received bytes go from the client socket into buffer_, then moveLine() puts them on
 * line_ at the pace of byteTime_, each with its time. When buffer_ is full the socket is no longer
 * read, so TCP itself holds the client back. Commands and queries from other threads share this
 * state under mutex_; the private helpers take no lock themselves and rely on their caller holding
 * it, except in the constructor, where no thread runs yet.
 */
#include "device_server.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace zelvo::test {

namespace {

constexpr std::size_t kBuffer = 16;   // what the server holds for its line
constexpr int kReceiveBuffer = 4096;  // so that a stalled server soon takes nothing
constexpr std::uint8_t kComPort = 44;

DeviceServer::Options forScheme(const char* scheme) {
    DeviceServer::Options options;
    options.telnet = std::string(scheme) == "rfc2217";
    return options;
}

}  // namespace

// Members are built in their declared order, so server is already listening and knows its port
// when openLine() connects to it. They are destroyed in reverse: the line closes before its server
// goes.
ServedLine::ServedLine(const char* scheme)
    : server(forScheme(scheme)),
      opened(line::openLine(server.port(scheme), {DeviceServer::Options{}.baud, 8, 'N', 1})) {}

// The size test comes first because it guards the indexing. Bytes 0, 1 and 6 are not looked at, so
// FF 01 00 00 00 00 01 is a stop, and so is the same frame with another second byte.
bool DeviceServer::LineFrame::isStop() const {
    return bytes.size() == 7 && bytes[2] == 0 && bytes[3] == 0 && bytes[4] == 0 && bytes[5] == 0;
}

// The time per byte is rounded up to a whole microsecond: at 4800 baud and 10 bits, (10000000 +
// 4799) / 4800 gives 2084. The baud is the divisor, so it must not be zero.
DeviceServer::DeviceServer(Options options)
    : options_(options), byteTime_((1'000'000LL * options.bitsPerByte + options.baud - 1) / options.baud) {
    // Listening starts before the thread does, so port_ is set when the constructor returns and
    // openListener() needs no lock here.
    openListener();
    thread_ = std::thread([this] { serve(); });
}

DeviceServer::~DeviceServer() {
    // serve() looks at done_ once a round and its poll lasts at most 1 ms, so the join is short.
    // The sockets are closed only after it, when no other thread uses them.
    done_ = true;
    thread_.join();
    if (client_ >= 0) ::close(client_);
    if (listener_ >= 0) ::close(listener_);
}

std::string DeviceServer::port(const char* scheme) const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
}

std::chrono::microseconds DeviceServer::byteTime() const { return byteTime_; }

// On the first call port_ is 0 and the system picks a free port, which getsockname() reads back;
// later calls bind that same port again. SO_REUSEADDR allows this while old connections linger.
// The small receive buffer is set before listen() so that accepted sockets inherit it.
bool DeviceServer::openListener() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    int small = kReceiveBuffer;
    ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 4) != 0) {
        ::close(listener);
        return false;
    }
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    listener_ = listener;
    events_.push_back("listening " + std::to_string(port_));
    return true;
}

// Lingering for zero seconds makes the close send a reset instead of an orderly end. The event is
// written before buffer_ is cleared, since it reports how many bytes are lost. A new reader_ keeps
// a half-received Telnet sequence from reaching the next client. Without a client nothing happens,
// so no second "left" is logged.
void DeviceServer::dropClient(bool resetIt) {
    if (client_ < 0) return;
    if (resetIt) {
        const linger abrupt{1, 0};
        ::setsockopt(client_, SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
    }
    ::close(client_);
    client_ = -1;
    events_.push_back("left " + std::to_string(buffer_.size()));
    buffer_.clear();
    reader_ = line::telnet::Reader{};
}

void DeviceServer::carry() {
    std::lock_guard<std::mutex> lock(mutex_);
    mode_ = Mode::Carry;
}

// Only reading stops: up to 16 bytes already in buffer_ still go out on the line, and new clients
// are still accepted.
void DeviceServer::stall() {
    std::lock_guard<std::mutex> lock(mutex_);
    mode_ = Mode::Stall;
}

// The mode matters only when a client is accepted; one already connected stays and is still read.
void DeviceServer::busy(const std::string& words) {
    std::lock_guard<std::mutex> lock(mutex_);
    mode_ = Mode::Busy;
    busyWords_ = words;
}

// Clearing restarting_ cancels a pending restart, which would otherwise open the listener again. A
// connected client is kept.
void DeviceServer::refuse() {
    std::lock_guard<std::mutex> lock(mutex_);
    restarting_ = false;
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
}

void DeviceServer::listen() {
    std::lock_guard<std::mutex> lock(mutex_);
    restarting_ = false;
    if (listener_ < 0) openListener();
}

void DeviceServer::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    dropClient(true);
}

// Returns at once; serve() opens the listener when backAt_ has passed. An earlier stall or busy
// does not outlast the restart, while line_ and connections_ are kept.
void DeviceServer::restart(std::chrono::milliseconds down) {
    std::lock_guard<std::mutex> lock(mutex_);
    dropClient(true);
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
    restarting_ = true;
    backAt_ = Clock::now() + down;
    mode_ = Mode::Carry;
}

std::vector<DeviceServer::LineByte> DeviceServer::lineBytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return line_;
}

// Works on a copy, so the lock is not held during the scan. In FF 01 00 02 20 00 23 the five
// middle bytes add up to 23 hex, the last byte, so it is a frame and the scan jumps 7 bytes. On a
// mismatch it moves on by one byte, to find the next frame after stray bytes. Fewer than 7 bytes
// at the end are left out.
std::vector<DeviceServer::LineFrame> DeviceServer::frames() {
    const std::vector<LineByte> bytes = lineBytes();
    std::vector<LineFrame> frames;
    std::size_t i = 0;
    while (i + 7 <= bytes.size()) {
        unsigned sum = 0;
        for (std::size_t j = i + 1; j < i + 6; ++j) sum += bytes[j].value;
        if (bytes[i].value != 0xFF || (sum & 0xFF) != bytes[i + 6].value) {
            ++i;
            continue;
        }
        LineFrame frame{{}, bytes[i].at};
        for (std::size_t j = i; j < i + 7; ++j) frame.bytes.push_back(bytes[j].value);
        frames.push_back(std::move(frame));
        i += 7;
    }
    return frames;
}

int DeviceServer::connections() {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
}

bool DeviceServer::listening() {
    std::lock_guard<std::mutex> lock(mutex_);
    return listener_ >= 0;
}

// The count runs from the server's start, not from this call. The wait releases mutex_, which lets
// serve() go on and moveLine() wake it.
bool DeviceServer::waitForBytes(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return line_.size() >= count; });
}

bool DeviceServer::waitForConnections(int count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return connections_ >= count; });
}

std::vector<std::string> DeviceServer::takeEvents() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> taken;
    taken.swap(events_);
    return taken;
}

void DeviceServer::takeClient() {
    const int accepted = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0) return;
    if (mode_ == Mode::Busy) {
        // A Telnet server offers its options before it says anything.
        std::vector<std::uint8_t> said;
        if (options_.telnet) {
            said = {line::telnet::kIac, line::telnet::kWill, line::telnet::kSuppressGoAhead,
                    line::telnet::kIac, line::telnet::kWill, kComPort};
        }
        said.insert(said.end(), busyWords_.begin(), busyWords_.end());
        // In one piece and pushed out before the close: a close with the
        // client's bytes unread resets the connection and throws away
        // whatever the system still held back, so two sends could lose the
        // words to the wait for the first one's acknowledgement.
        const int on = 1;
        ::setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ::send(accepted, said.data(), said.size(), MSG_NOSIGNAL);
        ::shutdown(accepted, SHUT_WR);
        ::close(accepted);
        // Clients turned away are not counted in connections_ and log no event.
        return;
    }
    if (client_ >= 0) {
        ::close(accepted);  // one client at a time
        return;
    }
    client_ = accepted;
    ++connections_;
    lineFree_ = Clock::now();
    events_.push_back("connected");
    changed_.notify_all();
}

// WILL is answered with DO or DONT, and DO with WILL or WONT; WONT and DONT get no reply. An offer
// of option 44, IAC WILL 44, so brings back IAC DO 44.
void DeviceServer::telnetAnswers(const std::vector<line::telnet::Event>& events) {
    std::vector<std::uint8_t> out;
    for (const line::telnet::Event& event : events) {
        if (event.kind == line::telnet::Event::Kind::Option) {
            const bool known = event.option == line::telnet::kBinary ||
                               event.option == line::telnet::kSuppressGoAhead || event.option == kComPort;
            std::uint8_t verb = 0;
            if (event.verb == line::telnet::kWill) verb = known ? line::telnet::kDo : line::telnet::kDont;
            if (event.verb == line::telnet::kDo) verb = known ? line::telnet::kWill : line::telnet::kWont;
            if (verb != 0) out.insert(out.end(), {line::telnet::kIac, verb, event.option});
        } else if (event.option == kComPort && !event.body.empty() && event.body[0] < 100) {
            // The speed is four bytes, highest first: 00 00 25 80 is 9600, which makes byteTime_
            // 1042 microseconds. A speed of 0 leaves byteTime_ alone and so never becomes the
            // divisor.
            if (event.body[0] == 1 && event.body.size() == 5) {
                const std::uint32_t baud = static_cast<std::uint32_t>(event.body[1]) << 24 |
                                           static_cast<std::uint32_t>(event.body[2]) << 16 |
                                           static_cast<std::uint32_t>(event.body[3]) << 8 | event.body[4];
                if (baud > 0)
                    byteTime_ =
                        std::chrono::microseconds((1'000'000LL * options_.bitsPerByte + baud - 1) / baud);
            }
            // The confirmation carries the command's code plus 100, so 1 is answered as 101,
            // followed by the value as it was received.
            out.insert(out.end(), {line::telnet::kIac, line::telnet::kSb, kComPort,
                                   static_cast<std::uint8_t>(event.body[0] + 100)});
            line::telnet::appendEscaped(out, event.body.data() + 1, event.body.size() - 1);
            out.insert(out.end(), {line::telnet::kIac, line::telnet::kSe});
        }
    }
    if (!out.empty()) ::send(client_, out.data(), out.size(), MSG_NOSIGNAL);
}

// Asks for no more than buffer_ has room for. serve() calls this only when there is room, which
// matters: a recv() of zero bytes returns 0 and would look like the client leaving. MSG_DONTWAIT
// keeps it from blocking with mutex_ held.
void DeviceServer::readClient() {
    std::uint8_t raw[kBuffer];
    const ssize_t got = ::recv(client_, raw, kBuffer - buffer_.size(), MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
        dropClient(false);  // what waits for the line is dropped
        return;
    }
    if (got < 0) return;
    if (!options_.telnet) {
        buffer_.insert(buffer_.end(), raw, raw + got);
        return;
    }
    std::vector<std::uint8_t> data;
    std::vector<line::telnet::Event> events;
    reader_.feed(raw, static_cast<std::size_t>(got), data, events);
    buffer_.insert(buffer_.end(), data.begin(), data.end());
    telnetAnswers(events);
}

// With 2084 microseconds a byte, three bytes waiting from time 0 and a wake at 5000, the bytes are
// stamped 0, 2084 and 4168, and lineFree_ becomes 6252.
void DeviceServer::moveLine(Clock::time_point now) {
    // The line's own clock: a byte waiting goes when the one before it is
    // out, however late this thread wakes.
    while (!buffer_.empty() && now >= lineFree_) {
        line_.push_back({buffer_.front(), lineFree_});
        buffer_.pop_front();
        lineFree_ += byteTime_;
        changed_.notify_all();
    }
    // Idle time is not saved up: otherwise a later byte would be stamped in the past. A lineFree_
    // still ahead stays, since the last byte is still going out.
    if (buffer_.empty() && lineFree_ < now) lineFree_ = now;
}

void DeviceServer::serve() {
    while (!done_) {
        // poll() ignores an entry whose descriptor is negative, so -1 means not watched.
        pollfd watch[2]{{-1, POLLIN, 0}, {-1, POLLIN, 0}};
        {
            // This lock ends with the block, before poll(), so that commands can get in while the
            // thread waits.
            std::lock_guard<std::mutex> lock(mutex_);
            const Clock::time_point now = Clock::now();
            if (restarting_ && now >= backAt_) {
                restarting_ = false;
                openListener();
            }
            moveLine(now);
            watch[0].fd = listener_;
            if (client_ >= 0 && mode_ != Mode::Stall && buffer_.size() < kBuffer) watch[1].fd = client_;
        }
        // The 1 ms limit also paces moveLine(), which must run even when no socket has news.
        const int ready = ::poll(watch, 2, 1);
        if (ready <= 0) continue;
        std::lock_guard<std::mutex> lock(mutex_);
        // A command may have closed what was polled; only what is still open.
        if ((watch[0].revents & POLLIN) != 0 && watch[0].fd == listener_ && listener_ >= 0) takeClient();
        // Any event counts, not just POLLIN, so that a hang-up or error reaches recv() and ends
        // the client.
        if (watch[1].revents != 0 && watch[1].fd == client_ && client_ >= 0 && mode_ != Mode::Stall) {
            // The clock was last set before the poll, and a byte must not be stamped earlier than
            // it arrived.
            if (buffer_.empty()) lineFree_ = std::max(lineFree_, Clock::now());
            readClient();
        }
    }
}

}  // namespace zelvo::test
