// The line to the cameras: one interface, whatever carries it (a local
// serial port, a Windows COM port, a serial device server over TCP).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "line_settings.hpp"

namespace zelvo::line {

class Line {
public:
    enum class ReadStatus { Data, Timeout, Closed, Failed };
    struct ReadResult {
        ReadStatus status = ReadStatus::Timeout;
        std::size_t count = 0;
    };

    virtual ~Line() = default;

    // How far a written frame got.
    enum class Taken {
        // Taken by the line: a serial port's drain returned; over a device
        // server the system's send queue emptied and the frame's time on the
        // camera line has passed.
        ByLine,
        // Handed over, and nothing more is known: where the system cannot
        // tell (Windows sockets), or a stop request ended the wait for the
        // line after the frame was handed.
        Handed,
        // A stop request ended the wait before any byte was handed over;
        // the line is fine and takes the stops that follow.
        NotSent,
        // The line failed: error() says why, and it stays failed.
        Failed,
        // Written whole, then the line failed before the frame was known to
        // have left: it may have reached the camera. The line stays failed,
        // as with Failed.
        Lost,
    };

    // Writes one frame whole and returns once the line took it (or it
    // could not), so that at most the frame being taken is ahead of a stop.
    // A stop frame is not cut by a stop request: it waits on through it.
    virtual Taken write(const std::uint8_t* bytes, std::size_t count) = 0;

    // What a write that went well returns on this line: ByLine, or Handed
    // where the system cannot tell more.
    virtual Taken bestTaken() const { return Taken::ByLine; }

    // The words for how far a frame got on this kind of line: "taken by the
    // line", "handed to the device server", "not sent", "not taken by the
    // line", "handed to the device server, then the line failed: ...".
    std::string takenWords(Taken taken) const;

    // A serial port of this machine: a frame not known to have left waits
    // in the port, not in a device server.
    virtual bool serialPort() const { return false; }

    // Ends the session on the line: waits (a short bounded time) until the
    // frames written have left, on a device server also until it has had
    // the time to put them on its serial line and has seen the end. False
    // when they did not all go out; error() says why. Nothing is written
    // after it.
    virtual bool finish() { return error().empty(); }

    // Waits up to timeoutMs for bytes. Closed: the peer hung up or the input
    // ended; Failed: error() says why.
    virtual ReadResult read(std::uint8_t* buffer, std::size_t size, int timeoutMs) = 0;

    // What happened on the line besides bytes: a host came or went on a
    // listening line ("host 127.0.0.1:40124 connected").
    struct Notice {
        enum class Kind { PeerConnected, PeerLeft };
        Kind kind = Kind::PeerConnected;
        std::string text;
    };
    // The notices since the last call; most lines have none.
    virtual std::vector<Notice> takeNotices() { return {}; }

    // Asks the port to mark in the byte stream what it received with errors,
    // as Linux's PARMRK does: a framing or parity error as FF 00 X, a break
    // as FF 00 00, a data byte FF as FF FF. Marked: it now does; Doubled:
    // the stream has the form (every FF doubled) but the port can have no
    // errors to mark (a pseudo-terminal).
    enum class ErrorMarks { None, Doubled, Marked };
    virtual ErrorMarks markErrors() { return ErrorMarks::None; }

    // The port as the user named it, for messages.
    virtual const std::string& name() const = 0;
    virtual const std::string& error() const = 0;
};

// The one wording of a lost line, naming the port, for every tool.
std::string lostLine(const std::string& port, const std::string& why);

// Whether a write's frame left this side for the line (taken or handed).
inline bool wentOut(Line::Taken taken) {
    return taken == Line::Taken::ByLine || taken == Line::Taken::Handed;
}

// The line failed on the frame, whether or not it had been handed over.
inline bool failedOn(Line::Taken taken) { return taken == Line::Taken::Failed || taken == Line::Taken::Lost; }

// Whether a frame stops what the camera does: all of its command and data
// bytes zero.
bool isStopFrame(const std::uint8_t* bytes, std::size_t count);

struct OpenedLine {
    std::unique_ptr<Line> line;  // null when the port could not be opened
    std::string error;           // why not
    bool lineFailed = false;  // the line itself failed (a refused or timed-out connection), not a usage error
    bool stopped = false;     // a stop request ended the opening; error says where
    std::vector<std::string> warnings;  // settings the port did not keep, ...
};

// Opens the port the user named with the given settings.
OpenedLine openLine(const std::string& port, const LineSettings& settings);

// Opens a port again after it was lost (a device server stopped, killed or
// restarted; a USB adapter pulled and put back), with its settings set and,
// where the port reads them back or confirms them, confirmed again. Tries
// until the port is back, until limitMs has passed (less than 0: no limit)
// or until a stop request or ended ends it, within 100 ms of either.
// The back-off between two tries of reopenLine: the first pause, doubled
// after each failed try up to the longest.
constexpr int kReopenPauseMs = 200;
constexpr int kLongestReopenPauseMs = 3200;
// The pause after a try that followed pauseMs and failed.
constexpr int nextReopenPauseMs(int pauseMs, int longestMs = kLongestReopenPauseMs) {
    const int doubled = pauseMs * 2 < kReopenPauseMs ? kReopenPauseMs : pauseMs * 2;
    const int longest = longestMs < kReopenPauseMs ? kReopenPauseMs : longestMs;
    return doubled < longest ? doubled : longest;
}

struct ReopenPlan {
    int limitMs = 10000;
    // Of limitMs, what earlier tries of the same loss used already: the
    // tries get the rest, and a run-out names the whole limit.
    int usedMs = 0;
    const std::atomic<bool>* ended = nullptr;               // besides the stop request
    std::function<void(const std::string& why)> failedTry;  // each try that failed, and why
    // The pause before the first try (0: at once), and the longest pause
    // between tries (nextReopenPauseMs).
    int firstPauseMs = 0;
    int longestPauseMs = kLongestReopenPauseMs;
};
// Not back in time: lineFailed and an error naming the port and the last
// try's reason; ended: stopped.
OpenedLine reopenLine(const std::string& port, const LineSettings& settings, const ReopenPlan& plan);

// The ports openLine takes, one line each, for both tools' --help.
std::string portsHelp();

}  // namespace zelvo::line
