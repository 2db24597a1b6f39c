// zelvo-host: a bench host that loads the driver by path, drives one or
// more cameras on one line, prints every frame decoded and writes the
// frames to the line. However the session ends, each camera left moving is
// stopped first.

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capability_info.hpp"
#include "command_source.hpp"
#include "driver_library.hpp"
#include "exit_status.hpp"
#include "host_commands.hpp"
#include "host_session.hpp"
#include "line.hpp"
#include "line_retry.hpp"
#include "names_file.hpp"
#include "number_text.hpp"
#include "options.hpp"
#include "output_queue.hpp"
#include "panel_server.hpp"
#include "prompt.hpp"
#include "recording.hpp"
#include "replay.hpp"
#include "serve_panel.hpp"
#include "standard_streams.hpp"
#include "stop_request.hpp"
#include "stop_signals.hpp"
#include "tool_messages.hpp"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

using zelvo::host::HostCommand;
using zelvo::host::HostSession;
using zelvo::tools::kExitDone;
using zelvo::tools::kExitLineFailed;
using zelvo::tools::kExitRefused;
using zelvo::tools::kExitUsage;
using zelvo::tools::report;

// Set by a stop signal: waits and reads end, the cameras are stopped.
std::atomic<bool> gInterrupt{false};
volatile std::sig_atomic_t gSignal = 0;
// Set by a suspending signal: the same, then the tool suspends itself.
volatile std::sig_atomic_t gSuspend = 0;

extern "C" void onSignal(int signal) {
    gSignal = signal;
    gInterrupt = true;
    zelvo::tools::requestStop();
}

// Set by the summary signal: the summary goes out before the next command.
volatile std::sig_atomic_t gSummaryAsked = 0;

extern "C" void onSummarySignal(int) { gSummaryAsked = 1; }

extern "C" void onSuspend(int) {
    gSuspend = 1;
    gInterrupt = true;
    zelvo::tools::requestStop();
}

// The longest the stops that end or pause a session wait for the line once
// a signal came: the line's own waits after a stop request keep less.
constexpr std::int64_t kStopsAfterSignalMs = 400;
// What a suspension waits for the print of its stops.
constexpr int kPrintBeforeSuspendMs = 100;

// Suspends the tool, once what it drives is stopped; continued, the
// suspension's request is over (a stop signal meanwhile stays).
void suspendNow() {
    zelvo::tools::suspendProcess();
    gSuspend = 0;
    if (gSignal == 0) {
        gInterrupt = false;
        zelvo::tools::clearStopRequest();
    }
}

// Standard error through a queue of its own, as standard output: a stalled
// reader of either holds nothing.
zelvo::tools::OutputQueue* gErrors = nullptr;
zelvo::tools::OutputQueue* gOut = nullptr;
// The port and its settings, for a reconnect to open again.
std::unique_ptr<zelvo::line::Line>* gPort = nullptr;
const zelvo::line::LineSettings* gSettings = nullptr;
zelvo::line::LineSettings gOpenedSettings;

void queueMessage(const std::string& line) { gErrors->put(line); }

// A closed pipe on standard output, as "| head" leaves it, needs no message.
bool endedByBrokenPipe() {
#if defined(SIGPIPE)
    return gSignal == SIGPIPE;
#else
    return false;
#endif
}

const zelvo::tools::OptionSpec kOptions[] = {
    {"driver", "PATH",
     "the driver library (default: " ZELVO_DRIVER_FILE_NAME " beside this program, or installed)"},
    {"address", "LIST", "camera addresses 1 to 255, one driver instance each: 1 or 1,2,5 (default 1)"},
    {"init", "TEXT", "the driver's initialisation text as is, instead of --address (one camera)", true},
    {"port", "DEVICE", "the line to the cameras (default: none, frames are only printed)"},
    {"line", "SETTINGS", "speed and framing such as 9600,8N1 (default: the driver's, 4800,8N1)"},
    {"script", "FILE|-", "commands from FILE, checked whole first; - reads standard input line by line"},
    {"serve", "[ADDRESS:]PORT",
     "serve the control panel in the browser until Ctrl-C (address default 127.0.0.1)"},
    {"name", "ADDRESS=TEXT",
     "the panel names the camera at ADDRESS so (repeatable): 5=Gate; up to 24 characters, not a number, no "
     "#"},
    {"names", "FILE",
     "camera and preset names (JSON, docs/names.schema.json) for 'camera NAME', 'preset goto NAME' and "
     "the panel, which edits them; made on the first edit when missing"},
    {"url-file", "FILE",
     "with --serve: also write the panel's URL (with its token) to FILE, made new, "
     "readable by this user only"},
    {"max-speed", "PERCENT",
     "the fastest pan and tilt, 1 to 100 percent of the driver's 8000 and 4000, for move and the "
     "panel's pages (default 100)"},
    {"record", "FILE", "write every frame sent to FILE as JSON Lines, with its time (docs/recording.md)"},
    {"replay", "FILE",
     "send a recording's frames onto the line at its spacing and line settings instead of commands"},
    {"replay-speed", "FACTOR", "with --replay: the spacing divided by FACTOR, 0.01 to 1000 (default 1)"},
    {"timestamps", nullptr, "ms since the start and since the previous frame in front of each frame"},
    {"reconnect", "SECONDS",
     "a lost line is tried again so long (default 10 for a session, for ever with --serve; 0 never)"},
    {"summary-json", "FILE", "write the session's summary to FILE as JSON at its end"},
    {"quiet", nullptr, "leave the summary lines out of standard error"},
    {"version", nullptr, "print the version and exit"},
    {"help", nullptr, "print this help and exit (also -h)"},
};

static_assert(zelvo::panel::kNameLimit == 24, "--name's help gives the limit");

const char kUsage[] = "usage: zelvo-host [OPTION]... [COMMAND]...\n";

void printHelp() {
    std::printf(
        "%s"
        "Drives cameras through the driver, prints every frame it makes (bytes and meaning) and\n"
        "writes the frames to the line.\n\n"
        "options:\n%s\n"
        "ports (--port):\n%s\n"
        "commands, one per argument or script line ('#' starts a comment):\n%s\n"
        "Units: speeds PAN 0 to 8000 and TILT 0 to 4000, the sign giving the direction, ZOOM -1, 0 or 1;\n"
        "times in ms. Values outside these ranges are refused.\n"
        "Script lines run first, then the commands given as arguments. Without either, a terminal\n"
        "gets a prompt (help, quit or exit, Ctrl-D ends, Ctrl-C stops the cameras) and a pipe on\n"
        "standard input is read line by line as it arrives.\n"
        "However the session ends (the last command, quit, a bad line in a pipe, a failed line or\n"
        "standard output, a signal), each camera left moving is sent its stop first, at its own\n"
        "address; a refused request is reported and the session goes on. A lone 'move' as the last command "
        "is therefore at most a 15 ms twitch:\n"
        "use 'move ... for MS' or follow it with 'wait MS'. A preset recall while the camera moves\n"
        "sends the stop first, then the recall; no stop follows a recall.\n"
        "Ctrl-Z (and the other suspending signals) stops the moving cameras, then suspends; after\n"
        "fg the session goes on with the cameras stopped. With a port, printing never holds a camera:\n"
        "for a reader that falls behind, up to %zu MiB is kept, the rest dropped and counted at the end\n"
        "(exit status 1); without a port the listing is waited for.\n"
        "--replay FILE sends a recording's frames (--record writes one, as zelvo-camsim's does) at their\n"
        "spacing, checked whole first; at its end or on a signal the cameras it leaves moving get a stop.\n"
        "With a port, commands are read ahead of the line: a later motion for a camera replaces its\n"
        "motion still waiting for the line, and a stop goes ahead of the waiting motion; a frame is\n"
        "printed once the line took it, or marked 'not sent'. At the end a summary goes to standard "
        "error.\n\n"
        "exit status, the first that applies: 2 usage error (before anything is sent), 3 a camera may be\n"
        "moving or the line failed, 128+N ended by signal N, 1 a request refused (a mistyped line at the\n"
        "prompt, a failed standard output, dropped listing lines), 0 done.\n",
        kUsage, zelvo::tools::optionHelp(kOptions).c_str(), zelvo::line::portsHelp().c_str(),
        zelvo::host::commandHelp().c_str(), zelvo::tools::OutputQueue::kDefaultCapacity / (1024 * 1024));
}

// Success only when the last frames left: a device server is given the time
// to put them on its line. A signal meanwhile still ends the tool as one.
// Where they are not known to have left, the summary says which cameras
// may be moving.
int finishPort(std::unique_ptr<zelvo::line::Line>& port, int status,
               std::optional<zelvo::host::SessionSummary>& summary) {
    if (port && !port->finish() && status != kExitLineFailed) {
        report({}, port->error());
        status = kExitLineFailed;
        if (summary) summary->lastFramesNotKnown("its last frames are not known to have reached the line");
    } else if (port && port->error().empty() && summary) {
        summary->serverClosedInTurn();
    }
    port.reset();
    return status;
}

// An error in the options: the message and the usage lines.
int usageError(const std::string& why) {
    zelvo::tools::reportUsageError(why, kUsage);
    return kExitUsage;
}

// An error in the commands or the script: the message alone.
int commandError(const std::string& why) {
    report({}, why);
    return kExitUsage;
}

std::string defaultDriverPath() {
    std::string directory;
#if defined(_WIN32)
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    directory.assign(path, length);
    const std::size_t slash = directory.find_last_of("\\/");
#else
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    directory.assign(path, length > 0 ? static_cast<std::size_t>(length) : 0);
    const std::size_t slash = directory.find_last_of('/');
#endif
    directory = slash == std::string::npos ? "." : directory.substr(0, slash);
    const std::string beside = directory + "/" ZELVO_DRIVER_FILE_NAME;
#if !defined(_WIN32)
    // An installed tree keeps the library in its own folder, not beside the
    // programs.
    const std::string installed = directory + "/" ZELVO_DRIVER_FROM_PROGRAM "/" ZELVO_DRIVER_FILE_NAME;
    if (::access(beside.c_str(), F_OK) != 0 && ::access(installed.c_str(), F_OK) == 0) {
        return installed;
    }
#endif
    return beside;
}

bool interactiveInput() {
#if defined(_WIN32)
    return _isatty(_fileno(stdin)) != 0;
#else
    return isatty(STDIN_FILENO) != 0;
#endif
}

std::string cameraText(const std::vector<int>& addresses, bool fromInit) {
    if (fromInit) return "camera address as --init sets it";
    std::string text = addresses.size() == 1 ? "camera address " : "camera addresses ";
    for (std::size_t i = 0; i < addresses.size(); ++i) text += (i ? ", " : "") + std::to_string(addresses[i]);
    return text;
}

struct Plan {
    std::string driver;
    std::vector<int> addresses{1};
    std::string init;
    bool hasInit = false;
    std::string port;
    std::string line;
    bool timestamps = false;
    bool hasScript = false;
    zelvo::host::Script script;         // a script file, checked
    bool readStream = false;            // then standard input, line by line
    std::vector<HostCommand> commands;  // then the arguments, checked
    bool prompt = false;
    std::string serve;  // the panel's [ADDRESS:]PORT instead of commands
    std::map<int, std::string> names;
    std::string namesFile;  // --names: kept in book, as read (namesText)
    zelvo::tools::NamesBook book;
    std::string namesText;
    std::string urlFile;
    int maxSpeed = 100;      // percent of the top pan and tilt speeds
    std::string record;      // the recording to write
    std::string replay;      // the recording to send instead of commands
    std::string replayLine;  // the line settings its header names
    double replaySpeed = 1.0;
    zelvo::keeper::RetryLimit reconnect;  // none given: the front end's default
    std::string summaryJson;              // where the summary goes as JSON
    bool quiet = false;
};

// Reads the command line and checks everything that can be checked before
// the driver is loaded; returns an exit status, or -1 to go on.
int makePlan(int argc, char** argv, Plan& plan) {
    const zelvo::tools::ParsedOptions options = zelvo::tools::parseOptions(argc, argv, kOptions);
    if (!options.error.empty()) return usageError(options.error);
    if (options.has("help")) {
        printHelp();
        return std::fflush(stdout) == 0 ? kExitDone : kExitRefused;
    }
    if (options.has("version")) {
        std::printf("zelvo-host %s\n", zelvo::tools::toolsVersion());
        return std::fflush(stdout) == 0 ? kExitDone : kExitRefused;
    }
    plan.driver = options.last("driver");
    if (options.has("address")) {
        if (options.has("init")) return usageError("--address and --init exclude each other");
        plan.addresses.clear();
        if (const std::string why =
                zelvo::tools::parseAddressList(options.values.at("address"), plan.addresses);
            !why.empty()) {
            return usageError(why);
        }
    }
    plan.hasInit = options.has("init");
    plan.init = options.last("init");
    plan.port = options.last("port");
    plan.line = options.last("line");
    if (options.has("line") && !options.has("port")) return usageError("--line needs --port");
    plan.timestamps = options.has("timestamps");
    plan.quiet = options.has("quiet");
    if (options.has("reconnect")) {
        if (const std::string why =
                zelvo::keeper::parseRetrySeconds(options.last("reconnect"), plan.reconnect);
            !why.empty())
            return usageError(why);
        if (!options.has("port")) return usageError("--reconnect needs --port");
    }
    plan.summaryJson = options.last("summary-json");
    if (options.has("summary-json") && plan.summaryJson.empty())
        return usageError("--summary-json needs a FILE");

    for (std::size_t i = 0; i < options.operands.size(); ++i) {
        const std::string where = "command " + std::to_string(i + 1);
        if (options.operands[i].size() > zelvo::host::kLongestLine) {
            return commandError(zelvo::host::longLineError(where));
        }
        const zelvo::host::ParsedLine parsed = zelvo::host::parseCommandLine(options.operands[i]);
        if (!parsed.error.empty()) {
            return commandError(zelvo::host::lineError(where, options.operands[i], parsed.error));
        }
        if (parsed.command) plan.commands.push_back(*parsed.command);
    }
    if (options.has("name") && !options.has("serve")) return usageError("--name needs --serve");
    if (options.has("names")) {
        plan.namesFile = options.last("names");
        if (plan.namesFile.empty()) return usageError("--names needs a FILE");
        const zelvo::tools::NamesRead read = zelvo::tools::loadNamesFile(plan.namesFile, plan.namesText);
        if (!read.book) return commandError("--names " + plan.namesFile + ": " + read.error);
        plan.book = *read.book;
    }
    if (options.has("url-file") && !options.has("serve")) return usageError("--url-file needs --serve");
    plan.urlFile = options.last("url-file");
    if (options.has("url-file") && plan.urlFile.empty()) return usageError("--url-file needs a FILE");
    if (options.has("max-speed")) {
        const auto percent = zelvo::tools::parseInt32(options.last("max-speed"));
        if (!percent || *percent < 1 || *percent > 100)
            return usageError("--max-speed takes a percent from 1 to 100, not '" + options.last("max-speed") +
                              "'");
        plan.maxSpeed = *percent;
    }
    plan.record = options.last("record");
    if (options.has("record") && plan.record.empty()) return usageError("--record needs a FILE");
    if (options.has("record") && options.has("serve"))
        return usageError("--record and --serve exclude each other");
    if (options.has("replay-speed")) {
        if (!options.has("replay")) return usageError("--replay-speed needs --replay");
        const auto factor = zelvo::host::parseReplaySpeed(options.last("replay-speed"));
        if (!factor)
            return usageError("--replay-speed takes a factor from 0.01 to 1000, not '" +
                              options.last("replay-speed") + "'");
        plan.replaySpeed = *factor;
    }
    if (options.has("replay")) {
        if (options.has("script") || !options.operands.empty() || options.has("serve")) {
            return usageError("--replay takes no commands, --script or --serve");
        }
        if (options.has("address") || options.has("init")) {
            return usageError("--replay takes its cameras from the recording: not with --address or --init");
        }
        plan.replay = options.last("replay");
        if (plan.replay.empty()) return usageError("--replay needs a FILE");
        return -1;
    }
    if (options.has("serve")) {
        if (options.has("script") || !options.operands.empty()) {
            return usageError("--serve takes no commands or --script");
        }
        plan.serve = options.last("serve");
        if (const auto names = options.values.find("name"); names != options.values.end()) {
            for (const std::string& name : names->second) {
                if (const std::string why = zelvo::panel::parseCameraName(name, plan.names); !why.empty()) {
                    return usageError(why);
                }
            }
        }
        if (plan.serve.empty()) return usageError("--serve needs [ADDRESS:]PORT, such as 8080");
        return -1;
    }
    // The cameras the commands name are followed through the script and
    // the arguments before anything is sent (a pipe in between could move
    // them anywhere: the session checks each command again).
    zelvo::host::CameraCheck cameras(plan.hasInit ? std::vector<int>{} : plan.addresses,
                                     plan.namesFile.empty() ? nullptr : &plan.book);
    const auto scripts = options.values.find("script");
    if (scripts != options.values.end()) {
        if (scripts->second.size() > 1) return usageError("--script given more than once");
        const std::string& script = scripts->second.front();
        if (script == "-") {
            plan.readStream = true;
        } else if (const std::string why = plan.script.read(script, cameras); !why.empty()) {
            return commandError(why);
        } else {
            plan.hasScript = true;
        }
    } else if (options.operands.empty()) {
        plan.prompt = interactiveInput();
        plan.readStream = !plan.prompt;
    }
    if (!plan.readStream) {
        for (std::size_t i = 0; i < plan.commands.size(); ++i) {
            if (const std::string why = cameras.apply(plan.commands[i]); !why.empty()) {
                return commandError("command " + std::to_string(i + 1) + ": " + why);
            }
        }
    }
    return -1;
}

// The line as the driver's capability document says, unless --line says
// otherwise; returns an exit status, or -1 to go on.
int openPort(const Plan& plan, const zelvo::loader::DriverExports& driver,
             std::unique_ptr<zelvo::line::Line>& port, std::string& settingsText) {
    const char* document = driver.getCapabilities(nullptr);
    const std::string documented =
        zelvo::tools::readCapabilities(document != nullptr ? document : "").lineSettings;
    const zelvo::host::ReplayLine replayLine =
        plan.replay.empty() ? zelvo::host::ReplayLine{}
                            : zelvo::host::replayLine(plan.replayLine, plan.line, documented, plan.port);
    if (!replayLine.error.empty()) {
        report(plan.replay, replayLine.error);
        return kExitUsage;
    }
    const std::string& wanted = !replayLine.settings.empty() ? replayLine.settings
                                : plan.line.empty()          ? documented
                                                             : plan.line;
    const auto settings = zelvo::line::parseLineSettings(wanted);
    if (!settings) {
        report({}, zelvo::line::unusableLineSettings(wanted));
        return kExitUsage;
    }
    if (!replayLine.note.empty()) report(plan.replay, replayLine.note);
    zelvo::line::OpenedLine opened = zelvo::line::openLine(plan.port, *settings);
    // Suspended while it opens (nothing moves yet): continued, it opens anew.
    while (!opened.line && opened.stopped && gSuspend != 0 && gSignal == 0) {
        suspendNow();
        opened = zelvo::line::openLine(plan.port, *settings);
    }
    for (const std::string& warning : opened.warnings) zelvo::tools::warn({}, warning);
    if (!opened.line) {
        report({}, opened.error);
        if (opened.stopped && gSignal != 0) return zelvo::tools::exitStatusForSignal(gSignal);
        return opened.lineFailed ? kExitLineFailed : kExitUsage;
    }
    port = std::move(opened.line);
    settingsText = settings->text();
    gOpenedSettings = *settings;
    gSettings = &gOpenedSettings;
    gPort = &port;
    if (!replayLine.settings.empty() && !opened.warnings.empty()) {
        report(plan.replay, zelvo::host::untakenReplayLine(plan.port, settingsText));
        port.reset();
        return kExitUsage;
    }
    return -1;
}

// What ended or marred the session, for the exit status.
struct Tally {
    bool refused = false;
    bool rejected = false;  // a bad line in a pipe, a command that could not apply
    bool quit = false;
};

// A suspending signal: the moving cameras are stopped, then the tool
// suspends; continued, the session goes on with what was read ahead (the
// wait the signal cut short is over). False when there was none.
// Whatever the line took before it was lost, the cameras that may be
// moving are named: no stop can reach them while the tool is suspended.
void sayMayBeMovingWhileDown(const zelvo::host::SessionSummary& summary, const char* when) {
    std::string cameras;
    for (const auto& camera : summary.cameras) {
        if (camera.mayBeMoving) cameras += (cameras.empty() ? "camera " : ", camera ") + camera.address;
    }
    if (!cameras.empty())
        report({}, std::string(when) + " with the line down: " + cameras + " may be moving");
}

bool takeSuspend(HostSession& session) {
    if (gSuspend == 0) return false;
    session.holdForSuspension(kStopsAfterSignalMs);
    if (session.lineFailed()) sayMayBeMovingWhileDown(session.summary(), "suspended");
    // The stops are printed before the tool stops, if the reader lets them.
    const std::atomic<bool> never{false};
    gOut->drain(never, kPrintBeforeSuspendMs);
    gErrors->drain(never, kPrintBeforeSuspendMs);
    suspendNow();
    session.resume();
    return true;
}

// Runs one command; false when the session must end.
// The summary the summary signal asked for, between two commands.
void takeSummaryRequest(const HostSession& session) {
    if (gSummaryAsked == 0) return;
    gSummaryAsked = 0;
    report("summary", session.summary().text());
}

bool runOne(HostSession& session, const HostCommand& command, Tally& tally, bool atPrompt) {
    takeSummaryRequest(session);
    takeSuspend(session);
    // Reading pauses while the line's queue is full of what keeps its place.
    session.waitForRoom();
    takeSuspend(session);
    if (gInterrupt) return false;
    const HostSession::Outcome outcome = session.run(command);
    takeSuspend(session);
    switch (outcome) {
        case HostSession::Outcome::Done:
            break;
        case HostSession::Outcome::Refused:
            tally.refused = true;
            break;
        case HostSession::Outcome::Rejected:
            if (atPrompt) {
                tally.refused = true;
            } else {
                tally.rejected = true;
                return false;
            }
            break;
        case HostSession::Outcome::Quit:
            tally.quit = true;
            return false;
    }
    return !session.ended() && !gInterrupt;
}

void runStream(HostSession& session, Tally& tally) {
    using Status = zelvo::host::StreamLines::Status;
    zelvo::host::StreamLines stream(gInterrupt, &session.lineLostFlag());
    std::string line;
    for (std::size_t number = 1;; ++number) {
        Status status = stream.next(line);
        while (status == Status::Interrupted && takeSuspend(session)) status = stream.next(line);
        const std::string where = "line " + std::to_string(number) + " of standard input";
        if (status == Status::TooLong) {
            report({}, zelvo::host::longLineError(where));
            tally.rejected = true;
            return;
        }
        if (status != Status::Line) return;
        const zelvo::host::ParsedLine parsed = zelvo::host::parseScriptLine(line, number, where);
        if (!parsed.error.empty()) {
            report({}, parsed.error);
            tally.rejected = true;
            return;
        }
        if (parsed.command && !runOne(session, *parsed.command, tally, false)) return;
    }
}

// Ctrl-C at the prompt stops the cameras and gives the prompt back; any
// other signal ends the session.
bool takeInterrupt(HostSession& session, zelvo::tools::OutputQueue& out) {
    if (takeSuspend(session)) return true;
    // With the line lost Ctrl-C ends the session: no retry follows.
    if (gSignal != SIGINT || session.lineFailed()) return false;
    // The stops print below the prompt's line, and the prompt comes back
    // on a line of its own once they are printed.
    out.put("\n");
    session.stopNow();
    const std::atomic<bool> never{false};
    session.waitForLine(never, kStopsAfterSignalMs);
    gSignal = 0;
    gInterrupt = false;
    zelvo::tools::clearStopRequest();
    return true;
}

void runPrompt(HostSession& session, Tally& tally, zelvo::tools::OutputQueue& out) {
    // A lost line ends the read too: the retry goes at once, not at the next key.
    zelvo::host::Prompt prompt("zelvo-host", "zelvo> ", gInterrupt, &session.lineLostFlag());
    std::string line;
    while (!session.ended()) {
        // The prompt goes after what the last command printed.
        out.drain(gInterrupt);
        gErrors->drain(gInterrupt);
        const zelvo::host::Prompt::Result read = prompt.read(line);
        if (read == zelvo::host::Prompt::Result::End) {
            out.put("\n");
            return;
        }
        if (read == zelvo::host::Prompt::Result::Interrupted) {
            if (!gInterrupt && session.ended()) {
                out.put("\n");
                return;
            }
            if (takeInterrupt(session, out)) continue;
            return;
        }
        if (line.size() > zelvo::host::kLongestLine) {
            report({}, zelvo::host::longLineError("the line typed"));
            tally.refused = true;
            continue;
        }
        const zelvo::host::ParsedLine parsed = zelvo::host::parseCommandLine(line);
        if (!parsed.error.empty()) {
            report({}, parsed.error);
            tally.refused = true;
        } else if (parsed.command && !runOne(session, *parsed.command, tally, true)) {
            if (tally.quit || session.ended() || !takeInterrupt(session, out)) return;
        }
    }
}

// The line lost while a camera may be moving: the keeper tries the same
// port again for --reconnect seconds (a signal ends the tries at once),
// and once it is back the cameras that may be moving get their stops; a
// line that closes again within a second of opening was a failed try.
// Says which.
void reconnect(const Plan& plan, HostSession& session, zelvo::host::SessionSummary& summary) {
    const zelvo::keeper::RetryLimit limit =
        plan.reconnect.seconds ? plan.reconnect
                               : zelvo::keeper::RetryLimit{zelvo::keeper::kSessionRetrySeconds};
    if (limit.never() || gSignal != 0) return;
    std::string cameras;
    for (const auto& camera : summary.cameras) {
        if (camera.mayBeMoving) cameras += (cameras.empty() ? "camera " : ", camera ") + camera.address;
    }
    report(plan.port, "trying it again " + limit.text() + " to stop " + cameras);
    zelvo::keeper::LineRetry retry(plan.port, *gSettings, limit);
    session.leaveLine();
    for (;;) {
        zelvo::keeper::LineRetry::Opened opened = retry.reopen(gInterrupt);
        for (const std::string& warning : opened.warnings) zelvo::tools::warn(plan.port, warning);
        if (!opened.line) {
            if (gSuspend != 0 && gSignal == 0) {
                // Suspended while the line is down: said, then the tries go on.
                sayMayBeMovingWhileDown(session.summary(), "suspended");
                const std::atomic<bool> never{false};
                gOut->drain(never, kPrintBeforeSuspendMs);
                gErrors->drain(never, kPrintBeforeSuspendMs);
                suspendNow();
                continue;
            }
            if (!opened.ranOut) return;  // a signal: the summary names what may move
            report({}, opened.error);
            return;
        }
        session.leaveLine();
        *gPort = std::move(opened.line);
        const bool held = session.takeLineBack(
            gPort->get(), kStopsAfterSignalMs, [&] { return retry.heldLeftMs(); }, gInterrupt);
        summary = session.summary();
        if (held || gSignal != 0) break;
    }
    report(plan.port,
           summary.anyMayBeMoving() ? "back, but the stops did not all go out" : "back: the stops went out");
}

// The commands, the script, the pipe or the prompt, then the stops; the
// session's exit status.
int runSession(Plan& plan, const zelvo::loader::DriverExports& driver, zelvo::line::Line* port,
               zelvo::tools::OutputQueue& out, zelvo::tools::RecordingWriter* recording,
               std::optional<zelvo::host::SessionSummary>& summaryOut) {
    HostSession session(driver, port, out, plan.timestamps, gInterrupt, recording);
    session.setMaxSpeed(plan.maxSpeed);
    session.setRetrying(port != nullptr && !plan.reconnect.never());
    zelvo::tools::NamesFile names(plan.namesFile, plan.book, plan.namesText);
    if (!plan.namesFile.empty()) session.setNames(&names);
    summaryOut.emplace();
    zelvo::host::SessionSummary* summary = &*summaryOut;
    const bool created =
        plan.hasInit ? session.addCamera(plan.init.c_str()) : session.addCameras(plan.addresses);
    if (!created) return kExitRefused;

    Tally tally;
    bool going = gInterrupt == false || gSuspend != 0;
    while (going && plan.hasScript) {
        const std::optional<HostCommand> command = plan.script.next();
        if (!command) break;
        going = runOne(session, *command, tally, false);
    }
    if (going && plan.readStream) {
        runStream(session, tally);
        going = !tally.rejected && !tally.quit && !session.ended() && !gInterrupt;
    }
    for (const HostCommand& command : plan.commands) {
        if (!going) break;
        going = runOne(session, command, tally, false);
    }
    if (going && plan.prompt) runPrompt(session, tally, out);

    // A camera is never left running toward its end stop. At the end of
    // the commands the stops come after what waits (a last 'wait' keeps its
    // meaning); a signal, meanwhile or before, cuts that short.
    const std::atomic<bool> never{false};
    bool done = false;
    if (gSignal == 0) {
        session.stopAll();
        // A suspension meanwhile stops what moves; continued, the wait goes on.
        while (!(done = session.waitForLine(gInterrupt)) && gSignal == 0 && !session.ended() &&
               takeSuspend(session)) {
        }
    }
    if (!done) {
        // A signal or a failed standard output: what waits goes, but the stops.
        session.stopNow();
        session.waitForLine(never, kStopsAfterSignalMs);
    }
    *summary = session.summary();
    if (session.lineFailed() && summary->anyMayBeMoving() && port != nullptr) {
        reconnect(plan, session, *summary);
    }

    if (summary->anyMayBeMoving() || session.lineFailed()) return kExitLineFailed;
    if (gSignal != 0) return zelvo::tools::exitStatusForSignal(gSignal);
    if (tally.rejected) return kExitUsage;
    if (tally.refused || out.failed()) return kExitRefused;
    return kExitDone;
}

// A recording sent onto the line, checked whole first (as a stream) so that
// a malformed line sends nothing; then the stops it leaves owed.
int runReplay(const Plan& plan, const zelvo::loader::DriverExports& driver, zelvo::line::Line* port,
              zelvo::tools::OutputQueue& out, zelvo::tools::RecordingWriter* recording) {
    {
        zelvo::tools::RecordingReader check(plan.replay);
        while (gSignal == 0 && check.next()) {
            if (gSuspend != 0) suspendNow();  // nothing moves yet
        }
        if (gSignal != 0) return zelvo::tools::exitStatusForSignal(gSignal);
        if (!check.error().empty()) {
            report(plan.replay, check.error());
            return kExitUsage;
        }
        if (!check.cutOff().empty()) zelvo::tools::warn(plan.replay, check.cutOff());
    }
    zelvo::tools::RecordingReader reader(plan.replay);
    zelvo::host::Replay replay(driver, port, out, plan.timestamps, gInterrupt, recording);
    const auto pause = [&] {
        if (gSuspend == 0 || gSignal != 0) return false;
        replay.stopMoving();
        suspendNow();
        return true;
    };
    const zelvo::host::Replay::Result result = replay.run(reader, plan.replaySpeed, pause);
    // A camera is never left running toward its end stop.
    replay.stopMoving();
    if (gSignal != 0) return zelvo::tools::exitStatusForSignal(gSignal);
    if (result == zelvo::host::Replay::Result::LineFailed)
        return out.failed() ? kExitRefused : kExitLineFailed;
    if (!reader.error().empty()) {
        report(plan.replay, reader.error());
        return kExitUsage;
    }
    return out.failed() ? kExitRefused : kExitDone;
}

// A recording's last entries reach the file, or the user hears why not.
void finishRecording(const Plan& plan, zelvo::tools::RecordingWriter* recording) {
    if (recording == nullptr) return;
    for (const std::string& warning : recording->finishWarnings(500))
        zelvo::tools::warn(plan.record, warning);
}

// What the readers of standard output and error still owe, once the cameras
// are stopped and the line closed: they get it, unless a signal ends the
// wait. A failed or overrun output is said last.
void finishOutput(zelvo::tools::OutputQueue& out) {
    // The cameras are stopped: a suspension here only pauses the wait.
    while (!out.drain(gInterrupt) && gSuspend != 0 && gSignal == 0) {
        suspendNow();
    }
    if (out.failed() && !endedByBrokenPipe()) {
        report("standard output", std::string("cannot write: ") + std::strerror(out.error()));
    }
    if (const std::size_t dropped = out.droppedLines(); dropped != 0) {
        report("standard output", std::to_string(dropped) + (dropped == 1 ? " line" : " lines") +
                                      " dropped: its reader fell behind");
    }
}

// The session summed up: the cameras that may be moving by name, then the
// summary line (unless --quiet) and the JSON file. False when the file
// could not be written.
bool reportSummary(const Plan& plan, const zelvo::host::SessionSummary& summary) {
    for (const auto& camera : summary.cameras) {
        if (camera.mayBeMoving) report("camera " + camera.address, "may be moving: " + camera.why);
    }
    if (!plan.quiet) report("summary", summary.text());
    if (plan.summaryJson.empty()) return true;
    std::FILE* file = std::fopen(plan.summaryJson.c_str(), "wb");
    const std::string json = summary.json();
    const bool written = file != nullptr && std::fwrite(json.data(), 1, json.size(), file) == json.size();
    const bool closed = file != nullptr && std::fclose(file) == 0;
    if (!written || !closed) {
        report(plan.summaryJson, std::string("cannot write: ") + std::strerror(errno));
        return false;
    }
    return true;
}

int run(int argc, char** argv) {
    zelvo::tools::installStopSignals(onSignal, onSuspend, onSummarySignal);
    Plan plan;
    if (const int status = makePlan(argc, argv, plan); status >= 0) return status;

    const std::string driverPath = plan.driver.empty() ? defaultDriverPath() : plan.driver;
    const zelvo::loader::DriverLibrary library(driverPath);
    if (!library.loaded()) {
        report({}, library.error());
        return kExitUsage;
    }
    const zelvo::loader::DriverExports& driver = library.exports();

    std::unique_ptr<zelvo::line::Line> port;
    std::string settingsText;
    if (!plan.replay.empty()) {
        // The header is read before the port opens: it names the line settings.
        const zelvo::tools::RecordingReader header(plan.replay);
        if (!header.error().empty()) {
            report(plan.replay, header.error());
            return kExitUsage;
        }
        plan.replayLine = header.line();
    }
    if (!plan.port.empty()) {
        if (const int status = openPort(plan, driver, port, settingsText); status >= 0) return status;
        report({}, "sending to " + plan.port + " at " + settingsText + ", " +
                       (plan.replay.empty() ? cameraText(plan.addresses, plan.hasInit)
                                            : "the frames of " + plan.replay));
    } else if (plan.serve.empty()) {  // the panel says where its frames go
        report({}, "no port: frames are printed, not sent");
        const char* document = driver.getCapabilities(nullptr);
        settingsText = zelvo::tools::readCapabilities(document != nullptr ? document : "").lineSettings;
    }
    std::unique_ptr<zelvo::tools::RecordingWriter> recording;
    if (!plan.record.empty()) {
        recording = std::make_unique<zelvo::tools::RecordingWriter>(
            plan.record, "zelvo-host", port ? port->name() : "none", settingsText);
        if (!recording->ok()) {
            report(plan.record, "cannot write: " + recording->error());
            port.reset();
            return kExitUsage;
        }
    }

    int status = kExitDone;
    if (!plan.serve.empty()) {
        zelvo::panel::CameraChoice cameras{
            plan.addresses, {},        plan.names,    plan.maxSpeed, plan.urlFile,
            plan.namesFile, plan.book, plan.namesText};
        if (plan.hasInit) cameras.init = plan.init;
        status = zelvo::panel::serveCameras(driver, port, gSettings, cameras, plan.serve, plan.reconnect,
                                            gInterrupt);
        std::optional<zelvo::host::SessionSummary> none;
        status = finishPort(port, status, none);
    } else {
        // Without a port the listing is all there is: it is waited for.
        zelvo::tools::OutputQueue out(1, zelvo::tools::OutputQueue::kDefaultCapacity,
                                      port ? nullptr : &gInterrupt);
        zelvo::tools::OutputQueue errors(2);
        gErrors = &errors;
        gOut = &out;
        zelvo::tools::setMessageWriter(queueMessage);
        std::optional<zelvo::host::SessionSummary> summary;
        status = plan.replay.empty() ? runSession(plan, driver, port.get(), out, recording.get(), summary)
                                     : runReplay(plan, driver, port.get(), out, recording.get());
        status = finishPort(port, status, summary);
        finishRecording(plan, recording.get());
        finishOutput(out);
        if (summary && !reportSummary(plan, *summary) && status == kExitDone) status = kExitRefused;
        // The writer may fail, or drop lines, only after the session's own
        // look at it.
        if (status == kExitDone && (out.failed() || out.droppedLines() != 0)) status = kExitRefused;
        gErrors->drain(gInterrupt);
        zelvo::tools::setMessageWriter(nullptr);
        gErrors = nullptr;
        gOut = nullptr;
    }
    zelvo::tools::stopSignalsWoundDown();
    // A signal never hides a failure, nor a camera that may be moving.
    if (status == kExitLineFailed) return status;
    return gSignal != 0 ? zelvo::tools::exitStatusForSignal(gSignal) : status;
}

}  // namespace

int main(int argc, char** argv) {
    zelvo::tools::holdStandardStreams();
    zelvo::tools::setProgramName("zelvo-host");
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        zelvo::tools::setMessageWriter(nullptr);
        report({}, error.what());
        return kExitUsage;
    }
}
