// The line to the cameras: one interface, whatever carries it (a local
// serial port, a Windows COM port, a serial device server over TCP).
#pragma once

#include <cstddef>
#include <cstdint>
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

    // Writes one frame whole and waits until the line can take it (a
    // device server: until it is at most one frame ahead of the serial
    // line's rate). False when the line failed: error() says why and the
    // line stays failed. False with error() empty: a stop request ended the
    // wait before any of the frame was handed over (a stop frame is not
    // cut so); the line is fine and takes the stops that follow.
    virtual bool write(const std::uint8_t* bytes, std::size_t count) = 0;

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

// The ports openLine takes, one line each, for both tools' --help.
std::string portsHelp();

}  // namespace zelvo::line
