/*
 * Turns the port a user names into an open line, and gets a lost one back. A table pairs each
 * scheme with its opener and help text; openBy looks the scheme up there, and both openLine and
 * reopenLine go through it. reopenLine repeats that lookup under one Deadline for the whole loss,
 * with a growing pause between tries, until a line opens, the time runs out, or a stop request or
 * the plan's flag ends it. The wording of lost lines and of how far a frame got is also made here.
 */
#include <algorithm>
#include <iterator>
#include <limits>
#include <string_view>

#include "deadline.hpp"
#include "line.hpp"
#include "rfc2217_line.hpp"
#include "tcp_line.hpp"

#if defined(_WIN32)
#include <windows.h>

#include "windows_serial.hpp"
#else
#include <time.h>

#include "posix_serial.hpp"
#endif

namespace zelvo::line {

namespace {

#if defined(_WIN32)
constexpr const char* kDeviceForm = "COM3";
OpenedLine openDevice(const std::string& port, const std::string&, const LineSettings& settings, OpenUntil) {
    return openWindowsSerial(port, settings);
}

void nap(int milliseconds) { Sleep(static_cast<DWORD>(milliseconds)); }
#else
constexpr const char* kDeviceForm = "/dev/ttyUSB0";
// Takes the address and time limit only to fit the table's function pointer; neither is used for a
// local port.
OpenedLine openDevice(const std::string& port, const std::string&, const LineSettings& settings, OpenUntil) {
    return openPosixSerial(port, settings);
}

void nap(int milliseconds) {
    // The seconds field is fixed at 0, so milliseconds must stay below 1000, or nanosleep refuses
    // the interval. An early wake by a signal does no harm: the caller's loop checks its deadline
    // again.
    const timespec interval{0, static_cast<long>(milliseconds) * 1000 * 1000};
    ::nanosleep(&interval, nullptr);
}
#endif

OpenedLine openListener(const std::string& port, const std::string& address, const LineSettings&, OpenUntil) {
    return openTcpListener(port, address);
}

// One row serves the lookup, the error for an unknown port and the help, so a new kind of port
// needs only a new row.
struct PortScheme {
    const char* scheme;  // before "://"; empty for a local device
    const char* form;    // as the help and the messages show it
    const char* meaning;
    OpenedLine (*open)(const std::string& port, const std::string& address, const LineSettings& settings,
                       OpenUntil until);
};

// Every port the tools take.
const PortScheme kSchemes[] = {
    {"", kDeviceForm, "a serial port of this machine", openDevice},
    {"socket", "socket://HOST:PORT", "a serial device server's raw TCP port", openTcpClient},
    {"rfc2217", "rfc2217://HOST:PORT", "a device server speaking RFC 2217, which takes the line settings",
     openRfc2217},
    {"socket-listen", "socket-listen://HOST:PORT",
     "stands in for a device server: one peer at a time (port 0: a free one)", openListener},
};

OpenedLine openBy(const std::string& port, const LineSettings& settings, OpenUntil until) {
    const std::size_t schemeEnd = port.find("://");
    const std::string_view scheme =
        schemeEnd == std::string::npos ? std::string_view() : std::string_view(port.data(), schemeEnd);
    const std::string address = schemeEnd == std::string::npos ? port : port.substr(schemeEnd + 3);
    for (const PortScheme& known : kSchemes) {
        if (scheme == known.scheme) return known.open(port, address, settings, until);
    }
    std::string forms;
    for (std::size_t i = 0; i < std::size(kSchemes); ++i) {
        forms += i == 0 ? "" : i + 1 == std::size(kSchemes) ? " or " : ", ";
        forms += kSchemes[i].scheme[0] == '\0'
                     ? std::string("a serial device (such as ") + kSchemes[i].form + ")"
                     : std::string(kSchemes[i].form);
    }
    // line stays null and lineFailed false, which marks this as a usage error and not a failed
    // line.
    OpenedLine unknown;
    unknown.error = "unusable port '" + port + "': a port is " + forms;
    return unknown;
}

// Rounds to the nearest tenth and drops a zero tenth: 10000 gives "10 s", 2550 gives "2.6 s".
std::string secondsText(int milliseconds) {
    const int tenths = (milliseconds + 50) / 100;
    return std::to_string(tenths / 10) + (tenths % 10 != 0 ? "." + std::to_string(tenths % 10) : "") + " s";
}

}  // namespace

std::string Line::takenWords(Taken taken) const {
    switch (taken) {
        case Taken::ByLine:
            return "taken by the line";
        case Taken::Handed:
            return serialPort() ? "written to the port, not known to have left it"
                                : "handed to the device server";
        case Taken::NotSent:
            return "not sent";
        case Taken::Failed:
            break;
        case Taken::Lost:
            return serialPort() ? "written to the port, then the line failed: not known to have left it"
                                : "handed to the device server, then the line failed: not known to have "
                                  "reached its serial line";
    }
    return "not taken by the line";
}

std::string lostLine(const std::string& port, const std::string& why) {
    return "the line " + port + " is lost: " + why;
}

bool isStopFrame(const std::uint8_t* bytes, std::size_t count) {
    // Sync byte, address, two command bytes, two data bytes, checksum.
    if (count != 7) return false;
    // Address and checksum are not looked at, so a stop for whichever camera counts.
    for (std::size_t i = 2; i < 6; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

std::string portsHelp() {
    std::string text;
    for (const PortScheme& scheme : kSchemes) {
        std::string form = scheme.form;
        if (scheme.scheme[0] == '\0') form = "DEVICE (" + form + ")";
        text +=
            "  " + form + std::string(form.size() < 28 ? 28 - form.size() : 1, ' ') + scheme.meaning + "\n";
    }
    return text;
}

OpenedLine openLine(const std::string& port, const LineSettings& settings) {
    return openBy(port, settings, usualOpenLimit());
}

OpenedLine reopenLine(const std::string& port, const LineSettings& settings, const ReopenPlan& plan) {
    const auto ended = [&] { return plan.ended != nullptr && plan.ended->load(); };
    // Time used by earlier tries of the same loss comes off: a limit of 10000 with 4000 used
    // leaves 6000.
    Deadline total(plan.limitMs >= 0 ? std::max(0, plan.limitMs - plan.usedMs)
                                     : std::numeric_limits<int>::max());
    std::string why;
    OpenedLine result;
    int pauseMs = plan.firstPauseMs;
    while (!total.stopped() && !ended()) {
        if (pauseMs > 0) {
            // Cut to the time left, so a long pause cannot outlast the limit.
            Deadline pause(std::min(pauseMs, total.leftMs()));
            while (!pause.over() && !total.stopped() && !ended()) nap(pause.sliceMs());
            if (total.stopped() || ended()) break;
        }
        const int left = total.leftMs();
        if (left == 0) {
            // Run out, or a stop request that came before the retrying began
            // and left it its short time.
            if (!total.ranOut()) break;
            result.lineFailed = true;
            result.error = lostLine(port, "it did not come back within " + secondsText(plan.limitMs) +
                                              (why.empty() ? "" : " (" + why + ")"));
            return result;
        }
        // Each try gets the smaller of the time left and the connect timeout, so one silent host
        // cannot use up a long limit.
        OpenedLine opened =
            openBy(port, settings,
                   Deadline::Clock::now() + std::chrono::milliseconds(std::min(left, kConnectTimeoutMs)));
        if (opened.line || opened.stopped) return opened;
        why = opened.error;
        if (plan.failedTry) plan.failedTry(why);
        // From a first pause of 0 the pauses run 200, 400, 800 and so on up to the plan's longest.
        pauseMs = nextReopenPauseMs(pauseMs, plan.longestPauseMs);
    }
    result.stopped = true;
    result.error = "stopped while waiting for " + port + " to come back";
    return result;
}

}  // namespace zelvo::line
