// The bench host's command language: one command per line, '#' starts a
// comment. Every verb, its argument form, its help and its builder sit in
// one table, which also writes --help and the prompt's help.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelvo::tools {
class NamesBook;
}

namespace zelvo::host {

struct HostCommand {
    enum class Kind { Info, Move, Execute, Event, Address, Camera, Wait, Scan, Summary, Help, Quit };
    Kind kind = Kind::Info;
    std::string line;      // the line as written, for messages
    std::int32_t pan = 0;  // Move
    std::int32_t tilt = 0;
    std::int32_t zoom = 0;
    std::int32_t code = 0;  // Execute
    std::int32_t value = 0;
    std::string name;  // Event
    std::string text;
    std::int32_t address = 0;       // Address, Camera; Scan: the first address
    std::int32_t lastAddress = 0;   // Scan
    std::int64_t milliseconds = 0;  // Wait; Scan: the jog at each address
    std::int64_t runFor = -1;       // Move and lens drives with "for MS": stop after that; -1 runs on
    // Camera and preset given by name (--names): resolved by the session,
    // which knows the current camera; address or value is then unset.
    std::string named;
};

struct ParsedLine {
    std::optional<HostCommand> command;  // none for a blank or comment line
    std::string error;                   // set when the line is malformed
};

// Parses one line. A control byte (other than a tab, or a carriage return
// at the end) is an error naming it and its column.
ParsedLine parseCommandLine(const std::string& line);

// A camera or preset given by name looked up in names (null: none) for the
// camera at address (a preset's); false with why set when nothing has the
// name.
bool resolveName(HostCommand& command, const tools::NamesBook* names, int address, std::string& why);

// The commands, one a line with their forms, for --help and the prompt.
std::string commandHelp();

// The ranges of move's values, as the help gives them: the magnitudes of
// pan and tilt are speeds, zoom gives only a direction.
constexpr std::int32_t kPanLimit = 8000;
constexpr std::int32_t kTiltLimit = 4000;
constexpr std::int32_t kZoomLimit = 1;

// What 'address N' takes: the addresses the driver's address event keeps
// (it would correct a larger one into this range, onto another camera).
constexpr std::int32_t kLastEventAddress = 127;

// "1, 2, 5": camera addresses for messages.
std::string addressListText(const std::vector<int>& addresses);

// The messages for a camera command no camera answers and an address
// command onto another camera's address, the same whether the whole-file
// check or the session finds it.
std::string noCameraMessage(std::int32_t address, const std::vector<int>& addresses);
std::string addressTakenMessage(std::int32_t address);

// The longest wait, timed drive or scan jog, in milliseconds.
constexpr std::int64_t kLongestWait = 3600 * 1000;

// How long a scan jogs at each address unless told, and pauses after.
constexpr std::int64_t kScanJogDefault = 500;
constexpr std::int64_t kScanPause = 300;

}  // namespace zelvo::host
