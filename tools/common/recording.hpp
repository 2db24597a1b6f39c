// A recording of the frames on a line, as JSON Lines: a header (the tool,
// its version, the port, the line settings, the wall-clock start), then one
// object per frame or run of bytes holding none, with its time in
// microseconds from the start, its bytes in hex, and for a frame its
// address and decoding. The format is described in docs/recording.md and
// docs/recording.schema.json.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "background_writer.hpp"

namespace zelvo::tools {

// Writes a recording through a thread of its own, so that a slow or stuck
// file never holds the tool: the entries wait in a bounded queue, and those
// that do not fit are dropped and counted. Each line goes out with one
// write; a short or failed write (a full disk) cuts the file back to its
// last whole line, and nothing more is written.
class RecordingWriter {
public:
    // What waits for the file at most.
    static constexpr std::size_t kCapacity = 4 * 1024 * 1024;

    // Creates path and queues the header; error() says why not. The clock
    // for the entries' times starts here.
    RecordingWriter(const std::string& path, const std::string& tool, const std::string& port,
                    const std::string& line);
    // Gives the writer a bounded moment to finish, then leaves.
    ~RecordingWriter();
    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;

    // False once the file could not be opened or written.
    bool ok() const;
    std::string error() const;
    // Entries dropped because the file fell behind.
    std::size_t dropped() const;

    // Microseconds since the recording started.
    long long now() const;

    // A frame (seven bytes, its address and decoding from the tools'
    // decoder), or bytes that hold none; never blocks.
    void frame(long long micros, const std::uint8_t* bytes, std::size_t count);
    void skipped(long long micros, const std::uint8_t* bytes, std::size_t count);

    // Waits until what is queued is in the file or the file failed, at most
    // the given milliseconds. True when everything was written.
    bool finish(int milliseconds);

private:
    void put(std::string line);

    std::chrono::steady_clock::time_point start_;
    std::string openError_;
    std::unique_ptr<BackgroundWriter> writer_;  // none when the file did not open
    bool finishing_ = false;
};

// One recorded entry read back.
struct RecordedBytes {
    bool frame = false;  // a frame; else bytes holding none
    long long micros = 0;
    std::vector<std::uint8_t> bytes;
};

// Reads a recording line by line, as a stream whatever its size: the header
// first, then the entries. It takes exactly what docs/recording.schema.json
// and the rules in docs/recording.md allow: line ends LF or CRLF, the last
// line with or without one, lines up to 64 KiB, each field once, a frame's
// checksum right and its address its address byte, times that never go
// back. next() gives the next entry; none at the end, or at a line refused
// (error() then says "line N: " and why; nothing below it is read), or at a
// last line the file cuts off (cutOff() names it; the entries above it are
// good).
class RecordingReader {
public:
    // The longest line taken, its line end left out.
    static constexpr std::size_t kLongestLine = 64 * 1024;

    explicit RecordingReader(const std::string& path);
    ~RecordingReader();
    RecordingReader(const RecordingReader&) = delete;
    RecordingReader& operator=(const RecordingReader&) = delete;

    std::optional<RecordedBytes> next();
    const std::string& error() const { return error_; }
    const std::string& cutOff() const { return cutOff_; }
    // The header's fields, once read.
    const std::string& tool() const { return tool_; }
    const std::string& port() const { return port_; }
    const std::string& line() const { return line_; }

private:
    enum class Read { Line, End, TooLong };
    Read readLine(std::string& text, bool& lineEnd);
    int nextByte();
    void refuse(const std::string& why);
    void readHeader();

    std::FILE* file_ = nullptr;
    std::vector<char> buffer_;
    std::size_t bufferAt_ = 0;
    std::size_t bufferEnd_ = 0;
    std::string error_;
    std::string cutOff_;
    std::string tool_;
    std::string port_;
    std::string line_;
    long long number_ = 0;
    std::uint64_t lastMicros_ = 0;
};

}  // namespace zelvo::tools
