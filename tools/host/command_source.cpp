#include "command_source.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#if defined(_WIN32)
#include <io.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

namespace zelvo::host {

namespace {

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

}  // namespace

std::string lineError(const std::string& where, const std::string& line, const std::string& error) {
    // A line with a control byte in it is not echoed back.
    const bool printable = error.rfind("control byte", 0) != 0;
    return where + ": " + error + (printable ? " in '" + line + "'" : "");
}

ParsedLine parseScriptLine(std::string line, std::size_t number, const std::string& where) {
    if (number == 1 && line.rfind(kByteOrderMark, 0) == 0) line.erase(0, 3);
    ParsedLine parsed = parseCommandLine(line);
    if (!parsed.error.empty()) parsed.error = lineError(where, line, parsed.error);
    return parsed;
}

std::string readScriptFile(const std::string& path, std::vector<HostCommand>& commands) {
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) return "--script " + path + " is a directory";
    std::ifstream file(path, std::ios::binary);
    if (!file) return "cannot read script " + path + ": " + std::strerror(errno);
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad()) return "cannot read script " + path;
    std::istringstream lines(text.str());
    std::string line;
    for (std::size_t number = 1; std::getline(lines, line); ++number) {
        ParsedLine parsed = parseScriptLine(line, number, "line " + std::to_string(number) + " of " + path);
        if (!parsed.error.empty()) {
            commands.clear();
            return parsed.error;
        }
        if (parsed.command) commands.push_back(std::move(*parsed.command));
    }
    return {};
}

StreamLines::Status StreamLines::next(std::string& line) {
    for (;;) {
        const std::size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return Status::Line;
        }
        if (ended_) {
            if (pending_.empty()) return Status::End;
            line.swap(pending_);
            pending_.clear();
            return Status::Line;
        }
        if (interrupt_) return Status::Interrupted;
        char buffer[4096];
#if defined(_WIN32)
        const int got = _read(0, buffer, sizeof buffer);
#else
        pollfd ready{STDIN_FILENO, POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0) continue;  // the time ran out or a signal came: look again
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
#endif
        if (got <= 0) {
            ended_ = true;
        } else {
            pending_.append(buffer, static_cast<std::size_t>(got));
        }
    }
}

}  // namespace zelvo::host
