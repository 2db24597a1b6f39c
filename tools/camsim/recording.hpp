// A recording of what arrived on the line, as JSON Lines: a header (the
// tool, its version, the port, the line settings, the wall-clock start),
// then one object per frame or run of bytes holding none, with its time in
// microseconds from the start, its bytes in hex, and for a frame its
// address and decoding. Each line goes out with one write, so that a file
// cut by a signal or a full disk stays valid up to its last whole line.
// The format is described in docs/recording.md and
// docs/recording.schema.json.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "camera_bus.hpp"

namespace zelvo::camsim {

class RecordingWriter {
public:
    // Opens path for writing; error() says why not.
    RecordingWriter(const std::string& path, const std::string& port, const std::string& line);
    ~RecordingWriter();
    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

    // A frame or bytes holding none, microseconds after the start; other
    // events are not recorded.
    void event(const CameraBus::Event& event, long long micros);

private:
    void writeLine(const std::string& line);

    std::FILE* file_ = nullptr;
    std::string error_;
};

// One recorded entry read back.
struct RecordedBytes {
    long long micros = 0;
    std::vector<std::uint8_t> bytes;
};

// Reads a recording line by line, as a stream: the header first, then the
// entries. Returns the next entry's bytes, none at the end; error() names
// the line that is not one.
class RecordingReader {
public:
    explicit RecordingReader(const std::string& path);
    ~RecordingReader();
    RecordingReader(const RecordingReader&) = delete;
    RecordingReader& operator=(const RecordingReader&) = delete;

    std::optional<RecordedBytes> next();
    const std::string& error() const { return error_; }
    // The header's port and line, once read.
    const std::string& port() const { return port_; }
    const std::string& line() const { return line_; }

private:
    bool readLine(std::string& text);

    std::FILE* file_ = nullptr;
    std::string error_;
    std::string port_;
    std::string line_;
    long long number_ = 0;
};

}  // namespace zelvo::camsim
