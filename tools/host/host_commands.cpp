/*
 * Turns one line of text into a checked HostCommand. parseCommandLine cuts the line into a verb
 * and words, finds the verb in kCommands and calls that row's builder, which fills the command or
 * returns the reason it cannot; an empty text means success throughout. A camera or preset given
 * by name stays a name until resolveName puts the number in its place, since a preset's number
 * depends on the camera it is meant for. The help text is made from the same table the parser
 * searches.
 */
#include "host_commands.hpp"

#include <algorithm>
#include <cstdio>
#include <span>
#include <vector>

#include "driven_cameras.hpp"
#include "names_book.hpp"
#include "number_text.hpp"
#include "zelvodll.h"

namespace zelvo::host {

namespace {

using tools::isDecimal;
using tools::parseInt32;

// The words after the verb, and where each starts in the line, for the
// commands whose last value is the rest of the line (spaces and all).
struct Arguments {
    std::vector<std::string> words;
    // Runs parallel to words: starts[i] is the offset in line of words[i]. The verb is in neither.
    std::vector<std::size_t> starts;
    std::string line;  // comment and the white space around taken off

    // The word must exist, so callers check the count first. In "preset goto front yard" the words
    // start at 7, 12 and 18, and restFrom(1) gives "front yard".
    std::string restFrom(std::size_t word) const { return line.substr(starts[word]); }
};

// A builder fills the command from the arguments or returns why it cannot.
using Builder = std::string (*)(const Arguments& arguments, HostCommand& command);

// One row for each verb. Parsing uses verb and build, commandHelp uses form and help, so a new
// command needs its row here and a builder.
struct CommandSpec {
    const char* verb;
    const char* form;
    const char* help;
    Builder build;
};

std::string expected(const char* form) { return std::string("expected: ") + form; }

// A 32-bit number, or why the word is not one.
std::string number(const std::string& word, std::int32_t& out) {
    if (const auto value = parseInt32(word)) {
        out = *value;
        return {};
    }
    // Tells a number too large from a word that is none: '99999999999' is out of range, 'y' is
    // malformed. Either way out keeps its old value.
    return isDecimal(word) ? "number '" + word + "' out of range" : "malformed number '" + word + "'";
}

// The phrase in what opens the error: "presets are" with 1 to 255 and the word 300 gives "presets
// are 1 to 255, not 300". An out-of-range value has already been written to out by then, so
// callers must drop the result when a reason comes back.
std::string numberIn(const std::string& word, std::int64_t low, std::int64_t high, const char* what,
                     std::int32_t& out) {
    if (std::string why = number(word, out); !why.empty()) return why;
    if (out < low || out > high) {
        return std::string(what) + " " + std::to_string(low) + " to " + std::to_string(high) + ", not " +
               word;
    }
    return {};
}

// "for MS" at words[at], if there.
std::string runFor(const Arguments& a, std::size_t at, HostCommand& command) {
    // Without the suffix runFor keeps its initial value, which is how a drive without a time limit
    // is told from one with 'for 0'.
    if (a.words.size() == at) return {};
    // The callers let through exactly at or at + 2 words, so words[at] exists here. 'move 1 0 0
    // until 50' stops at this line with "unexpected 'until'".
    if (a.words.size() != at + 2 || a.words[at] != "for") return "unexpected '" + a.words[at] + "'";
    std::int32_t ms = 0;
    if (std::string why = numberIn(a.words[at + 1], 0, kLongestWait, "'for' takes", ms); !why.empty())
        return why;
    command.runFor = ms;
    return {};
}

std::string noArguments(const Arguments& a, const char* form) {
    return a.words.empty() ? "" : expected(form);
}

std::string buildInfo(const Arguments& a, HostCommand& c) {
    c.kind = HostCommand::Kind::Info;
    return noArguments(a, "info");
}

std::string buildMove(const Arguments& a, HostCommand& c) {
    const char* form = "move PAN TILT ZOOM [for MS]";
    if (a.words.size() != 3 && a.words.size() != 5) return expected(form);
    c.kind = HostCommand::Kind::Move;
    // Ties each word to its limit and to the field it fills, so one loop checks all three axes and
    // an error can name the axis.
    struct Axis {
        const char* name;
        std::int32_t limit;
        std::int32_t* value;
    };
    const Axis axes[] = {
        {"PAN", kPanLimit, &c.pan}, {"TILT", kTiltLimit, &c.tilt}, {"ZOOM", kZoomLimit, &c.zoom}};
    for (std::size_t i = 0; i < 3; ++i) {
        const Axis& axis = axes[i];
        if (std::string why = number(a.words[i], *axis.value); !why.empty()) return why;
        // The limits are symmetric. With a pan limit of 8000, 'move 9000 0 0' gives "PAN 9000 out
        // of range: -8000 to 8000", while -8000 itself passes.
        if (*axis.value < -axis.limit || *axis.value > axis.limit) {
            return std::string(axis.name) + " " + a.words[i] + " out of range: -" +
                   std::to_string(axis.limit) + " to " + std::to_string(axis.limit);
        }
    }
    if (std::string why = runFor(a, 3, c); !why.empty()) return why + "; " + expected(form);
    return {};
}

// Only the kind is set: the three drives keep the initial values of HostCommand, which must be
// zero for this to be a stop.
std::string buildStop(const Arguments& a, HostCommand& c) {
    c.kind = HostCommand::Kind::Move;
    return noArguments(a, "stop");
}

// The lens drives by the driver's signs: focus positive near and negative
// far, iris negative open and positive close; 0 stops either.
struct DriveWord {
    const char* word;
    std::int32_t value;
};

// Shared by focus and iris, which differ in the code, the form and the word table. The word sets
// the sign of the drive: 'focus far for 200' gives value -1 and runFor 200.
std::string buildLens(const Arguments& a, HostCommand& c, std::int32_t code, const char* form,
                      std::span<const DriveWord> words) {
    if (a.words.size() != 1 && a.words.size() != 3) return expected(form);
    const auto word = std::find_if(words.begin(), words.end(),
                                   [&](const DriveWord& candidate) { return a.words[0] == candidate.word; });
    if (word == words.end()) return expected(form);
    c.kind = HostCommand::Kind::Execute;
    c.code = code;
    c.value = word->value;
    if (std::string why = runFor(a, 1, c); !why.empty()) return why + "; " + expected(form);
    // The test is >= 0 rather than > 0 because 'for 0' is accepted as a time; 'focus stop for 0'
    // is refused like any other timed stop.
    if (c.value == 0 && c.runFor >= 0) return "a stop takes no 'for'";
    return {};
}

constexpr DriveWord kFocusWords[] = {{"near", 1}, {"far", -1}, {"stop", 0}};
constexpr DriveWord kIrisWords[] = {{"open", -1}, {"close", 1}, {"stop", 0}};

std::string buildFocus(const Arguments& a, HostCommand& c) {
    return buildLens(a, c, ZELVODLL_CMD_FOCUS, "focus near|far|stop [for MS]", kFocusWords);
}

std::string buildIris(const Arguments& a, HostCommand& c) {
    return buildLens(a, c, ZELVODLL_CMD_IRIS, "iris open|close|stop [for MS]", kIrisWords);
}

// A camera or preset: a number, or else a name, which is the rest of the
// line so that a name may hold spaces ("camera front yard"). A name is
// never a number (nameRefusal), so the two never meet.
std::string numberOrName(const std::string& text, std::int64_t low, std::int64_t high, const char* what,
                         HostCommand& c, std::int32_t& out) {
    // Digits are settled as a number first, so 'preset goto 300' gets the range error instead of a
    // search for a preset named 300.
    if (tools::isDecimal(text)) return numberIn(text, low, high, what, out);
    if (std::string why = tools::nameRefusal(text); !why.empty()) return "'" + text + "': " + why;
    // The number in out is not set on this path. It is valid only once resolveName has succeeded.
    c.named = text;
    return {};
}

std::string buildPreset(const Arguments& a, HostCommand& c) {
    const char* form = "preset goto|set N|NAME";
    // At least two words are needed before restFrom(1) may be called; more are allowed because a
    // name can hold spaces.
    if (a.words.size() < 2 || (a.words[0] != "goto" && a.words[0] != "set")) return expected(form);
    c.kind = HostCommand::Kind::Execute;
    c.code = a.words[0] == "goto" ? ZELVODLL_CMD_GOTO_PRESET : ZELVODLL_CMD_SET_PRESET;
    return numberOrName(a.restFrom(1), kFirstPreset, kLastPreset, "presets are", c, c.value);
}

std::string buildAux(const Arguments& a, HostCommand& c) {
    const char* form = "aux N press|release";
    if (a.words.size() != 2) return expected(form);
    std::int32_t button = 0;
    if (std::string why = numberIn(a.words[0], 1, 4, "auxiliary buttons are", button); !why.empty())
        return why;
    if (a.words[1] != "press" && a.words[1] != "release") return expected(form);
    c.kind = HostCommand::Kind::Event;
    // The button becomes part of the event's name: 'aux 3 press' is the event AUX3 with the text
    // press.
    c.name = "AUX" + std::to_string(button);
    c.text = a.words[1];
    return {};
}

std::string buildAddress(const Arguments& a, HostCommand& c) {
    if (a.words.size() != 1) return expected("address N");
    // Only a camera's address: one the driver would correct into its range
    // would move another camera. 'event address TEXT' is the raw way.
    c.kind = HostCommand::Kind::Address;
    return numberIn(a.words[0], 1, kLastEventAddress, "'address' takes the driver's addresses", c.address);
}

std::string buildCamera(const Arguments& a, HostCommand& c) {
    if (a.words.empty()) return expected("camera N|NAME");
    c.kind = HostCommand::Kind::Camera;
    // Everything after the verb is one value. 'camera 7' sets address to 7; 'camera front yard'
    // keeps "front yard" in named and leaves address to resolveName.
    return numberOrName(a.restFrom(0), 1, 255, "camera addresses are", c, c.address);
}

std::string buildExec(const Arguments& a, HostCommand& c) {
    if (a.words.size() != 2) return expected("exec CODE VALUE");
    c.kind = HostCommand::Kind::Execute;
    // Both words need only fit 32 bits. No range is applied, since the pair goes to the driver as
    // is.
    if (std::string why = number(a.words[0], c.code); !why.empty()) return why;
    return number(a.words[1], c.value);
}

std::string buildEvent(const Arguments& a, HostCommand& c) {
    if (a.words.size() < 2) return expected("event NAME VALUE");
    c.kind = HostCommand::Kind::Event;
    c.name = a.words[0];
    // Taken from the line rather than joined from the words, so runs of spaces inside the value
    // survive. A '#' cannot be part of it: parseCommandLine has cut the line there.
    c.text = a.restFrom(1);
    return {};
}

std::string buildWait(const Arguments& a, HostCommand& c) {
    if (a.words.size() != 1) return expected("wait MS");
    c.kind = HostCommand::Kind::Wait;
    std::int32_t ms = 0;
    std::string why = numberIn(a.words[0], 0, kLongestWait, "wait takes", ms);
    c.milliseconds = ms;
    return why;
}

std::string buildScan(const Arguments& a, HostCommand& c) {
    const char* form = "scan FROM TO [MS]";
    if (a.words.size() != 2 && a.words.size() != 3) return expected(form);
    c.kind = HostCommand::Kind::Scan;
    if (std::string why = numberIn(a.words[0], 1, 255, "addresses are", c.address); !why.empty()) return why;
    if (std::string why = numberIn(a.words[1], 1, 255, "addresses are", c.lastAddress); !why.empty())
        return why;
    // FROM equal to TO is allowed and covers a single address.
    if (c.lastAddress < c.address) return "scan counts up: FROM " + a.words[0] + " is above TO " + a.words[1];
    // Set first and replaced only if a third word is there: 'scan 1 3' covers addresses 1 to 3
    // with the default jog. A jog of 0 is refused, unlike a wait of 0.
    c.milliseconds = kScanJogDefault;
    if (a.words.size() == 3) {
        std::int32_t ms = 0;
        if (std::string why = numberIn(a.words[2], 1, kLongestWait, "a jog takes", ms); !why.empty())
            return why;
        c.milliseconds = ms;
    }
    return {};
}

std::string buildSummary(const Arguments& a, HostCommand& c) {
    c.kind = HostCommand::Kind::Summary;
    return noArguments(a, "summary");
}

std::string buildHelp(const Arguments& a, HostCommand& c) {
    c.kind = HostCommand::Kind::Help;
    return noArguments(a, "help");
}

std::string buildQuit(const Arguments& a, HostCommand& c) {
    c.kind = HostCommand::Kind::Quit;
    return a.words.empty() ? "" : "quit and exit take nothing";
}

// The order here is the order of the help list. Verbs must be unique, since the search takes the
// first match; 'quit' and 'exit' are two rows with one builder.
const CommandSpec kCommands[] = {
    {"info", "info", "the driver's models, presets, parameters, buttons, line; the cameras", buildInfo},
    {"move", "move PAN TILT ZOOM [for MS]",
     "PAN -8000..8000 (<0 left), TILT -4000..4000 (<0 down), ZOOM -1 wide, 0, 1 tele", buildMove},
    {"stop", "stop", "stop pan, tilt and zoom (move 0 0 0)", buildStop},
    {"focus", "focus near|far|stop [for MS]", "drive the focus; with 'for MS', stop after MS ms", buildFocus},
    {"iris", "iris open|close|stop [for MS]", "drive the iris; with 'for MS', stop after MS ms", buildIris},
    {"preset", "preset goto|set N|NAME",
     "recall or store preset N, 1 to 255, or the preset named so (--names)", buildPreset},
    {"aux", "aux N press|release", "auxiliary output N, 1 to 4", buildAux},
    {"address", "address N",
     "readdress this camera, 1 to 127 (if moving, it is stopped at its old address first; its --names "
     "go with it)",
     buildAddress},
    {"camera", "camera N|NAME", "the following commands go to the camera at address N, or named so (--names)",
     buildCamera},
    {"exec", "exec CODE VALUE", "the driver's numbered command as is (19, 20, 102, 103, ...)", buildExec},
    {"event", "event NAME VALUE", "the driver's control event as is; VALUE: the rest of the line",
     buildEvent},
    {"wait", "wait MS", "pause 0 to 3600000 ms (cameras keep moving)", buildWait},
    {"scan", "scan FROM TO [MS]", "at each address FROM..TO (1-255): jog right MS ms (default 500), stop",
     buildScan},
    {"summary", "summary", "frames sent, replaced, refused and not taken so far; each camera's state",
     buildSummary},
    {"help", "help", "this list", buildHelp},
    {"quit", "quit", "end the session (moving cameras are stopped)", buildQuit},
    {"exit", "exit", "the same as quit", buildQuit},
};

// The parameter is unsigned so that UTF-8 bytes of 0x80 and above pass; as negative chars they
// would count as below 0x20. A tab passes because it separates words.
bool isControl(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

}  // namespace

std::string addressListText(const std::vector<int>& addresses) {
    std::string text;
    for (const int address : addresses) text += (text.empty() ? "" : ", ") + std::to_string(address);
    return text;
}

std::string noCameraMessage(std::int32_t address, const std::vector<int>& addresses) {
    return "no camera at address " + std::to_string(address) + " (cameras: " + addressListText(addresses) +
           ")";
}

std::string addressTakenMessage(std::int32_t address) {
    return "address " + std::to_string(address) + " is another camera's";
}

ParsedLine parseCommandLine(const std::string& raw) {
    ParsedLine parsed;
    std::string line = raw;
    // Takes off the carriage return of a CRLF line end. Only one is dropped: one anywhere else is
    // reported as control byte 0x0D.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Runs before the comment is cut, so a control byte inside a comment is an error too. The
    // column counts bytes from 1, in the line before its leading white space goes.
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (isControl(c)) {
            char text[64];
            std::snprintf(text, sizeof text, "control byte 0x%02X at column %zu", c, i + 1);
            parsed.error = text;
            return parsed;
        }
    }
    // Without a '#' find gives npos and the whole line stays. The cut falls at the first '#' even
    // inside a word, so no name or event value can hold one.
    line = line.substr(0, line.find('#'));
    // On a line of white space only, npos makes this erase everything; the next line then computes
    // npos + 1, which is 0, and erases from the start of an empty string.
    line.erase(0, line.find_first_not_of(" \t"));
    line.erase(line.find_last_not_of(" \t") + 1);

    Arguments arguments;
    arguments.line = line;
    std::string verb;
    // Each pass takes one word and moves at to the next. For "move 10 0 0" the verb is move and
    // the starts are 5, 8 and 10. The line is already trimmed, so the first word is never empty,
    // and min turns the npos after the last word into the line's length.
    for (std::size_t at = 0; at < line.size();) {
        const std::size_t end = std::min(line.find_first_of(" \t", at), line.size());
        std::string word = line.substr(at, end - at);
        if (verb.empty()) {
            verb = std::move(word);
        } else {
            arguments.words.push_back(std::move(word));
            arguments.starts.push_back(at);
        }
        at = line.find_first_not_of(" \t", end);
        if (at == std::string::npos) break;
    }
    // A blank line or a bare comment gives neither a command nor an error, so callers must expect
    // both to be empty.
    if (verb.empty()) return parsed;

    const auto entry = std::find_if(std::begin(kCommands), std::end(kCommands),
                                    [&](const CommandSpec& candidate) { return verb == candidate.verb; });
    if (entry == std::end(kCommands)) {
        parsed.error = "unknown command '" + verb + "' (try help)";
        return parsed;
    }
    HostCommand command;
    // Holds the trimmed text without its comment, not the raw line.
    command.line = line;
    parsed.error = entry->build(arguments, command);
    // A builder may fail with the command half filled, so it is handed over only when no reason
    // came back.
    if (parsed.error.empty()) parsed.command = std::move(command);
    return parsed;
}

// Replaces the name in a command by its number. The address picks whose presets are searched and
// plays no part for a camera name. On failure why is set and the command stays as it was.
bool resolveName(HostCommand& command, const tools::NamesBook* names, int address, std::string& why) {
    if (command.named.empty()) return true;
    if (names == nullptr) {
        why = "'" + command.named + "' names nothing: names come with --names FILE";
        return false;
    }
    // Only buildCamera and buildPreset can leave a name, so any other kind here is a preset
    // command and its number belongs in value.
    if (command.kind == HostCommand::Kind::Camera) {
        const auto found = names->cameraNamed(command.named);
        if (!found) {
            why = "no camera is named '" + command.named + "'";
            return false;
        }
        command.address = *found;
    } else {
        const auto found = names->presetNamed(address, command.named);
        if (!found) {
            why = "the camera at address " + std::to_string(address) + " has no preset named '" +
                  command.named + "'";
            return false;
        }
        command.value = *found;
    }
    // An empty name marks the command as resolved: a second call returns at once and keeps the
    // number already found.
    command.named.clear();
    return true;
}

std::string commandHelp() {
    std::size_t width = 0;
    // The longest form must be known before any row is written. It also keeps width + 2 -
    // form.size() at 2 or more, so the unsigned subtraction cannot wrap. The iris form is longest
    // with 29 characters, so "info" is followed by 27 spaces.
    for (const CommandSpec& entry : kCommands) width = std::max(width, std::string(entry.form).size());
    std::string text;
    for (const CommandSpec& entry : kCommands) {
        const std::string form = entry.form;
        text += "  " + form + std::string(width + 2 - form.size(), ' ') + entry.help + "\n";
    }
    return text;
}

}  // namespace zelvo::host
