#include "host_commands.hpp"

#include "number_text.hpp"
#include "zelvodll.h"

#include <sstream>
#include <vector>

namespace zelvo::host {

using tools::isDecimal;
using tools::parseInt32;

namespace {

constexpr std::int64_t kLongestWait = 3600 * 1000;

HostCommand execute(std::int32_t code, std::int32_t value) {
    HostCommand command;
    command.kind = HostCommand::Kind::Execute;
    command.code = code;
    command.value = value;
    return command;
}

// The lens drives by the driver's signs: focus positive near and negative
// far, iris negative open and positive close; 0 stops either.
struct DriveWord {
    const char* word;
    std::int32_t value;
};

struct LensDrive {
    const char* verb;
    std::int32_t code;
    const char* form;
    DriveWord words[3];
};

constexpr LensDrive kLensDrives[] = {
    {"focus", ZELVODLL_CMD_FOCUS, "focus near|far|stop", {{"near", 1}, {"far", -1}, {"stop", 0}}},
    {"iris", ZELVODLL_CMD_IRIS, "iris open|close|stop", {{"open", -1}, {"close", 1}, {"stop", 0}}},
};

const LensDrive* findLensDrive(const std::string& verb) {
    for (const LensDrive& drive : kLensDrives) {
        if (verb == drive.verb) return &drive;
    }
    return nullptr;
}

const DriveWord* findDriveWord(const LensDrive& drive, const std::string& word) {
    for (const DriveWord& candidate : drive.words) {
        if (word == candidate.word) return &candidate;
    }
    return nullptr;
}

HostCommand event(std::string name, std::string text) {
    HostCommand command;
    command.kind = HostCommand::Kind::Event;
    command.name = std::move(name);
    command.text = std::move(text);
    return command;
}

}  // namespace

const char* commandSummary() {
    return "commands: info | move PAN TILT ZOOM | stop | focus near|far|stop | iris open|close|stop |"
           " preset goto|set N | aux N press|release | address N | exec CODE VALUE | event NAME VALUE |"
           " wait MS";
}

ParsedLine parseCommandLine(const std::string& raw) {
    const std::string line = raw.substr(0, raw.find('#'));
    std::istringstream stream(line);
    std::vector<std::string> words;
    for (std::string word; stream >> word;) {
        words.push_back(word);
    }
    ParsedLine parsed;
    if (words.empty()) {
        return parsed;
    }
    const std::string& verb = words[0];
    const std::size_t arguments = words.size() - 1;
    auto fail = [&](const std::string& why) {
        parsed.error = why;
        return parsed;
    };
    auto number = [&](std::size_t index, std::int32_t& out) {
        const auto value = parseInt32(words[index]);
        if (value) {
            out = *value;
        } else if (parsed.error.empty()) {
            parsed.error = "malformed number '" + words[index] + "'";
        }
        return value.has_value();
    };
    auto expect = [&](std::size_t count, const char* form) {
        if (arguments != count && parsed.error.empty()) {
            parsed.error = std::string("expected: ") + form;
        }
        return arguments == count;
    };

    HostCommand command;
    if (verb == "info") {
        if (!expect(0, "info")) return parsed;
        command.kind = HostCommand::Kind::Info;
    } else if (verb == "move") {
        if (!expect(3, "move PAN TILT ZOOM")) return parsed;
        command.kind = HostCommand::Kind::Move;
        if (!number(1, command.pan) || !number(2, command.tilt) || !number(3, command.zoom)) return parsed;
    } else if (verb == "stop") {
        if (!expect(0, "stop")) return parsed;
        command.kind = HostCommand::Kind::Move;
    } else if (const LensDrive* drive = findLensDrive(verb)) {
        if (!expect(1, drive->form)) return parsed;
        const DriveWord* word = findDriveWord(*drive, words[1]);
        if (word == nullptr) return fail(std::string("expected: ") + drive->form);
        command = execute(drive->code, word->value);
    } else if (verb == "preset") {
        if (!expect(2, "preset goto|set N")) return parsed;
        std::int32_t preset = 0;
        if (words[1] != "goto" && words[1] != "set") return fail("expected: preset goto|set N");
        if (!number(2, preset)) return parsed;
        command = execute(words[1] == "goto" ? ZELVODLL_CMD_GOTO_PRESET : ZELVODLL_CMD_SET_PRESET, preset);
    } else if (verb == "aux") {
        if (!expect(2, "aux N press|release")) return parsed;
        std::int32_t button = 0;
        if (!number(1, button)) return parsed;
        if (button < 1 || button > 4) return fail("auxiliary buttons are 1 to 4, not " + words[1]);
        if (words[2] != "press" && words[2] != "release") return fail("expected: aux N press|release");
        command = event("AUX" + std::to_string(button), words[2]);
    } else if (verb == "address") {
        if (!expect(1, "address N")) return parsed;
        if (!isDecimal(words[1])) return fail("malformed number '" + words[1] + "'");
        command = event("address", words[1]);
    } else if (verb == "exec") {
        if (!expect(2, "exec CODE VALUE")) return parsed;
        std::int32_t code = 0;
        std::int32_t value = 0;
        if (!number(1, code) || !number(2, value)) return parsed;
        command = execute(code, value);
    } else if (verb == "event") {
        if (arguments < 2) return fail("expected: event NAME VALUE");
        // The value is the rest of the line, so it may hold spaces.
        const std::size_t nameAt = line.find(words[1], line.find(verb) + verb.size());
        std::string value = line.substr(nameAt + words[1].size());
        value.erase(0, value.find_first_not_of(" \t"));
        value.erase(value.find_last_not_of(" \t\r\n") + 1);
        command = event(words[1], value);
    } else if (verb == "wait") {
        if (!expect(1, "wait MS")) return parsed;
        std::int32_t milliseconds = 0;
        if (!number(1, milliseconds)) return parsed;
        if (milliseconds < 0 || milliseconds > kLongestWait) return fail("wait takes 0 to 3600000 ms");
        command.kind = HostCommand::Kind::Wait;
        command.milliseconds = milliseconds;
    } else {
        return fail("unknown command '" + verb + "'");
    }
    command.line = line;
    command.line.erase(0, command.line.find_first_not_of(" \t"));
    command.line.erase(command.line.find_last_not_of(" \t\r\n") + 1);
    parsed.command = command;
    return parsed;
}

}  // namespace zelvo::host
