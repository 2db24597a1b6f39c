// Where the host's commands come from: arguments and script files, checked
// whole before anything is sent, or a stream (a pipe, standard input) read
// and checked line by line as it arrives.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "host_commands.hpp"

namespace zelvo::host {

// One line as a script holds it: a UTF-8 byte-order mark in front of the
// first line is skipped; errors name where the line is ("line 3 of x.txt").
ParsedLine parseScriptLine(std::string line, std::size_t number, const std::string& where);

// "line 3 of x.txt: malformed number 'y' in 'move y 0 0'"
std::string lineError(const std::string& where, const std::string& line, const std::string& error);

// Reads and checks a whole script file. An error (unreadable, a directory,
// a bad line) is returned and leaves commands empty.
std::string readScriptFile(const std::string& path, std::vector<HostCommand>& commands);

// Lines of a stream as they arrive. POSIX: the wait for input ends when
// the interrupt is set; Windows: a plain blocking read.
class StreamLines {
public:
    enum class Status { Line, End, Interrupted };
    explicit StreamLines(const std::atomic<bool>& interrupt) : interrupt_(interrupt) {}
    Status next(std::string& line);

private:
    const std::atomic<bool>& interrupt_;
    std::string pending_;
    bool ended_ = false;
};

}  // namespace zelvo::host
