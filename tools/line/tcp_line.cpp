/*
 * Carries a serial line's frames over TCP, either by connecting to a device server or by listening
 * as its far end. Both openers split the address, obtain a socket and wrap it in a Line, or return
 * an error with no line. The client keeps one connection and paces its frames to the serial
 * settings. The listener alternates between a listening socket and a connected peer: reads and
 * writes wait for a host, and a read that finds the host gone opens the port again.
 */
#include "tcp_line.hpp"

#include <chrono>
#include <optional>

#include "connection.hpp"
#include "deadline.hpp"
#include "socket_system.hpp"

namespace zelvo::line {

namespace {

class TcpLine final : public Line {
public:
    // The name is copied into name_ before it is moved into the connection, because members
    // initialise in declaration order and name_ is declared first.
    TcpLine(net::Socket socket, std::string name, const LineSettings& settings)
        : name_(name), connection_(std::move(socket), std::move(name)) {
        connection_.carriesLine(settings);
    }

    Taken write(const std::uint8_t* bytes, std::size_t count) override {
        // Every byte of the frame goes on the serial line, so both counts are the same.
        return connection_.sendFrame(bytes, count, count, isStopFrame(bytes, count));
    }
    // Linux can tell which bytes the peer has acknowledged, which allows the stronger answer;
    // elsewhere Handed is the most that can be reported.
    Taken bestTaken() const override { return net::kSystemTellsTaken ? Taken::ByLine : Taken::Handed; }
    bool finish() override { return connection_.finish(); }
    ReadResult read(std::uint8_t* buffer, std::size_t size, int timeoutMs) override {
        return connection_.receive(buffer, size, timeoutMs);
    }
    const std::string& name() const override { return name_; }
    const std::string& error() const override { return connection_.error(); }

private:
    std::string name_;
    net::Connection connection_;
};

// The far end of a device server's TCP port: one peer at a time, as a
// serial line has one host; when the peer leaves, the port listens again for
// the next, so that one simulator serves one bench session after another.
class ListeningLine final : public Line {
public:
    ListeningLine(net::Socket listener, net::HostPort bound, std::string name)
        : listener_(std::move(listener)), bound_(std::move(bound)), name_(std::move(name)) {}

    Taken write(const std::uint8_t* bytes, std::size_t count) override {
        if (!peer_ && !awaitPeer(net::Connection::kStallLimitMs)) {
            // When nobody came in time, awaitPeer() leaves error_ empty. Once set here, it makes
            // later calls of awaitPeer() fail at once.
            if (error_.empty()) {
                error_ = "line blocked: nobody connected to " + name_;
            }
            return Taken::Failed;
        }
        // With 0 line bytes the frame is not paced, since no serial line lies behind this peer.
        return peer_->sendFrame(bytes, count, 0, isStopFrame(bytes, count));
    }

    ReadResult read(std::uint8_t* buffer, std::size_t size, int timeoutMs) override {
        const auto start = std::chrono::steady_clock::now();
        if (!peer_) {
            if (!awaitPeer(timeoutMs)) {
                return {error_.empty() ? ReadStatus::Timeout : ReadStatus::Failed, 0};
            }
            const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start);
            // The wait for a host counts against the caller's limit: of 500 ms with 120 spent, 380
            // remain for receiving, and a wait that used it all leaves 0.
            timeoutMs = timeoutMs > spent.count() ? timeoutMs - static_cast<int>(spent.count()) : 0;
        }
        const ReadResult result = peer_->receive(buffer, size, timeoutMs);
        if (result.status == ReadStatus::Closed) {
            notices_.push_back({Notice::Kind::PeerLeft, "host " + peerName_ + " left"});
            // The old connection is finished and closed before the port is bound again, and with
            // peer_ empty, error() gives error_ if listening fails.
            peer_.reset();
            listenAgain();
            // A host that leaves is no failure: the caller sees a timeout, and its next read waits
            // for another host.
            return {error_.empty() ? ReadStatus::Timeout : ReadStatus::Failed, 0};
        }
        return result;
    }

    const std::string& name() const override { return name_; }
    const std::string& error() const override { return peer_ ? peer_->error() : error_; }
    std::vector<Notice> takeNotices() override {
        std::vector<Notice> taken;
        taken.swap(notices_);
        return taken;
    }

private:
    bool awaitPeer(int timeoutMs) {
        if (!error_.empty()) {
            return false;
        }
        Deadline deadline(timeoutMs);
        net::Wait wait = net::Wait::Timeout;
        while (wait == net::Wait::Timeout && !deadline.over()) {
            wait = net::waitReadable(listener_, deadline.sliceMs());
        }
        if (wait == net::Wait::Timeout) {
            return false;
        }
        std::string why;
        net::Socket accepted = net::acceptConnection(listener_, why);
        if (!accepted.valid()) {
            // A failed accept that gives no reason leaves error_ empty, so a later call can wait
            // again; one with a reason fails the line for good.
            if (!why.empty()) {
                error_ = "cannot take a connection on " + name_ + ": " + why;
            }
            return false;
        }
        // One peer at a time: a second host is refused while this one is on.
        listener_.close();
        peerName_ = net::peerAddress(accepted);
        notices_.push_back({Notice::Kind::PeerConnected, "host " + peerName_ + " connected"});
        peer_.emplace(std::move(accepted), name_);
        return true;
    }

    void listenAgain() {
        std::string why;
        listener_ = net::listenOn(bound_, why);
        if (!listener_.valid()) {
            error_ = "cannot listen on " + name_ + " again: " + why;
        }
    }

    net::Socket listener_;
    net::HostPort bound_;  // with the port the system chose for port 0
    std::string name_;
    std::string error_;
    std::optional<net::Connection> peer_;
    std::string peerName_;
    std::vector<Notice> notices_;
};

}  // namespace

OpenedLine openTcpClient(const std::string& port, const std::string& address, const LineSettings& settings,
                         OpenUntil until) {
    OpenedLine opened;
    const auto where = net::splitHostPort(address);
    if (!where) {
        opened.error = "unusable port '" + port + "': expected socket://HOST:PORT";
        return opened;
    }
    net::Socket socket = net::connectTo(*where, until, opened.error);
    if (!socket.valid()) {
        opened.stopped = tools::stopRequested();
        opened.lineFailed = !opened.stopped;
        return opened;
    }
    opened.line = std::make_unique<TcpLine>(std::move(socket), port, settings);
    return opened;
}

OpenedLine openTcpListener(const std::string& port, const std::string& address) {
    OpenedLine opened;
    const auto where = net::splitHostPort(address);
    if (!where) {
        opened.error = "unusable port '" + port + "': expected socket-listen://HOST:PORT";
        return opened;
    }
    net::Socket listener = net::listenOn(*where, opened.error);
    if (!listener.valid()) {
        return opened;
    }
    const std::string bound = net::localAddress(listener);
    opened.line = std::make_unique<ListeningLine>(
        std::move(listener), net::splitHostPort(bound).value_or(*where), "socket-listen://" + bound);
    return opened;
}

}  // namespace zelvo::line
