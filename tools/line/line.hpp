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

    // Writes all bytes and waits until they have left for the line. False
    // when the line failed; error() says why and the line stays failed.
    virtual bool write(const std::uint8_t* bytes, std::size_t count) = 0;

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

struct OpenedLine {
    std::unique_ptr<Line> line;  // null when the port could not be opened
    std::string error;           // why not
    bool lineFailed = false;  // the line itself failed (a refused or timed-out connection), not a usage error
    std::vector<std::string> warnings;  // settings the port did not keep, ...
};

// Opens the port the user named with the given settings.
OpenedLine openLine(const std::string& port, const LineSettings& settings);

}  // namespace zelvo::line
