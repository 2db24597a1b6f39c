// zelvodll-check: a second opinion on a driver library. Loads it by path
// as a host does and runs the host contract through its eight exports, one
// group of cases at a time, each in a process of its own.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "driver_library.hpp"
#include "exit_status.hpp"
#include "groups.hpp"
#include "isolated_run.hpp"
#include "number_text.hpp"
#include "options.hpp"
#include "standard_streams.hpp"

namespace {

using zelvo::tools::OptionSpec;

// The last entry is how the checker runs one group inside the process it
// started for it; --help leaves it out.
const OptionSpec kOptions[] = {
    {"group", "NAME", "run only this group (repeat for several; --list names them)"},
    {"timeout", "SECONDS", "a group still running after SECONDS has hung and fails (default 120)"},
    {"list", nullptr, "print the groups and exit"},
    {"version", nullptr, "print the version and exit"},
    {"help", nullptr, "print this help and exit (also -h)"},
    {"run-group", "NAME", "(internal) run one group in this process"},
};
constexpr std::size_t kShownOptions = std::size(kOptions) - 1;

const char kUsage[] =
    "usage: zelvodll-check [--group NAME]... [--timeout SECONDS] PATH\n"
    "       zelvodll-check --list | --version | --help\n";

const char kHelpText[] =
    "Loads the driver library at PATH (zelvodll.dll, libzelvodll.so.1, or a\n"
    "library of your own with the same eight exports) the way a host does and\n"
    "checks it against the host contract: the model list and the capability\n"
    "document, the frame for each of a table of requests, the rules for null\n"
    "pointers, calls from inside the callbacks, many instances, several threads.\n"
    "Each group of cases runs in a process of its own, so a driver that crashes\n"
    "fails only that group.\n"
    "\n"
    "Output, one line per group:\n"
    "  PASS motion\n"
    "  FAIL presets\n"
    "    request:  execute(command 102, value 256) at address 1\n"
    "    expected: nothing, returns -2\n"
    "    received: FF 01 00 07 00 00 08, returns 0\n"
    "A group that crashes or hangs names the request it was making.\n"
    "\n"
    "Exit status: 0 every group passed; 1 a group failed; 2 the library cannot\n"
    "be loaded or lacks an export, or a usage error.\n";

// Long enough for the slowest group under an emulator; a hang ends there.
constexpr int kDefaultGroupLimit = 120;
constexpr int kLongestGroupLimit = 86400;

const char* const kExportNames[] = {
    "zelvodll_getModelList", "zelvodll_getCapabilities", "zelvodll_getIcon", "zelvodll_init",
    "zelvodll_release",      "zelvodll_movePtz",         "zelvodll_execute", "zelvodll_handleEvent",
};

int usageError(const std::string& why) {
    std::fprintf(stderr, "zelvodll-check: %s\n%s", why.c_str(), kUsage);
    return zelvo::tools::kExitUsage;
}

int printed() { return std::fflush(stdout) == 0 ? zelvo::tools::kExitDone : zelvo::tools::kExitRefused; }

// Every export the library lacks, or the loader's reason when it did not load.
std::string loadFailure(const zelvo::loader::DriverLibrary& library, const std::string& path) {
    std::vector<std::string> missing;
    for (const char* name : kExportNames) {
        if (library.symbol(name) == nullptr) {
            missing.emplace_back(name);
        }
    }
    if (missing.empty() || missing.size() == std::size(kExportNames)) {
        return library.error();
    }
    std::string text = path + " lacks the export" + (missing.size() > 1 ? "s " : " ");
    for (std::size_t i = 0; i < missing.size(); ++i) {
        text += (i == 0 ? "" : ", ") + missing[i];
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    zelvo::tools::holdStandardStreams();
    const zelvo::tools::ParsedOptions options = zelvo::tools::parseOptions(argc, argv, kOptions);
    if (!options.error.empty()) return usageError(options.error);
    if (options.has("help")) {
        std::printf("%s\n%s\n%s", kUsage,
                    zelvo::tools::optionHelp(std::span(kOptions).first(kShownOptions)).c_str(), kHelpText);
        return printed();
    }
    if (options.has("version")) {
        std::printf("zelvodll-check %s\n", zelvo::tools::toolsVersion());
        return printed();
    }
    if (options.has("list")) {
        for (const zelvo::check::Group& group : zelvo::check::contractGroups()) {
            std::printf("%-14s%s\n", group.name, group.summary);
        }
        return printed();
    }
    if (options.operands.size() != 1) {
        return usageError(options.operands.empty() ? "no driver library given"
                                                   : "unexpected argument '" + options.operands[1] + "'");
    }
    const std::string path = options.operands.front();

    std::vector<const zelvo::check::Group*> groups;
    const bool inThisProcess = options.has("run-group");
    const char* selector = inThisProcess ? "run-group" : "group";
    if (options.has(selector)) {
        for (const std::string& name : options.values.at(selector)) {
            const zelvo::check::Group* group = zelvo::check::findGroup(name);
            if (group == nullptr) return usageError("no group '" + name + "' (--list names them)");
            groups.push_back(group);
        }
    } else {
        for (const zelvo::check::Group& group : zelvo::check::contractGroups()) {
            groups.push_back(&group);
        }
    }

    int limit = kDefaultGroupLimit;
    if (options.has("timeout")) {
        const std::optional<std::int32_t> seconds = zelvo::tools::parseInt32(options.last("timeout"));
        if (!seconds || *seconds < 1 || *seconds > kLongestGroupLimit) {
            return usageError("--timeout needs a number of seconds, 1 to " +
                              std::to_string(kLongestGroupLimit));
        }
        limit = *seconds;
    }
    if (inThisProcess) {
        zelvo::check::prepareGroupProcess();
    }
    const zelvo::loader::DriverLibrary library(path);
    if (!library.loaded()) {
        std::fprintf(stderr, "zelvodll-check: %s\n", loadFailure(library, path).c_str());
        return zelvo::tools::kExitUsage;
    }
    if (inThisProcess) {
        int status = 0;
        for (const zelvo::check::Group* group : groups) {
            status = std::max(status, zelvo::check::runInThisProcess(*group, library.exports()));
        }
        return status;
    }

    const zelvo::check::RunSettings settings{path, "--run-group", std::chrono::seconds(limit)};
    bool allPassed = true;
    for (const zelvo::check::Group* group : groups) {
        const zelvo::check::GroupOutcome outcome =
            zelvo::check::runIsolated(*group, library.exports(), settings);
        allPassed = allPassed && outcome.passed;
        std::printf("%s %s\n", outcome.passed ? "PASS" : "FAIL", group->name);
        for (const std::string& line : outcome.lines) {
            std::printf("%s\n", line.c_str());
        }
        std::fflush(stdout);
    }
    if (std::fflush(stdout) != 0) return zelvo::tools::kExitRefused;
    return allPassed ? zelvo::tools::kExitDone : zelvo::tools::kExitRefused;
}
