// Where the host's commands come from: arguments and script files, checked
// whole before anything is sent, or a stream (a pipe, standard input) read
// and checked line by line as it arrives. Every source is bounded: a line
// over kLongestLine bytes is an error naming it, a script file over
// kLargestScript is refused, and the reading stays linear in the input.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "host_commands.hpp"
#include "names_book.hpp"

namespace zelvo::host {

constexpr std::size_t kLongestLine = 64 * 1024;
constexpr std::size_t kLargestScript = 16 * 1024 * 1024;

// One line as a script holds it: a UTF-8 byte-order mark in front of the
// first line is skipped; errors name where the line is ("line 3 of x.txt").
ParsedLine parseScriptLine(std::string line, std::size_t number, const std::string& where);

// "line 3 of x.txt: malformed number 'y' in 'move y 0 0'"
std::string lineError(const std::string& where, const std::string& line, const std::string& error);

// "line N of SOURCE: longer than 65536 bytes"
std::string longLineError(const std::string& where);

// The cameras the commands will find, followed through the commands in
// order: each 'camera N' must name one, and no 'address N' may take
// another camera's address. Without addresses (a camera set up by an
// initialisation text) nothing is checked.
class CameraCheck {
public:
    explicit CameraCheck(std::vector<int> addresses, const tools::NamesBook* names = nullptr)
        : addresses_(std::move(addresses)) {
        if (names != nullptr) names_ = *names;
    }
    // Why the command cannot apply, or nothing.
    std::string apply(const HostCommand& command);

private:
    std::vector<int> addresses_;
    std::optional<tools::NamesBook> names_;  // followed through readdresses, as the session moves them
    std::size_t current_ = 0;
};

// A script file, read whole (up to kLargestScript) and checked whole, then
// taken a command at a time: only its text is kept.
class Script {
public:
    // An error (unreadable, a directory, too large, a bad line, a camera
    // no camera answers) is returned, naming the line.
    std::string read(const std::string& path, CameraCheck& cameras);

    // The next command, or none at the end.
    std::optional<HostCommand> next();

private:
    // The command or error of the line at at_, which must be in the text.
    ParsedLine parseNext();

    std::string path_;
    std::string text_;
    std::size_t at_ = 0;
    std::size_t number_ = 0;
};

// Lines of a stream as they arrive. POSIX: the wait for input ends when
// the interrupt is set, or ended (the session's line was lost, say);
// Windows: a plain blocking read.
class StreamLines {
public:
    enum class Status { Line, End, Interrupted, TooLong };
    explicit StreamLines(const std::atomic<bool>& interrupt, const std::atomic<bool>* ended = nullptr)
        : interrupt_(interrupt), endedBy_(ended) {}
    Status next(std::string& line);

private:
    const std::atomic<bool>& interrupt_;
    const std::atomic<bool>* endedBy_;
    std::string pending_;
    std::size_t start_ = 0;    // the next line begins here
    std::size_t scanned_ = 0;  // no line end before this
    bool ended_ = false;
};

}  // namespace zelvo::host
