// The bench host's command language: one command per line, checked in full
// before anything is sent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zelvo::host {

struct HostCommand {
    enum class Kind { Info, Move, Execute, Event, Wait };
    Kind kind = Kind::Info;
    std::string line;      // the line as written, for messages
    std::int32_t pan = 0;  // Move
    std::int32_t tilt = 0;
    std::int32_t zoom = 0;
    std::int32_t code = 0;  // Execute
    std::int32_t value = 0;
    std::string name;  // Event
    std::string text;
    std::int64_t milliseconds = 0;  // Wait
};

struct ParsedLine {
    std::optional<HostCommand> command;  // none for a blank or comment line
    std::string error;                   // set when the line is malformed
};

// Parses one line; '#' starts a comment.
ParsedLine parseCommandLine(const std::string& line);

// One line of help listing the commands.
const char* commandSummary();

}  // namespace zelvo::host
