/*
 * Sorts a command line into option values and operands by looking each long option up in the
 * caller's table, and lays out that same table as help text. Parsing stops at the first usage
 * error, leaving error set and the results so far in place. Callers therefore check error before
 * they use the values.
 */
#include "options.hpp"

#include <algorithm>

namespace zelvo::tools {

namespace {

const OptionSpec* find(std::span<const OptionSpec> table, const std::string& name) {
    const auto it = std::find_if(table.begin(), table.end(),
                                 [&](const OptionSpec& option) { return name == option.name; });
    return it == table.end() ? nullptr : &*it;
}

}  // namespace

std::string ParsedOptions::last(const std::string& name, const std::string& fallback) const {
    const auto it = values.find(name);
    // back() needs a list that is not empty; parseOptions adds a value whenever it creates an
    // entry.
    return it == values.end() ? fallback : it->second.back();
}

ParsedOptions parseOptions(int argc, const char* const* argv, std::span<const OptionSpec> table) {
    ParsedOptions parsed;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-" is an operand, and the size test also keeps arg[1] below within the text.
        // After "--" everything lands here, a second "--" included.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            parsed.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // Recorded as "help" without a look at the table, so has("help") answers for -h even if
        // the table lacks that option.
        if (arg == "-h") {
            parsed.values["help"].emplace_back();
            continue;
        }
        if (arg[1] != '-') {
            parsed.error = "unknown option " + arg;
            return parsed;
        }
        // Splits at the first '=' only: "--port=a=b" gives the name "port" and the value "a=b".
        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        const OptionSpec* option = find(table, name);
        if (option == nullptr) {
            parsed.error = "unknown option --" + name;
            return parsed;
        }
        if (option->valueName == nullptr) {
            if (equals != std::string::npos) {
                parsed.error = "--" + name + " takes no value";
                return parsed;
            }
            parsed.values[name].emplace_back();
        } else {
            std::string value;
            bool given = false;
            if (equals != std::string::npos) {
                value = arg.substr(equals + 1);
                given = true;
            } else if (i + 1 < argc) {
                // Takes the next argument whatever it looks like, so a value may begin with '-'.
                // Moving i on keeps it from being parsed again as an option.
                value = argv[++i];
                given = true;
            }
            if (!given || (value.empty() && !option->emptyAllowed)) {
                parsed.error = "--" + name + " needs " + option->valueName;
                return parsed;
            }
            parsed.values[name].push_back(std::move(value));
        }
    }
    return parsed;
}

// Goes through the table twice, since the help column depends on the longest head. With "  --port
// DEVICE" (15 characters) and "  --help" (8), the heads are followed by 2 and 9 spaces, and both
// help texts start after 17 characters.
std::string optionHelp(std::span<const OptionSpec> table) {
    std::vector<std::string> heads;
    std::size_t width = 0;
    for (const OptionSpec& option : table) {
        std::string head = std::string("  --") + option.name;
        if (option.valueName != nullptr) {
            head += std::string(" ") + option.valueName;
        }
        width = std::max(width, head.size());
        heads.push_back(std::move(head));
    }
    std::string text;
    for (std::size_t i = 0; i < table.size(); ++i) {
        text += heads[i] + std::string(width + 2 - heads[i].size(), ' ') + table[i].help + "\n";
    }
    return text;
}

const char* toolsVersion() { return ZELVO_TOOLS_VERSION; }

}  // namespace zelvo::tools
