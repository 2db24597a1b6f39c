/*
 * Drives the serial port of a network device server as a Line, over Telnet on one TCP connection.
 * openRfc2217 connects, lets setUp negotiate the options and send five port settings, and starts
 * the line's pacing once that exchange is over. Everything received goes through pump, which sorts
 * it into line data, option requests to answer and confirmations to note. Both setUp and read turn
 * pump, so negotiation goes on during ordinary reads, and line data that arrives during set-up
 * waits in data_ for the first read.
 */
#include "rfc2217_line.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>

#include "connection.hpp"
#include "deadline.hpp"
#include "socket_system.hpp"
#include "tcp_line.hpp"
#include "telnet/framing.hpp"
#include "telnet/negotiation.hpp"

namespace zelvo::line {

namespace {

// COM-PORT-OPTION commands from client to server; the server answers each
// with the same code plus 100 and the value it has in use.
enum ComPortCommand : std::uint8_t {
    kSetBaudRate = 1,
    kSetDataSize = 2,
    kSetParity = 3,
    kSetStopSize = 4,
    kSetControl = 5,
};
constexpr std::uint8_t kServerReply = 100;
constexpr std::uint8_t kNoFlowControl = 1;
// Has to equal the number of commands sendSettings sends: setUp stops waiting when confirmed_
// reaches it. Too high and each open would last until the deadline, too low and late confirmations
// would be reported as missing.
constexpr int kCommandCount = 5;

// Any letter other than O and E is sent as 1, no parity.
std::uint8_t parityCode(char parity) { return parity == 'O' ? 2 : parity == 'E' ? 3 : 1; }

// Also knows mark and space, which parityCode does not ask for but a server may have in use. An
// unknown code becomes '?', not '\0', because '\0' in kept_ means that no answer has come yet.
char parityLetter(std::uint32_t code) {
    switch (code) {
        case 1:
            return 'N';
        case 2:
            return 'O';
        case 3:
            return 'E';
        case 4:
            return 'M';
        case 5:
            return 'S';
        default:
            return '?';
    }
}

class Rfc2217Line final : public Line {
public:
    // name is copied into name_ before it is moved into connection_. Members are initialised in
    // the order they are declared, so name_ has to stay declared ahead of connection_.
    Rfc2217Line(net::Socket socket, std::string name)
        : name_(name), connection_(std::move(socket), std::move(name)) {
        connection_.speaksTelnet();
    }

    void carriesLine(const LineSettings& settings) { connection_.carriesLine(settings); }

    // Agrees the options, sets the remote port and waits a short time for
    // its confirmations: a warning for each setting not confirmed as asked.
    std::vector<std::string> setUp(const LineSettings& settings, OpenUntil until) {
        // The offers go first, since the settings may follow only when the server has agreed to
        // the option. When the send fails the list of warnings is empty, and openRfc2217 finds the
        // error through failed().
        const std::vector<std::uint8_t> ask = options_.offers();
        if (!connection_.send(ask.data(), ask.size())) {
            return {};
        }
        // The earlier of the two limits counts: with 500 ms left until the caller's limit the wait
        // is 500 ms, with 10 s left it is kSettingsReplyMs.
        Deadline deadline(
            std::min(until, Deadline::Clock::now() + std::chrono::milliseconds(kSettingsReplyMs)));
        bool sent = false;
        while (!connection_.failed()) {
            // The state turns to Yes inside pump, when the server's answer is read. sent keeps the
            // settings from going out again on later rounds.
            if (!sent && options_.ours(telnet::kComPort) == telnet::OptionState::Yes) {
                if (!sendSettings(settings)) {
                    return {};
                }
                sent = true;
            }
            // Tested before the next wait, so that a refusal or the fifth confirmation ends the
            // loop without another slice of waiting.
            if (options_.ours(telnet::kComPort) == telnet::OptionState::No ||
                (sent && confirmed_ == kCommandCount)) {
                break;
            }
            if (deadline.over()) {
                break;
            }
            pump(deadline.sliceMs());
        }
        // A lost connection or a stop request is not a matter of settings: openRfc2217 tests for
        // both after this returns and reports them as errors.
        if (connection_.failed() || deadline.stopped()) {
            return {};
        }
        // One warning stands for all the settings here, and the line is still opened: data can
        // pass with whatever settings the server has.
        if (!sent) {
            const char* why =
                options_.ours(telnet::kComPort) == telnet::OptionState::No ? "refused" : "did not answer";
            return {name_ + " " + why +
                    " the COM-PORT-OPTION: the device server keeps its own line settings"};
        }
        // Settings the server did not answer still have their empty value in kept_.
        std::vector<std::string> warnings = settingsNotKept(name_, settings, kept_);
        if (!control_) {
            warnings.push_back(name_ + " did not confirm no flow control");
        } else if (*control_ != kNoFlowControl) {
            warnings.push_back(name_ + " did not keep no flow control (it has flow control setting " +
                               std::to_string(*control_) + ")");
        }
        return warnings;
    }

    // The connection gets two lengths: the escaped bytes to send, and count, the bytes that take
    // time on the serial line. Telnet doubles a data byte of 0xFF, so 8 bytes with one 0xFF leave
    // as 9 but are paced as 8.
    Taken write(const std::uint8_t* bytes, std::size_t count) override {
        out_.clear();
        telnet::appendEscaped(out_, bytes, count);
        return connection_.sendFrame(out_.data(), out_.size(), count, isStopFrame(bytes, count));
    }

    Taken bestTaken() const override { return net::kSystemTellsTaken ? Taken::ByLine : Taken::Handed; }
    bool finish() override { return connection_.finish(); }

    ReadResult read(std::uint8_t* buffer, std::size_t size, int timeoutMs) override {
        Deadline deadline(timeoutMs);
        // pump also says Data when nothing but Telnet commands arrived. The loop therefore goes by
        // data_, and one deadline covers all its rounds, so negotiation traffic does not lengthen
        // the caller's timeout.
        while (data_.empty()) {
            const ReadResult got = pump(deadline.sliceMs());
            if (got.status != ReadStatus::Data && got.status != ReadStatus::Timeout) {
                return got;
            }
            if (data_.empty() && deadline.over()) {
                return {};
            }
        }
        // What does not fit stays for the next read: of 300 bytes waiting, a buffer of 256 leaves
        // 44.
        const std::size_t count = std::min(size, data_.size());
        std::copy_n(data_.begin(), count, buffer);
        data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(count));
        return {ReadStatus::Data, count};
    }

    const std::string& name() const override { return name_; }
    const std::string& error() const override { return connection_.error(); }

    bool failed() const { return connection_.failed(); }

private:
    // Builds all five commands into one buffer and sends them together, without waiting for an
    // answer between them. The answers are collected later by confirmation.
    bool sendSettings(const LineSettings& settings) {
        // The speed travels as four bytes, highest first: 115200 is 00 01 C2 00. The cast to
        // unsigned makes the shifts below plain byte extraction.
        const auto baud = static_cast<std::uint32_t>(settings.baud);
        std::vector<std::uint8_t> out;
        // Frames one command. Just the value is escaped: the IAC bytes of the frame itself have to
        // stay single to be read as commands.
        auto command = [&](std::uint8_t code, std::vector<std::uint8_t> value) {
            out.insert(out.end(), {telnet::kIac, telnet::kSb, telnet::kComPort, code});
            telnet::appendEscaped(out, value.data(), value.size());
            out.insert(out.end(), {telnet::kIac, telnet::kSe});
        };
        // The order the option recommends: speed, size, parity, stop bits.
        command(kSetBaudRate, {static_cast<std::uint8_t>(baud >> 24), static_cast<std::uint8_t>(baud >> 16),
                               static_cast<std::uint8_t>(baud >> 8), static_cast<std::uint8_t>(baud)});
        command(kSetDataSize, {static_cast<std::uint8_t>(settings.dataBits)});
        command(kSetParity, {parityCode(settings.parity)});
        command(kSetStopSize, {static_cast<std::uint8_t>(settings.stopBits)});
        command(kSetControl, {kNoFlowControl});
        return connection_.send(out.data(), out.size());
    }

    // One receive: data to data_, commands answered. Data means something
    // arrived, whether or not it held data.
    ReadResult pump(int timeoutMs) {
        std::array<std::uint8_t, 512> raw{};
        const ReadResult got = connection_.receive(raw.data(), raw.size(), timeoutMs);
        if (got.status != ReadStatus::Data) {
            return got;
        }
        // events_ and replies_ belong to one receive and start empty. data_ is added to instead,
        // as read may not have taken all of it.
        events_.clear();
        reader_.feed(raw.data(), got.count, data_, events_);
        replies_.clear();
        for (const telnet::Event& event : events_) {
            if (event.kind == telnet::Event::Kind::Option) {
                options_.answer(event.verb, event.option, replies_);
            } else if (event.option == telnet::kComPort) {
                // The other kind of event carries a command's body, here one for the
                // COM-PORT-OPTION.
                confirmation(event.body);
            }
        }
        // The answers to all option requests of this receive go out in one send.
        if (!replies_.empty() && !connection_.send(replies_.data(), replies_.size())) {
            return {ReadStatus::Failed, 0};
        }
        return got;
    }

    // Notes one answer of the server: a code, then the value with its highest byte first. The body
    // 101, 00, 00, 25, 80 (the value in hex) is a speed of 9600. Codes up to 100 are not server
    // answers and are ignored.
    void confirmation(const std::vector<std::uint8_t>& body) {
        if (body.empty() || body[0] <= kServerReply) {
            return;
        }
        std::uint32_t value = 0;
        for (std::size_t i = 1; i < body.size(); ++i) {
            value = value << 8 | body[i];
        }
        // The length is checked per setting, so an answer of the wrong size is not counted and its
        // setting stays unconfirmed.
        const bool oneByte = body.size() == 2;
        switch (body[0] - kServerReply) {
            case kSetBaudRate:
                if (body.size() == 5 && kept_.baud == 0) {
                    // -1 stands for a speed that is zero or too large to be real. Unlike 0 it
                    // counts as an answer, and the upper bound keeps the cast to int in range.
                    kept_.baud = value > 0 && value < 100000000 ? static_cast<int>(value) : -1;
                    ++confirmed_;
                }
                break;
            case kSetDataSize:
                if (oneByte && kept_.dataBits == 0) {
                    kept_.dataBits = static_cast<int>(value);
                    ++confirmed_;
                }
                break;
            case kSetParity:
                if (oneByte && kept_.parity == '\0') {
                    kept_.parity = parityLetter(value);
                    ++confirmed_;
                }
                break;
            case kSetStopSize:
                if (oneByte && kept_.stopBits == 0) {
                    kept_.stopBits = static_cast<int>(value);
                    ++confirmed_;
                }
                break;
            case kSetControl:
                // Flow control's code also answers queries of other controls
                // (break, DTR, RTS); only the first reply is ours.
                if (oneByte && !control_) {
                    control_ = static_cast<std::uint8_t>(value);
                    ++confirmed_;
                }
                break;
            default:
                break;  // line and modem state notices
        }
    }

    std::string name_;
    net::Connection connection_;
    telnet::Reader reader_;
    telnet::Negotiation options_{{telnet::kBinary, true, true},
                                 {telnet::kSuppressGoAhead, true, true},
                                 {telnet::kComPort, true, false}};
    KeptSettings kept_;
    // Empty until the server answers, so that an answer of 0 can be told from none.
    std::optional<std::uint8_t> control_;
    int confirmed_ = 0;
    std::vector<std::uint8_t> data_;
    std::vector<telnet::Event> events_;
    std::vector<std::uint8_t> replies_;
    std::vector<std::uint8_t> out_;
};

}  // namespace

// Each failure returns without a line. The order of the checks matters: a broken connection is
// reported ahead of a stop request, and the warnings of an unfinished set-up are dropped in both
// cases.
OpenedLine openRfc2217(const std::string& port, const std::string& address, const LineSettings& settings,
                       OpenUntil until) {
    OpenedLine opened;
    const auto where = net::splitHostPort(address);
    if (!where) {
        opened.error = "unusable port '" + port + "': expected rfc2217://HOST:PORT";
        return opened;
    }
    net::Socket socket = net::connectTo(*where, until, opened.error);
    if (!socket.valid()) {
        // connectTo has already set the error text. What remains is to say whether the user
        // stopped it or the line failed, one or the other.
        opened.stopped = tools::stopRequested();
        opened.lineFailed = !opened.stopped;
        return opened;
    }
    auto line = std::make_unique<Rfc2217Line>(std::move(socket), port);
    opened.warnings = line->setUp(settings, until);
    if (line->failed()) {
        opened.error = line->error();
        opened.lineFailed = true;
        opened.warnings.clear();
        return opened;
    }
    if (tools::stopRequested()) {
        opened.error = "stopped while setting up " + port;
        opened.stopped = true;
        opened.warnings.clear();
        return opened;
    }
    // Pacing starts here, after the negotiation, whose bytes do not go onto the serial line.
    line->carriesLine(settings);
    opened.line = std::move(line);
    return opened;
}

}  // namespace zelvo::line
