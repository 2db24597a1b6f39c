/*
 * Supplies host commands from a script file or line by line from standard input. Script::read
 * loads the whole file within a size limit and tries every line against a CameraCheck, then
 * rewinds so that next() can hand out the commands from the same text. StreamLines cuts standard
 * input into lines as it arrives and keeps unfinished text between calls. Functions that return an
 * error string return an empty one for success.
 */
#include "command_source.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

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
    // The message escapes what is not printable.
    return where + ": " + error + " in '" + line + "'";
}

std::string longLineError(const std::string& where) {
    return where + ": longer than " + std::to_string(kLongestLine) + " bytes";
}

ParsedLine parseScriptLine(std::string line, std::size_t number, const std::string& where) {
    // The mark is three bytes long and counts only at the very start of the script; left in place
    // it would become part of the first command.
    if (number == 1 && line.rfind(kByteOrderMark, 0) == 0) line.erase(0, 3);
    ParsedLine parsed = parseCommandLine(line);
    if (!parsed.error.empty()) parsed.error = lineError(where, line, parsed.error);
    return parsed;
}

// Plays a command against the known addresses without sending it. The current camera and its
// address change as the command would change them, so later lines are checked against the state
// that earlier ones leave.
std::string CameraCheck::apply(const HostCommand& given) {
    // Also guards the indexing by current_ below.
    if (addresses_.empty()) return {};
    HostCommand command = given;
    if (std::string why; !resolveName(command, names_ ? &*names_ : nullptr, addresses_[current_], why))
        return why;
    const auto at = [&](std::int32_t address) {
        return static_cast<std::size_t>(std::find(addresses_.begin(), addresses_.end(), address) -
                                        addresses_.begin());
    };
    if (command.kind == HostCommand::Kind::Camera) {
        const std::size_t found = at(command.address);
        if (found == addresses_.size()) return noCameraMessage(command.address, addresses_);
        current_ = found;
    } else if (command.kind == HostCommand::Kind::Address) {
        const std::size_t found = at(command.address);
        // A camera may be given the address it already has. With addresses 1 and 2 and the first
        // camera current, 2 is refused while 1 and 3 pass.
        if (found != addresses_.size() && found != current_) return addressTakenMessage(command.address);
        // Must come before the next line, which overwrites the old address the names are moved
        // from.
        if (names_) names_->moveCamera(addresses_[current_], command.address);
        addresses_[current_] = command.address;
    }
    return {};
}

std::string Script::read(const std::string& path, CameraCheck& cameras) {
    path_ = path;
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) return "--script " + path + " is a directory";
    // A file over the limit is refused before it is read; a device such as
    // /dev/zero has no size, and is read up to the limit below.
    const auto tooLarge = [&] {
        return "script " + path + " is over " + std::to_string(kLargestScript / (1024 * 1024)) +
               " MiB (a longer session can come on standard input, read as it arrives)";
    };
    char buffer[64 * 1024];
    if (std::filesystem::is_regular_file(path, ignored)) {
        const auto size = std::filesystem::file_size(path, ignored);
        // If the size cannot be had, the refusal and the reservation are both skipped; the read
        // loop still enforces the limit.
        if (!ignored && size > kLargestScript) return tooLarge();
        if (!ignored) text_.reserve(static_cast<std::size_t>(size));
    } else {
        // Room for the limit and one more buffer, the most the loop can append, so the text is
        // never reallocated while it grows.
        text_.reserve(kLargestScript + sizeof buffer);
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return "cannot read script " + path + ": " + std::strerror(errno);
    // Read in pieces up to one byte past the limit.
    bool failed = false;
    while (text_.size() <= kLargestScript) {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, file);
        text_.append(buffer, got);
        // A short read means the end of the file or an error, and only ferror tells which.
        if (got < sizeof buffer) {
            failed = std::ferror(file) != 0;
            break;
        }
    }
    std::fclose(file);
    if (failed) return "cannot read script " + path;
    if (text_.size() > kLargestScript) {
        // Leaves next() nothing to hand out from a refused script.
        text_.clear();
        text_.shrink_to_fit();
        return tooLarge();
    }
    while (at_ < text_.size()) {
        const ParsedLine parsed = parseNext();
        if (!parsed.error.empty()) return parsed.error;
        if (!parsed.command) continue;
        if (std::string why = cameras.apply(*parsed.command); !why.empty()) {
            return "line " + std::to_string(number_) + " of " + path_ + ": " + why;
        }
    }
    at_ = 0;
    number_ = 0;
    return {};
}

ParsedLine Script::parseNext() {
    // A last line without a newline ends at the end of the text.
    const std::size_t end = std::min(text_.find('\n', at_), text_.size());
    ++number_;
    const std::string where = "line " + std::to_string(number_) + " of " + path_;
    const std::size_t length = end - at_;
    ParsedLine parsed;
    if (length > kLongestLine) {
        parsed.error = longLineError(where);
    } else {
        parsed = parseScriptLine(text_.substr(at_, length), number_, where);
    }
    // Can be one past the size after such a last line, which is why the loops test with < and not
    // !=.
    at_ = end + 1;
    return parsed;
}

// Skips lines without a command. Lines with an error would be skipped silently too, but read() has
// already refused a script that has one.
std::optional<HostCommand> Script::next() {
    while (at_ < text_.size()) {
        ParsedLine parsed = parseNext();
        if (parsed.command) return std::move(parsed.command);
    }
    return std::nullopt;
}

// TooLong consumes nothing, so calling again gives TooLong again.
StreamLines::Status StreamLines::next(std::string& line) {
    for (;;) {
        const std::size_t end = pending_.find('\n', scanned_);
        if (end != std::string::npos) {
            if (end - start_ > kLongestLine) return Status::TooLong;
            line.assign(pending_, start_, end - start_);
            start_ = end + 1;
            scanned_ = start_;
            return Status::Line;
        }
        // Text already searched is not searched again when more arrives.
        scanned_ = pending_.size();
        if (pending_.size() - start_ > kLongestLine) return Status::TooLong;
        if (ended_) {
            if (start_ == pending_.size()) return Status::End;
            // Input that ends without a newline still gives its last line; the call after that
            // gives End.
            line.assign(pending_, start_, std::string::npos);
            start_ = scanned_ = pending_.size();
            return Status::Line;
        }
        // Tested only once no complete line is left in the buffer, so lines already received are
        // delivered before an interruption is reported.
        if (interrupt_ || (endedBy_ != nullptr && *endedBy_)) return Status::Interrupted;
        // What was taken goes before more is read: the buffer stays within
        // one line and one read.
        pending_.erase(0, start_);
        scanned_ -= start_;
        start_ = 0;
        char buffer[4096];
#if defined(_WIN32)
        const int got = _read(0, buffer, sizeof buffer);
#else
        // The time limit brings the loop back to the interrupt test when no input comes, where
        // read() alone could block.
        pollfd ready{STDIN_FILENO, POLLIN, 0};
        if (::poll(&ready, 1, 50) <= 0) continue;  // the time ran out or a signal came: look again
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
#endif
        // A read error other than the two retried ones counts as the end of input.
        if (got <= 0) {
            ended_ = true;
        } else {
            pending_.append(buffer, static_cast<std::size_t>(got));
        }
    }
}

}  // namespace zelvo::host
