// Command-line options for the bench tools, from one table per tool that
// also writes the options' part of --help. Conventional forms: "--name
// value", "--name=value", flags without a value, "--" ends the options.
#pragma once

#include <map>
#include <span>
#include <string>
#include <vector>

namespace zelvo::tools {

struct OptionSpec {
    const char* name;       // without the dashes: "port"
    const char* valueName;  // "DEVICE"; null for a flag
    const char* help;       // one line for --help
    // An empty value ("--port=", "--port ''") would quietly mean the
    // default, so it is refused unless the option says it may be empty.
    bool emptyAllowed = false;
};

struct ParsedOptions {
    // Every value given, in order, by option name; a flag holds "".
    std::map<std::string, std::vector<std::string>> values;
    std::vector<std::string> operands;  // arguments that are not options
    std::string error;                  // set on a usage error

    bool has(const std::string& name) const { return values.count(name) != 0; }
    // The last value given, or fallback.
    std::string last(const std::string& name, const std::string& fallback = "") const;
};

// argv[0] is the program and is skipped.
ParsedOptions parseOptions(int argc, const char* const* argv, std::span<const OptionSpec> table);

// The table as --help shows it, one option a line.
std::string optionHelp(std::span<const OptionSpec> table);

// The project version, for --version.
const char* toolsVersion();

}  // namespace zelvo::tools
