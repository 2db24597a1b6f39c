// zelvodll-check: a second opinion on a driver library. Loads it by path
// as a host does and runs the host contract through its eight exports, one
// group of cases at a time, each in a process of its own.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "driver_library.hpp"
#include "exit_status.hpp"
#include "groups.hpp"
#include "isolated_run.hpp"
#include "junit_report.hpp"
#include "library_file.hpp"
#include "number_text.hpp"
#include "options.hpp"
#include "standard_streams.hpp"
#include "tool_messages.hpp"

namespace {

using zelvo::tools::OptionSpec;

// The last entry is how the checker runs one group inside the process it
// started for it; --help leaves it out.
const OptionSpec kOptions[] = {
    {"group", "NAME", "run only this group (repeat for several; --list names them)"},
    {"timeout", "SECONDS", "a group still running after SECONDS has hung and fails (default 120)"},
    {"junit", "FILE", "also write the results to FILE as a JUnit XML report"},
    {"list", nullptr, "print the groups and exit"},
    {"version", nullptr, "print the version and exit"},
    {"help", nullptr, "print this help and exit (also -h)"},
    {"run-group", "NAME", "(internal) run one group in this process"},
};
// Six of the seven entries: the help is cut by position, so a new public option goes before
// run-group; placed after it, it would be hidden and run-group shown instead.
constexpr std::size_t kShownOptions = std::size(kOptions) - 1;

const char kUsage[] =
    "usage: zelvodll-check [--group NAME]... [--timeout SECONDS] [--junit FILE] PATH\n"
    "       zelvodll-check --list | --version | --help\n";

const char kHelpText[] =
    "Loads the driver library at PATH (zelvodll.dll, libzelvodll.so.1, or a\n"
    "library of your own with the same eight exports; a bare name is the file in\n"
    "the current folder, never one found on a search path) the way a host does and\n"
    "checks it against the host contract: the model list and the capability\n"
    "document, the frame for each of a table of requests, the rules for null\n"
    "pointers, calls from inside the callbacks, many instances, several threads.\n"
    "Each group of cases runs in a process of its own, so a driver that crashes\n"
    "fails only that group.\n"
    "\n"
    "Output: the library's full path, size, SHA-256 and version, then one line\n"
    "per group:\n"
    "  PASS motion\n"
    "  SKIP memory\n"
    "    not judged: this system gives no figure for the memory in use\n"
    "  FAIL presets\n"
    "    request:  execute(command 102, value 256) at address 1\n"
    "    expected: nothing, returns -2\n"
    "    received: FF 01 00 07 00 00 08, returns 0\n"
    "A group that crashes, hangs or ends the process names the request it was\n"
    "making; a group passes only when it ran to its end.\n"
    "\n"
    "Exit status: 0 no group failed (a SKIP could not judge on this system);\n"
    "1 a group failed;\n"
    "2 the library cannot be loaded or lacks an export, the --junit file cannot\n"
    "be written, or a usage error.\n";

// Long enough for the slowest group under an emulator; a hang ends there.
constexpr int kDefaultGroupLimit = 120;
constexpr int kLongestGroupLimit = 86400;

const char* const kExportNames[] = {
    "zelvodll_getModelList", "zelvodll_getCapabilities", "zelvodll_getIcon", "zelvodll_init",
    "zelvodll_release",      "zelvodll_movePtz",         "zelvodll_execute", "zelvodll_handleEvent",
};

int usageError(const std::string& why) {
    zelvo::tools::report("", why);
    std::fputs(kUsage, stderr);
    return zelvo::tools::kExitUsage;
}

// The same status as a usage error, but without the usage lines: the command was well formed and
// the file was at fault.
int fileError(const std::string& why) {
    zelvo::tools::report("", why);
    return zelvo::tools::kExitUsage;
}

// Output to a file or pipe is usually buffered, so a full disk may show only at this flush; a
// listing that did not get out then does not exit as done.
int printed() { return std::fflush(stdout) == 0 ? zelvo::tools::kExitDone : zelvo::tools::kExitRefused; }

// Every export the library lacks, or the loader's reason when it did not load.
std::string loadFailure(const zelvo::loader::DriverLibrary& library, const zelvo::check::LibraryFile& file) {
    std::vector<std::string> missing;
    for (const char* name : kExportNames) {
        if (library.symbol(name) == nullptr) {
            missing.emplace_back(name);
        }
    }
    // All eight missing from a library that did not load says nothing about its exports, so the
    // file itself is explained instead.
    if (!library.loaded() && missing.size() == std::size(kExportNames)) {
        return zelvo::check::explainLoadFailure(file, library);
    }
    if (missing.empty() || missing.size() == std::size(kExportNames)) {
        return library.error();
    }
    // One to seven names are missing here: one gives "lacks the export A", two give "lacks the
    // exports A, B".
    std::string text = file.shownPath + " lacks the export" + (missing.size() > 1 ? "s " : " ");
    for (std::size_t i = 0; i < missing.size(); ++i) {
        text += (i == 0 ? "" : ", ") + missing[i];
    }
    return text;
}

}  // namespace

// Works in two roles that share the parsing of options and groups: with --run-group it loads the
// library, runs the groups here and returns their worst status; without it, it describes the file,
// hands each group to runIsolated and gathers the outcomes for the console and the JUnit file.
int main(int argc, char** argv) {
    zelvo::tools::setProgramName("zelvodll-check");
    zelvo::tools::holdStandardStreams();
    const std::vector<std::string> arguments = zelvo::check::utf8Arguments(argc, argv);
    // These point into the strings of arguments, which must stay unchanged for as long as the
    // pointers are used.
    std::vector<const char*> pointers;
    for (const std::string& argument : arguments) {
        pointers.push_back(argument.c_str());
    }
    const zelvo::tools::ParsedOptions options =
        zelvo::tools::parseOptions(static_cast<int>(pointers.size()), pointers.data(), kOptions);
    // Tested before --help and the rest, so a faulty option is an error even beside --help.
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
    const std::filesystem::path given = zelvo::check::pathFromUtf8(options.operands.front());

    std::vector<const zelvo::check::Group*> groups;
    // --run-group wins when --group is given too: only the chosen selector's names are read.
    const bool inThisProcess = options.has("run-group");
    const char* selector = inThisProcess ? "run-group" : "group";
    if (options.has(selector)) {
        for (const std::string& name : options.values.at(selector)) {
            const zelvo::check::Group* group = zelvo::check::findGroup(name);
            if (group == nullptr) return usageError("no group '" + name + "' (--list names them)");
            // Repeats are kept: a name listed twice is run twice. Only the pointer is stored, so
            // the groups must outlive this list.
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
        // A null result is tested before the value is read; 0 and 86401 are refused, 1 and 86400
        // are taken.
        if (!seconds || *seconds < 1 || *seconds > kLongestGroupLimit) {
            return usageError("--timeout needs a number of seconds, 1 to " +
                              std::to_string(kLongestGroupLimit));
        }
        limit = *seconds;
    }
    if (inThisProcess) {
        // Prepared before the library is loaded, as loading already runs the library's own
        // start-up code; without a channel the run stops here.
        const std::optional<zelvo::check::ReportChannel> channel = zelvo::check::prepareGroupProcess();
        if (!channel) return usageError("--run-group is the checker's own: it needs the channel it gives");
        const zelvo::loader::DriverLibrary library(given, zelvo::loader::DriverLibrary::ExactFile{});
        if (!library.loaded()) return fileError(library.error());
        int status = 0;
        for (const zelvo::check::Group* group : groups) {
            // The worst status is kept: 0, 1, 0 ends as 1, and a failed group does not stop the
            // ones after it.
            status = std::max(status, zelvo::check::runInThisProcess(*group, library.exports(), *channel));
        }
        return status;
    }

    // The report file is opened first: a path that cannot be written is
    // told before any group runs.
    std::ofstream junit;
    if (options.has("junit")) {
        // Truncates at once: an earlier report is emptied even when the library then turns out not
        // to load.
        junit.open(zelvo::check::pathFromUtf8(options.last("junit")), std::ios::binary | std::ios::trunc);
        if (!junit) return fileError("--junit: cannot write " + options.last("junit"));
    }

    // The file checked, named before anything else: the one the path means.
    const zelvo::check::LibraryFile file = zelvo::check::inspectLibrary(given);
    if (!file.readError.empty()) return fileError(file.shownPath + " " + file.readError);
    const std::string version = zelvo::check::libraryVersion(file);
    std::printf("library: %s\nsize:    %ju bytes\nsha256:  %s\nversion: %s\n",
                zelvo::tools::escapedText(file.shownPath).c_str(), static_cast<std::uintmax_t>(file.size),
                file.sha256.c_str(), version.c_str());
    // Loading runs code of the library in this process; lines still buffered would be lost if it
    // crashed.
    std::fflush(stdout);

    // Loaded by the path inspectLibrary gave back, not the one typed, so that the size and hash
    // printed belong to the file that is loaded.
    const zelvo::loader::DriverLibrary library(file.path, zelvo::loader::DriverLibrary::ExactFile{});
    if (!library.loaded()) return fileError(loadFailure(library, file));

    // The flag leads to the inThisProcess branch above and must match its entry in kOptions. The
    // limit is per group: three groups at 120 seconds may take 360 in all.
    const zelvo::check::RunSettings settings{file.path, "--run-group", std::chrono::seconds(limit)};
    bool allPassed = true;
    std::vector<zelvo::check::GroupResult> results;
    for (const zelvo::check::Group* group : groups) {
        const auto start = std::chrono::steady_clock::now();
        const zelvo::check::GroupOutcome outcome =
            zelvo::check::runIsolated(*group, library.exports(), settings);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        // One failure sticks, yet the loop goes on so that every group is reported.
        allPassed = allPassed && outcome.passed;
        const bool judged = outcome.notJudged.empty();
        // Failure is tested first: a failed group is FAIL even with a reason for not judging, and
        // SKIP needs a pass with such a reason. A SKIP therefore leaves allPassed true and does
        // not change the exit status.
        std::printf("%s %s\n", !outcome.passed ? "FAIL" : judged ? "PASS" : "SKIP", group->name);
        if (!judged) {
            std::printf("  not judged: %s\n", outcome.notJudged.c_str());
        }
        for (const std::string& note : outcome.notes) {
            std::printf("  %s\n", note.c_str());
        }
        for (const std::string& line : outcome.lines) {
            std::printf("%s\n", line.c_str());
        }
        std::fflush(stdout);
        results.push_back({group->name, outcome.passed, outcome.notJudged, outcome.lines, took.count()});
    }
    if (junit.is_open()) {
        junit << zelvo::check::junitReport(file, version, results);
        // Buffered text may reach the disk only at close, so the stream is tested after it; a
        // failed write returns the file error's status even when every group passed.
        junit.close();
        if (!junit) return fileError("--junit: cannot write " + options.last("junit"));
    }
    // Results that could not be written count as not done, whatever the groups gave.
    if (std::fflush(stdout) != 0) return zelvo::tools::kExitRefused;
    return allPassed ? zelvo::tools::kExitDone : zelvo::tools::kExitRefused;
}
