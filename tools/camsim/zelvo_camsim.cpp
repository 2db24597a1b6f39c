// zelvo-camsim: the cameras at the other end of the line. Reads a byte
// stream (a port, or standard input as bytes or hex text), finds the
// frames, lets the camera at each frame's address carry it out and prints
// one line per event, so that it doubles as a line tester.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "atomic_file.hpp"
#include "camera_bus.hpp"
#include "exit_status.hpp"
#include "frame_clock.hpp"
#include "hex_text.hpp"
#include "line.hpp"
#include "line_monitor.hpp"
#include "line_retry.hpp"
#include "number_text.hpp"
#include "options.hpp"
#include "recording.hpp"
#include "run_summary.hpp"
#include "speed_search.hpp"
#include "standard_input.hpp"
#include "standard_streams.hpp"
#include "stop_request.hpp"
#include "stop_signals.hpp"
#include "tool_messages.hpp"
#include "traffic_audit.hpp"

namespace {

using zelvo::camsim::CameraBus;
using zelvo::camsim::LineMonitor;
using zelvo::line::Line;
using zelvo::tools::OptionSpec;

// Bytes from a port, standard input or a recording go into a LineMonitor, which turns them into
// CameraBus events; show records, counts, audits and prints each batch and leaves the vector
// empty. main checks the options and opens the line or searches its speed, then runs the replay
// loop or the read loop, and normal ends of both share the closing steps: last events, camera
// states, summary, exit status. Times are seconds since the run's start, or a recording's own, and
// the latest is kept in eventSeconds, which only moves forward. The signal handlers set flags that
// the loops look at between steps.
volatile std::sig_atomic_t gSignal = 0;
// Several requests that come before the loop looks at the flag give one summary, as it holds no
// count.
volatile std::sig_atomic_t gSummaryAsked = 0;

// The number itself is kept, since the loops test it for non-zero and the exit status is made from
// it. A later signal overwrites an earlier one. The stop request is for the shared code, such as
// the retry of a lost port, which doesn't see gSignal.
extern "C" void onSignal(int signal) {
    gSignal = signal;
    zelvo::tools::requestStop();
}

extern "C" void onSummarySignal(int) { gSummaryAsked = 1; }

// Rounds to the nearest, so that a recorded time read back as micros / 1e6 gives the same count
// again; cutting off could lose a microsecond.
long long microsOf(double seconds) { return std::llround(seconds * 1e6); }

// A frame (right checksum, whatever it asked) or bytes holding none go
// into the recording, at the time of their first byte; the other events are
// the simulator's own. Bytes holding none go as one entry per read they
// came in, so that a replay gets them at the pace the line gave them.
void recordEvent(zelvo::tools::RecordingWriter& recording, const CameraBus::Event& event) {
    using Kind = CameraBus::Event::Kind;
    switch (event.kind) {
        case Kind::Acted:
        case Kind::Refused:
        case Kind::Unknown:
        case Kind::OtherAddress:
            recording.frame(microsOf(event.time), event.bytes.data(), event.bytes.size());
            break;
        case Kind::BadChecksum:
        case Kind::Skipped:
        case Kind::PelcoP:
            // Cuts the bytes into runs whose times are equal to the microsecond: four bytes at 0,
            // 0, 0 and 5000 give one entry of three bytes and one of a single byte.
            for (std::size_t from = 0; from < event.bytes.size();) {
                const long long micros =
                    microsOf(from < event.byteTimes.size() ? event.byteTimes[from] : event.time);
                // Starting one further on means that each pass takes at least one byte, so the
                // loop ends. A byte past the end of byteTimes takes the event's time and gets an
                // entry of its own, because the test below stops there; a replay joins entries of
                // one time again.
                std::size_t to = from + 1;
                while (to < event.bytes.size() && to < event.byteTimes.size() &&
                       microsOf(event.byteTimes[to]) == micros) {
                    ++to;
                }
                recording.skipped(micros, event.bytes.data() + from, to - from);
                from = to;
            }
            break;
        default:
            break;
    }
}

// Also stands in for "auto" where settings must be parsed, and for a recording made with --line
// auto.
constexpr const char* kDefaultLine = "4800,8N1";
// A line quiet this long is looked at again (skipped bytes shown, the line
// doctor's run and the audit's findings judged): every kQuietSeconds from
// the last bytes on; a hair later, so that a pause of whole seconds is one.
constexpr int kQuietAfterMs = 200;
constexpr double kQuietSeconds = kQuietAfterMs / 1000.0;
// Five steps of 0.2 s could fall a rounding error short of a second; with the slack the fifth
// point lies at 1.000001 s, surely past it.
constexpr double kQuietSlack = 1e-6;
// So many of a pause's quiet points are looked at one by one (the line
// doctor's run and the audit's findings end within them), then the last.
constexpr long long kQuietPointsReplayed = 1500;
// What the simulator reads from its line at once at most.
constexpr std::size_t kReadBytes = 256;

// The parser and the help text both read this table, and main asks for options by these names, so
// a name changed here must change there too. A null second field is an option that takes no value.
const OptionSpec kOptions[] = {
    {"address", "N[,N...]", "the cameras, 1 to 255: 1,2,5 or repeated (default 1)"},
    {"port", "PORT", "read the line from PORT (default: standard input)"},
    {"line", "SETTINGS",
     "the port's speed and framing (default 4800,8N1; a replay: its recording's); auto: find the speed"},
    {"reconnect", "SECONDS", "a lost port is tried again for SECONDS (default 10, 0: never)"},
    {"hex", nullptr, "read hex text instead of raw bytes"},
    {"record", "FILE", "also write each frame and run of other bytes to FILE (JSON Lines)"},
    {"replay", "FILE", "report a recording's bytes instead of reading a line"},
    {"timestamps", nullptr, "ms since start and since the previous line, on each line"},
    {"audit", nullptr, "judge the host's traffic: runaway motion, a busy line, repeats, strangers"},
    {"runaway", "SECONDS",
     "with --audit: motion this long after the host's last frame is a finding (default 30)"},
    {"summary-every", "SECONDS", "also print the summary every SECONDS while running"},
    {"summary-json", "FILE", "write the summary to FILE as JSON too, each time it is made"},
    {"quiet", nullptr, "print no summary on standard error"},
    {"version", nullptr, "print the version and exit"},
    {"help", nullptr, "print this help and exit (also -h)"},
};

const char kUsage[] =
    "usage: zelvo-camsim [--address N[,N...]] [--port PORT [--line SETTINGS] [--reconnect SECONDS]]\n"
    "                    [--hex] [--timestamps] [--record FILE] [--replay FILE [--line SETTINGS]]\n"
    "                    [--audit [--runaway SECONDS]] [--summary-every SECONDS]\n"
    "                    [--summary-json FILE] [--quiet]\n";

// Printed as an argument of %s, not as a format, so the percent sign in it stands single.
const char kHelpText[] =
    "Simulates the cameras at the other end of a Pelco D line and reports every\n"
    "frame that arrives, so that it also tests the line.\n"
    "\n"
    "PORT: a serial device (/dev/ttyUSB1, COM3) or a TCP port that the line layer\n"
    "offers (socket://HOST:PORT, rfc2217://HOST:PORT, socket-listen://127.0.0.1:PORT\n"
    "where port 0 picks a free one). Without --port the bytes come from standard\n"
    "input. With --hex the input is text: each line gives the hex byte pairs it\n"
    "starts with (after a --timestamps prefix) and nothing after its first other\n"
    "word, so the bench host's output and plain hex dumps (ff 01 00 07, ff010007)\n"
    "both work:  zelvo-host \"preset goto 5\" | zelvo-camsim --hex\n"
    "Address 0 is no camera's address: frames for it are shown as ignored. A speed\n"
    "byte above 63 is marked as outside the camera's steps.\n"
    "\n"
    "Output, one line per event as it happens:\n"
    "  camera at address 1 listening on PORT (4800,8N1)\n"
    "      the port is open; \"cameras at addresses 1, 2\" with several\n"
    "  FF 01 00 03 00 05 09  store preset 5\n"
    "      what the camera did; \"camera 1: store preset 5\" with several cameras\n"
    "  FF 01 00 06 00 00 07  refused: left and right both set\n"
    "      contradictory bits, or preset or auxiliary 0: the camera changed nothing\n"
    "  FF 01 00 0F 00 00 10  unknown command, ignored\n"
    "  FF 09 00 00 00 00 09  ignored: for address 9\n"
    "  FF 01 00 09 00 03 0E  dropped: bad checksum, expected 0D, received 0E\n"
    "  skipped 2 bytes: 12 34\n"
    "      bytes outside any frame, at most 16 a line\n"
    "  dropped 1 byte: FF  no frame: FF FF 01 00 0B 00 01 has a bad checksum, ...\n"
    "      bytes that started a frame with a wrong checksum, each byte shown once;\n"
    "      a frame that starts inside them is still found\n"
    "  host 127.0.0.1:40124 connected\n"
    "      on socket-listen://: a host came; \"host ... left\" when it goes\n"
    "  line doctor: frames sent at 9600 baud (set --line 9600,8N1, or the camera's\n"
    "  switches to 4800); 99 % sure after 32 bytes\n"
    "      after 32 bytes or more without a valid frame, once it is sure (and\n"
    "      again when its view changes): which speed, or swapped A/B wires, or\n"
    "      noise, or no fit, by comparing the bytes (and the framing errors and\n"
    "      breaks a serial port reports) with what receivers make of camera\n"
    "      traffic; two causes that they make alike are named together\n"
    "      (\"9600 or 19200 baud\")\n"
    "  A0 00 00 04 20 00 AF 2B  Pelco P frame for camera 1: left, pan speed 32, ...\n"
    "      a host set to the other protocol, shown, not carried out; at the second\n"
    "      such frame \"line doctor: the host speaks Pelco P (set it to D, or the\n"
    "      camera to P)\"\n"
    "  speed search: frames at 9600 baud, 9600,8N1: staying at 9600\n"
    "      with --line auto: the port listens at each speed from 1200 to 115200\n"
    "      baud in turn, a second each, until two valid frames come\n"
    "  FF 01 00  cut off after 3 of 7 bytes: the input ended\n"
    "      or \"the line hung up\", \"the host left\"\n"
    "  state: stop; presets stored: 5; auxiliary on: none\n"
    "      each camera's state at the end (\"state of camera 1: ...\" with several)\n"
    "  audit 42.0 s: address 1 still moving 30 s after the host's last frame\n"
    "  audit 96.0 s: ended: address 1 moving for 84 s since the host's last frame\n"
    "      with --audit, each finding when it starts and when it ends: runaway\n"
    "      motion, the line busy back to back for 2 s, frames faster than the line\n"
    "      carries, one frame repeated back to back while other cameras' frames\n"
    "      wait, frames for an address not in --address, bad checksums, bytes\n"
    "      that hold no frame; each with the time it really had\n"
    "With --timestamps each event line starts \"  1234 ms     +15 ms  \": when it was\n"
    "said, on the run's clock (a replay's: the recording's).\n"
    "--record FILE writes each frame and run of other bytes as one JSON object a\n"
    "line (a header first); --replay FILE prints such a recording's report, judged\n"
    "at the line settings its header names (--line: at others).\n"
    "\n"
    "\n"
    "At the end, every --summary-every SECONDS and on SIGUSR1, a summary on\n"
    "standard error (\"zelvo-camsim: summary: ...\" lines): the run's frames, bad\n"
    "checksums, bytes that held no frame and the line doctor's last word, then per\n"
    "address the frames, those refused and why, and the camera's state.\n"
    "\n"
    "Exit status: 0 the input ended; 1 standard output failed; 2 usage error or\n"
    "unusable port; 3 the line failed or hung up; 128+N ended by signal N (Ctrl-C,\n"
    "SIGTERM).\n";

// Gives the exit status back, so that main can report and leave in one return statement.
int usageError(const std::string& why) {
    zelvo::tools::reportUsageError(why, kUsage);
    return zelvo::tools::kExitUsage;
}

// "1,2,5" (and repeated --address) into the addresses; empty with why set
// when one is not an address or comes twice.
std::string addressList(const std::vector<int>& addresses) {
    std::string text;
    for (const int address : addresses) {
        // The separator goes before each address but the first: 1, 2 and 5 give "1, 2, 5", and an
        // empty list gives an empty text.
        text += (text.empty() ? "" : ", ") + std::to_string(address);
    }
    return text;
}

// Writes the event lines to standard output and remembers the first failure. The loops in main
// poll failed() to stop early, and error() gives the reason at the end. One object serves the
// whole run, because its clock must know the line before to show the time since then.
class Printer {
public:
    using Clock = zelvo::tools::FrameClock::Clock;

    Printer(bool timestamps, Clock::time_point started)
        : timestamps_(timestamps), started_(started), clock_(started) {}

    // The events said at `seconds` on the run's clock (a replay's: the
    // recording's), which never goes back.
    void print(std::vector<CameraBus::Event>& events, double seconds) {
        // Seconds are laid onto the clock from the run's start, so a replayed event recorded at
        // 12.5 s is stamped for 12.5 s however fast the replay runs. All events of one call share
        // this time.
        const auto at =
            started_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        for (const CameraBus::Event& event : events) {
            const std::string stamp = timestamps_ ? clock_.stampAt(at) : std::string();
            write(stamp + event.line + "\n");
        }
        // main uses one vector over and over; events left in it would be recorded, counted and
        // printed again with the next batch. It is emptied even when writing has failed.
        events.clear();
    }

    // One line per frame as it happens: the simulator doubles as a line
    // monitor. Once standard output fails, nothing more is written.
    void write(const std::string& text) {
        // Returning here also keeps the errno of the first failure, which the closing message
        // names.
        if (failed()) return;
        // Flushed line by line, so that a reader at the other end of a pipe sees each event as it
        // happens and a failed write shows at once, not at exit.
        if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) error_ = errno;
    }

    bool failed() const { return error_ != 0; }
    int error() const { return error_; }

private:
    // The errno of the first failed write; 0 while output works.
    int error_ = 0;
    bool timestamps_;
    Clock::time_point started_;
    zelvo::tools::FrameClock clock_;
};

}  // namespace

int main(int argc, char** argv) {
    zelvo::tools::setProgramName("zelvo-camsim");
    zelvo::tools::holdStandardStreams();
    const zelvo::tools::ParsedOptions options = zelvo::tools::parseOptions(argc, argv, kOptions);
    if (!options.error.empty()) return usageError(options.error);
    // Help and version come before the checks of operands and values, so they work beside other
    // arguments that would be refused, as long as the options could be parsed.
    if (options.has("help")) {
        std::printf("%s\n%s\nports:\n%s\n%s", kUsage, zelvo::tools::optionHelp(kOptions).c_str(),
                    zelvo::line::portsHelp().c_str(), kHelpText);
        // printf only fills the buffer; a full disk or closed pipe may show up no sooner than in
        // the flush, so its result decides the status.
        return std::fflush(stdout) == 0 ? zelvo::tools::kExitDone : zelvo::tools::kExitRefused;
    }
    if (options.has("version")) {
        std::printf("zelvo-camsim %s\n", zelvo::tools::toolsVersion());
        return std::fflush(stdout) == 0 ? zelvo::tools::kExitDone : zelvo::tools::kExitRefused;
    }
    if (!options.operands.empty())
        return usageError("unexpected argument '" + options.operands.front() + "'");

    std::vector<int> addresses = {1};
    if (options.has("address")) {
        // The default goes first, so that --address 5 can't leave camera 1 answering too.
        addresses.clear();
        // Takes every value given, not just the last, since --address may be repeated.
        const std::string why = zelvo::tools::parseAddressList(options.values.at("address"), addresses);
        if (!why.empty()) return usageError(why);
    }
    const bool hasPort = options.has("port");
    const std::string port = options.last("port");
    const bool replay = options.has("replay");
    if (options.has("line") && !hasPort && !replay) return usageError("--line needs --port or --replay");
    if (options.has("reconnect") && !hasPort) return usageError("--reconnect needs --port");
    zelvo::keeper::RetryLimit reconnect{zelvo::keeper::kSessionRetrySeconds};
    if (options.has("reconnect")) {
        if (const std::string why = zelvo::keeper::parseRetrySeconds(options.last("reconnect"), reconnect);
            !why.empty())
            return usageError(why);
    }
    const bool hexInput = options.has("hex");
    if (replay && (hasPort || hexInput))
        return usageError("--replay reads no line: not with --port or --hex");
    if (replay && options.last("line") == "auto")
        return usageError("--line auto searches a port's speed: not with --replay");
    // A replay judges the bytes at the line settings its recording names,
    // unless --line gives others.
    std::string replayNote;
    // Three sources in rising order for a replay: the default, the recording's header, then
    // --line, which keeps the header from being looked at below.
    std::string lineText = options.last("line", kDefaultLine);
    if (replay && !options.has("line")) {
        // This reader serves only the header, as the settings are needed before the monitor is
        // made; the replay loop opens the file again for the entries.
        const zelvo::tools::RecordingReader header(options.last("replay"));
        if (!header.error().empty()) {
            zelvo::tools::report(options.last("replay"), header.error());
            return zelvo::tools::kExitUsage;
        }
        // lineText stays at the default here. Copying "auto" into it would turn on the speed
        // search further down, which needs a port.
        if (header.line() == "auto") {
            replayNote =
                "the recording names no line settings (auto: the simulator searched the speed): "
                "judged at " +
                std::string(kDefaultLine) + "; --line sets them";
        } else if (!zelvo::line::parseLineSettings(header.line())) {
            zelvo::tools::report(options.last("replay"),
                                 "the recording's line settings '" + header.line() +
                                     "' are not settings such as 4800,8N1; --line sets them for the replay");
            return zelvo::tools::kExitUsage;
        } else {
            lineText = header.line();
        }
    }
    // "auto": the speed search, 8N1 framing.
    const auto settings = zelvo::line::parseLineSettings(lineText == "auto" ? kDefaultLine : lineText);
    if (!settings) return usageError(zelvo::line::unusableLineSettings(lineText));

    // Whole seconds, 1 to a day.
    const auto seconds = [&](const char* name, int fallback) -> std::optional<int> {
        // The fallback skips the range check, so 0 can mean "no regular summary" for
        // --summary-every while a typed 0 is refused. No value at all means that the text was not
        // acceptable.
        if (!options.has(name)) return fallback;
        const auto value = zelvo::tools::parseInt32(options.last(name));
        if (!value || *value < 1 || *value > 86400) return std::nullopt;
        return *value;
    };
    const std::optional<int> runaway = seconds("runaway", 30);
    if (!runaway)
        return usageError("--runaway takes whole seconds, 1 to 86400, not '" + options.last("runaway") + "'");
    if (options.has("runaway") && !options.has("audit")) return usageError("--runaway needs --audit");
    const std::optional<int> summaryEvery = seconds("summary-every", 0);
    if (!summaryEvery)
        return usageError("--summary-every takes whole seconds, 1 to 86400, not '" +
                          options.last("summary-every") + "'");

    // The zero point of live stamps, event times and summary intervals; taken before the port is
    // opened, so the opening counts as part of the run.
    const auto started = zelvo::tools::FrameClock::Clock::now();
    Printer printer(options.has("timestamps"), started);
    if (!replayNote.empty()) zelvo::tools::warn(options.last("replay"), replayNote);
    std::unique_ptr<zelvo::tools::RecordingWriter> recording;
    const bool searchSpeed = lineText == "auto";
    // Stays null in a replay and after a speed search that found no line; the read loop tests it
    // and is then skipped.
    std::unique_ptr<Line> input;
    Line::ErrorMarks marks = Line::ErrorMarks::None;
    zelvo::line::LineSettings lineSettings = settings.value_or(zelvo::line::LineSettings{});
    // With a search the port isn't opened here, because SpeedSearch opens it itself and hands over
    // the line it settled on.
    if (hasPort && !searchSpeed) {
        zelvo::line::OpenedLine opened = zelvo::line::openLine(port, lineSettings);
        for (const std::string& warning : opened.warnings) {
            zelvo::tools::warn(port, warning);
        }
        // The warnings above are shown even when opening failed. lineFailed parts a line that
        // broke (status 3) from a port that can't be used (status 2).
        if (!opened.line) {
            zelvo::tools::report({}, opened.error);
            return opened.lineFailed ? zelvo::tools::kExitLineFailed : zelvo::tools::kExitUsage;
        }
        input = std::move(opened.line);
        marks = input->markErrors();
        // Says when the port is ready, so that a peer knows it may send. The
        // line's own name: a listening socket on port 0 shows the real port.
        printer.write((addresses.size() > 1 ? "cameras at addresses " : "camera at address ") +
                      addressList(addresses) + " listening on " + input->name() + " (" + lineSettings.text() +
                      ")\n");
    } else if (!hasPort && !replay) {
        input = zelvo::camsim::standardInputLine();
    }
    // Made after a port of fixed speed is open, so that the header carries the line's own name and
    // not just the --port text. A search still lies ahead at this point, so the header then says
    // "auto", which a later replay meets in its own header check.
    if (options.has("record")) {
        const std::string& file = options.last("record");
        recording =
            std::make_unique<zelvo::tools::RecordingWriter>(file, "zelvo-camsim",
                                                            input && !searchSpeed ? input->name()
                                                            : hasPort             ? port
                                                                                  : "standard input",
                                                            searchSpeed ? "auto" : lineSettings.text());
        // A file that can't be written ends the run before any byte is judged, rather than losing
        // the record silently.
        if (!recording->ok()) {
            zelvo::tools::report(file, "cannot write: " + recording->error());
            return zelvo::tools::kExitUsage;
        }
    }
    // Must come before the speed search and the loops, which end by looking at gSignal.
    zelvo::tools::installStopSignals(onSignal, nullptr, onSummarySignal);

    const auto secondsNow = [&] {
        return std::chrono::duration<double>(zelvo::tools::FrameClock::Clock::now() - started).count();
    };
    const zelvo::tools::UartFraming framing{lineSettings.dataBits, lineSettings.parity,
                                            lineSettings.stopBits};
    // The last two flags tell about the line's error marks and start as false; setLine corrects
    // them once a port is open. For standard input and a replay they stay so.
    LineMonitor monitor(addresses, lineSettings.baud, framing, false, false);
    // The one batch that passes between the monitor and show; it is empty again after each show.
    std::vector<CameraBus::Event> events;
    zelvo::camsim::RunSummary summary;
    std::optional<zelvo::camsim::TrafficAudit> audit;
    const auto auditLimits = [&] {
        zelvo::camsim::AuditLimits limits;
        // The time one frame takes on the line: bytes times bits per byte, over the speed. A byte
        // has a start bit, the data bits, a parity bit unless parity is N, and the stop bits. At
        // 4800,8N1 that is 7 * 10 / 4800, about 14.6 ms; a parity bit makes it 7 * 11 / 4800,
        // about 16 ms.
        limits.frameSeconds =
            static_cast<double>(zelvo::tools::kPelcoFrameSize) *
            (1 + lineSettings.dataBits + (lineSettings.parity != 'N' ? 1 : 0) + lineSettings.stopBits) /
            lineSettings.baud;
        limits.runawaySeconds = *runaway;
        return limits;
    };
    if (options.has("audit")) audit.emplace(addresses, auditLimits());
    // The time of the latest event: the wall clock's, or a replay's own.
    double eventSeconds = 0;
    const std::string summaryFile = options.last("summary-json");
    bool summaryFileFailed = false;
    const auto giveSummary = [&] {
        // Taken once for both outputs, so that standard error and the JSON file show the same
        // figures. --quiet silences only the first.
        const auto figures = summary.figures(monitor.bus(), eventSeconds);
        if (!options.has("quiet")) {
            for (const std::string& line : zelvo::camsim::RunSummary::lines(figures))
                zelvo::tools::report("summary", line);
        }
        std::string why;
        if (!summaryFile.empty() &&
            !zelvo::tools::writeFileAtomically(summaryFile, zelvo::camsim::RunSummary::json(figures), why)) {
            // Reported at the first failure only, or --summary-every would repeat it each time;
            // the write itself is tried again with each summary.
            if (!summaryFileFailed) zelvo::tools::report(summaryFile, "cannot write the summary: " + why);
            summaryFileFailed = true;
        }
    };
    if (searchSpeed) {
        printer.write((addresses.size() > 1 ? "cameras at addresses " : "camera at address ") +
                      addressList(addresses) + " searching " + port + " for the line's speed (" +
                      zelvo::camsim::searchedSpeeds() + ")\n");
        zelvo::camsim::SpeedSearch search(port, lineSettings,
                                          [&](const std::string& line) { printer.write(line + "\n"); });
        zelvo::camsim::SpeedSearch::Found found = search.run([] { return gSignal != 0; });
        if (!found.line) {
            // A search stopped by a signal is no failure: input stays null, the read loop is
            // skipped, and the run goes on to its closing lines and the signal's exit status.
            if (gSignal == 0 && !found.error.empty()) {
                zelvo::tools::report({}, found.error);
                return zelvo::tools::kExitLineFailed;
            }
        } else {
            input = std::move(found.line);
            lineSettings = found.settings;
            // The bytes of the search came without marks; those after it with.
            monitor.setLine(lineSettings.baud, false, false);
            // The bytes heard during the search count too. Their events wait in the vector for the
            // first show, which is defined further down.
            monitor.feed(found.bytes.data(), found.bytes.size(), secondsNow(), events);
            marks = input->markErrors();
            monitor.setLine(lineSettings.baud, marks != Line::ErrorMarks::None,
                            marks == Line::ErrorMarks::Marked);
        }
    } else if (hasPort) {
        monitor.setLine(lineSettings.baud, marks != Line::ErrorMarks::None,
                        marks == Line::ErrorMarks::Marked);
    }
    // Turns the findings collected since the last call into notices, such as "audit 42.0 s: ..."
    // with the finding's own time. It uses audit without a test, so callers must check that there
    // is one.
    const auto auditSaid = [&](std::vector<CameraBus::Event>& out) {
        for (const zelvo::camsim::TrafficAudit::Finding& finding : audit->take()) {
            char time[32];
            std::snprintf(time, sizeof time, "%.1f s: ", finding.time);
            out.push_back(CameraBus::Event::notice(std::string("audit ") + time +
                                                   (finding.ended ? "ended: " : "") + finding.text));
        }
    };
    // Events said at eventSeconds: recorded, counted and judged at their own
    // times (a torn frame found only when the next frame came keeps its
    // own), then printed.
    const auto show = [&](std::vector<CameraBus::Event>& shown) {
        const std::size_t count = shown.size();
        for (std::size_t i = 0; i < count; ++i) {
            const CameraBus::Event& event = shown[i];
            if (recording) recordEvent(*recording, event);
            summary.note(event, event.time);
            if (!audit) continue;
            using Kind = CameraBus::Event::Kind;
            // These four kinds passed their checksum. Frames for other addresses go in as well,
            // since the audit looks for strangers and for other cameras' frames kept waiting.
            if (event.kind == Kind::Acted || event.kind == Kind::Refused || event.kind == Kind::Unknown ||
                event.kind == Kind::OtherAddress) {
                if (const auto frame = zelvo::tools::asFrame(event.bytes.data(), event.bytes.size()))
                    audit->frame(event.time, *frame);
            } else if (event.kind == Kind::BadChecksum || event.kind == Kind::Skipped) {
                // The flag decides, not the kind, and one event can count twice: as a bad checksum
                // and for those of its bytes that belong to no frame.
                if (event.badChecksum) audit->badChecksum(event.time);
                if (const std::size_t noFrame = event.noFrameBytes(); noFrame != 0)
                    audit->skipped(event.time, noFrame);
            }
        }
        // After the loop, so that the findings are printed with this batch but neither recorded
        // nor counted as traffic.
        if (audit) auditSaid(shown);
        printer.print(shown, eventSeconds);
    };
    // Time passed with nothing on the line: the audit's clock runs on, and
    // a summary may be due.
    double nextSummary = *summaryEvery;
    // Call show first: with an audit, the print here empties the vector, and events still in it
    // would be neither recorded nor counted.
    const auto idle = [&] {
        if (audit) {
            audit->advance(eventSeconds);
            auditSaid(events);
            printer.print(events, eventSeconds);
        }
        const bool due = *summaryEvery != 0 && eventSeconds >= nextSummary;
        // Steps past every time already missed, so a long gap gives one summary and not a burst:
        // with 10 s intervals, a due time of 10 and the clock at 35, one is printed and the next
        // is due at 40.
        if (due) {
            while (nextSummary <= eventSeconds) nextSummary += *summaryEvery;
        }
        if (due || gSummaryAsked != 0) {
            // Cleared before the summary is made, so that a request coming meanwhile is kept for
            // another one.
            gSummaryAsked = 0;
            giveSummary();
        }
    };
    // The line has been quiet since lastBytes: the pauses are looked at
    // kQuietSeconds apart from then on (the same points live and in a replay).
    const auto quietPoint = [](double lastBytes, long long k) {
        // Multiplied out from lastBytes rather than added up step by step, so that rounding errors
        // don't pile up in a long pause. For bytes at 10 s, point 3 lies at 10.600001 s.
        return lastBytes + static_cast<double>(k) * kQuietSeconds + kQuietSlack;
    };
    const auto quiet = [&](double at) {
        // The order counts: the monitor first gives what the pause brings out, show hands it to
        // the audit, and only then does idle move the audit's clock on.
        eventSeconds = std::max(eventSeconds, at);
        monitor.quiet(eventSeconds, events);
        show(events);
        idle();
    };
    // Looks at the quiet points after lastBytes that are due by `at`, from
    // the one after `done`, the first ones one by one, then the last; gives
    // the last one looked at. Bytes that come at a point come after it, live
    // as in a replay.
    const auto quietUntil = [&](double lastBytes, long long done, double at) {
        // The division gives a first guess that rounding and the slack can put one off; the two
        // loops below settle it. With bytes at 10 s and `at` 10.6 the guess is 2 or 3, but point 3
        // lies at 10.600001, so 2 are due.
        long long due = at > lastBytes ? static_cast<long long>((at - lastBytes) / kQuietSeconds) : 0;
        while (quietPoint(lastBytes, due + 1) <= at) ++due;
        while (due > 0 && quietPoint(lastBytes, due) > at) --due;
        for (long long k = done + 1; k <= due && gSignal == 0; ++k) {
            // In an hour's pause 18000 points are due: 1 to 1500 are looked at in turn, then k
            // jumps from 1501 to 18000 and the loop ends. Without the jump a recording with long
            // gaps would replay slowly.
            if (k > kQuietPointsReplayed && k < due) k = due;
            quiet(quietPoint(lastBytes, k));
        }
        // Never less than `done`, so a caller that asks before the next point is due keeps its
        // count and no point is looked at twice.
        return std::max(done, due);
    };
    // Lives across reads, because a read can end in the middle of a line or of a byte pair.
    zelvo::camsim::HexTextReader hexReader;
    std::vector<std::uint8_t> bytes;
    // Shows what the speed search's bytes brought; otherwise there is nothing to print yet.
    show(events);
    if (replay) {
        const std::string& file = options.last("replay");
        zelvo::tools::RecordingReader reader(file);
        std::optional<zelvo::tools::RecordedBytes> entry = reader.next();
        double lastBytes = 0;
        // Like the live loop, this one ends on a signal or when standard output fails, and still
        // reaches the closing lines.
        while (entry && gSignal == 0 && !printer.failed()) {
            // Entries of one time came in one read live: they are fed as one,
            // as many bytes at most as the live simulator reads at once.
            const long long micros = entry->micros;
            bytes = std::move(entry->bytes);
            // Reads one entry ahead, to see whether the next has the same time.
            entry = reader.next();
            // Three 7-byte frames of one time go in as a single feed of 21 bytes. An entry that
            // would take the sum above 256 is left for the next pass, which has the same time.
            while (entry && entry->micros == micros && bytes.size() + entry->bytes.size() <= kReadBytes) {
                bytes.insert(bytes.end(), entry->bytes.begin(), entry->bytes.end());
                entry = reader.next();
            }
            const double at = static_cast<double>(micros) / 1e6;
            // The pause before: where the live simulator found the line quiet.
            quietUntil(lastBytes, 0, at);
            // A recording whose times step back is held at the latest time reached, since the
            // monitor, audit and summaries count on time that doesn't go back.
            eventSeconds = std::max(eventSeconds, at);
            monitor.feed(bytes.data(), bytes.size(), eventSeconds, events);
            bytes.clear();
            show(events);
            // Quiet points do this in pauses; bytes that keep coming leave none, so a due summary
            // has to be looked for here as well.
            if (gSummaryAsked != 0 || (*summaryEvery != 0 && eventSeconds >= nextSummary)) idle();
            lastBytes = eventSeconds;
        }
        // An unreadable entry ends the run at once, after the events before it were printed and
        // without states or summary. A recording that is merely cut off gives a warning and goes
        // on to the normal end.
        if (!reader.error().empty()) {
            zelvo::tools::report(file, reader.error());
            return zelvo::tools::kExitUsage;
        }
        if (!reader.cutOff().empty()) zelvo::tools::warn(file, reader.cutOff());
    }
    std::uint8_t buffer[kReadBytes];
    // Timeout here means that the line gave no end of its own: the loop was skipped, or left for a
    // signal or failed output. The closing steps act only on Closed and Failed.
    Line::ReadStatus ended = Line::ReadStatus::Timeout;
    std::string notBack;                            // why a lost port did not come back
    std::optional<zelvo::keeper::LineRetry> retry;  // from the first loss on
    const std::atomic<bool> never{false};           // the stop request ends the tries
    double lastBytes = secondsNow();
    long long quietPoints = 0;  // looked at since lastBytes
    while (input && gSignal == 0 && !printer.failed()) {
        const double wait = quietPoint(lastBytes, quietPoints + 1) - secondsNow();
        // Rounded up, so that read doesn't come back just before the point and find nothing due:
        // 130.2 ms becomes 131. A point already overdue gives 1 ms, never a negative wait, and no
        // wait is longer than 200 ms.
        const int waitMs = static_cast<int>(std::clamp(std::ceil(wait * 1000), 1.0, double{kQuietAfterMs}));
        const Line::ReadResult result = input->read(buffer, sizeof buffer, waitMs);
        // Taken before the status is looked at, so that a host's coming is printed ahead of its
        // first bytes and its leaving ahead of the line's end.
        for (const Line::Notice& notice : input->takeNotices()) {
            // A host that leaves takes the start of its last frame with it.
            if (notice.kind == Line::Notice::Kind::PeerLeft) monitor.end(CameraBus::End::HostLeft, events);
            // Added after monitor.end, so the line about a cut-off frame stands before the one
            // about the host that left.
            events.push_back(CameraBus::Event::notice(notice.text));
        }
        if (result.status == Line::ReadStatus::Timeout) {
            // Keeps the count of points seen, so the next timeout goes on from there.
            quietPoints = quietUntil(lastBytes, quietPoints, secondsNow());
            // News of the line (a host came) and a summary asked for do not
            // wait for the next point.
            if (!events.empty()) {
                eventSeconds = std::max(eventSeconds, secondsNow());
                show(events);
            }
            if (gSummaryAsked != 0) idle();
            continue;
        }
        // Standard input has nothing to reopen, --reconnect 0 turns the retry off, and after a
        // signal the run should end; in these cases the end is handled below.
        if (result.status != Line::ReadStatus::Data && hasPort && !reconnect.never() && gSignal == 0) {
            // The port is lost (a device server restarted, an adapter pulled):
            // the same port again, with its settings, as the host does.
            const std::string why =
                input->error().empty() ? zelvo::line::lostLine(input->name(), "it hung up") : input->error();
            zelvo::tools::warn({}, why + "; trying it again " + reconnect.text());
            eventSeconds = std::max(eventSeconds, secondsNow());
            // Closes off a half-received frame, so that its start can't be joined to bytes that
            // come after the port is back.
            monitor.end(CameraBus::End::HungUp, events);
            show(events);
            // Closes the old line before the same port is opened again, as one still open could
            // keep it busy. The text in `why` was taken from it beforehand, and from here until
            // the reopening succeeds input is null.
            input.reset();
            if (!retry) retry.emplace(port, lineSettings, reconnect);
            zelvo::keeper::LineRetry::Opened back = retry->reopen(never);
            for (const std::string& warning : back.warnings) zelvo::tools::warn(port, warning);
            if (!back.line) {
                // When a signal cut the tries short, ended stays Timeout and the exit status
                // becomes the signal's, not that of a failed line.
                if (gSignal == 0) {
                    ended = Line::ReadStatus::Closed;
                    notBack = back.error;
                }
                break;
            }
            input = std::move(back.line);
            // Asked again, since the marks belong to the opened line and not to the port's name.
            marks = input->markErrors();
            monitor.setLine(lineSettings.baud, marks != Line::ErrorMarks::None,
                            marks == Line::ErrorMarks::Marked);
            printer.write((addresses.size() > 1 ? "cameras at addresses " : "camera at address ") +
                          addressList(addresses) + " listening on " + input->name() + " (" +
                          lineSettings.text() + ")\n");
            // The pause starts afresh, or the time without a port would be looked at as quiet time
            // on the line.
            lastBytes = secondsNow();
            quietPoints = 0;
            continue;
        }
        if (result.status != Line::ReadStatus::Data) {
            // Gets here at the end of standard input, or for a port that isn't to be retried.
            ended = result.status;
            break;
        }
        const double now = secondsNow();
        // Points that fell due while read was waiting are looked at before its bytes are fed,
        // which is the order a replay follows too.
        quietUntil(lastBytes, quietPoints, now);
        eventSeconds = std::max(eventSeconds, now);
        if (hexInput) {
            hexReader.feed(reinterpret_cast<const char*>(buffer), result.count, bytes);
            monitor.feed(bytes.data(), bytes.size(), eventSeconds, events);
            bytes.clear();
        } else {
            monitor.feed(buffer, result.count, eventSeconds, events);
        }
        show(events);
        if (gSummaryAsked != 0 || (*summaryEvery != 0 && eventSeconds >= nextSummary)) idle();
        lastBytes = eventSeconds;
        // Belongs with lastBytes: the count is of points since then, so both must be set together.
        quietPoints = 0;
    }
    // A replay stays at the time of its last bytes; the wall clock has nothing to do with the
    // recording's times.
    if (!replay) eventSeconds = std::max(eventSeconds, secondsNow());
    if (hexInput) {
        // Hands out what the reader still holds, for text that stops without a final line end.
        hexReader.finish(bytes);
        monitor.feed(bytes.data(), bytes.size(), eventSeconds, events);
    }
    // Standard input that closes has simply ended; only a port that closes counts as hung up.
    const bool hungUp = ended == Line::ReadStatus::Closed && hasPort;
    // A signal comes first, so a frame cut short by Ctrl-C isn't blamed on the line.
    monitor.end(gSignal != 0 ? CameraBus::End::Stopped
                : hungUp     ? CameraBus::End::HungUp
                             : CameraBus::End::InputEnded,
                events);
    show(events);
    if (audit) {
        // After the last show, so that the final frames are in the audit before it closes its
        // findings.
        audit->end(eventSeconds);
        auditSaid(events);
        printer.print(events, eventSeconds);
    }
    // States and summary come before the exit status is settled, so a line that failed or a signal
    // still leaves them behind.
    for (const std::string& line : monitor.bus().stateLines()) printer.write(line + "\n");
    giveSummary();

    if (hungUp && !notBack.empty()) {
        zelvo::tools::report({}, notBack);
        return zelvo::tools::kExitLineFailed;
    }
    if (hungUp) {
        // Without a reopened line input is null, and the --port text has to serve as the name.
        zelvo::tools::report(input ? input->name() : port, "the line hung up");
        return zelvo::tools::kExitLineFailed;
    }
    if (ended == Line::ReadStatus::Failed) {
        // input is set here: Failed can only come from a read on it, and that way out of the loop
        // doesn't reset it.
        zelvo::tools::report({}, input->error());
        return zelvo::tools::kExitLineFailed;
    }
    if (recording) {
        for (const std::string& warning : recording->finishWarnings(500)) {
            zelvo::tools::warn(options.last("record"), warning);
        }
    }
    // Ahead of the output check, so that a run stopped by Ctrl-C whose pipe has closed as well
    // reports the signal: 128 + 2 = 130 for SIGINT.
    if (gSignal != 0) return zelvo::tools::exitStatusForSignal(gSignal);
    if (printer.failed()) {
        zelvo::tools::report("standard output",
                             std::string("cannot write: ") + std::strerror(printer.error()));
        return zelvo::tools::kExitRefused;
    }
    return zelvo::tools::kExitDone;
}
