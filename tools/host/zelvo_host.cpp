// zelvo-host: a bench host that loads the driver by name, runs commands
// against one camera, prints every frame decoded and can write the frames
// to a real serial line.

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "capability_info.hpp"
#include "driver_library.hpp"
#include "exit_status.hpp"
#include "host_commands.hpp"
#include "host_session.hpp"
#include "line.hpp"
#include "number_text.hpp"
#include "stop_signals.hpp"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

using zelvo::host::HostCommand;

using zelvo::tools::kExitRefused;
using zelvo::tools::kExitUsage;

// Set by SIGINT or SIGTERM; the session stops the camera and ends.
std::atomic<bool> gStopRequested{false};
volatile std::sig_atomic_t gSignal = 0;

extern "C" void onSignal(int signal) {
    gSignal = signal;
    gStopRequested = true;
}

const char kUsage[] =
    "usage: zelvo-host [--driver PATH] [--address N | --init TEXT] [--port DEVICE [--line SETTINGS]]\n"
    "                  [--script FILE|-] [COMMAND]...\n";

int usageError(const std::string& why) {
    std::fprintf(stderr, "zelvo-host: %s\n%s", why.c_str(), kUsage);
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
    return directory + "/" ZELVO_DRIVER_FILE_NAME;
}

bool interactiveInput() {
#if defined(_WIN32)
    return _isatty(_fileno(stdin)) != 0;
#else
    return isatty(STDIN_FILENO) != 0;
#endif
}

struct Options {
    std::string driver;
    std::string init;
    bool hasInit = false;
    std::string port;
    std::string line;
    std::string script;
    std::vector<std::string> commands;
};

// Parses the command line; returns an exit status, or -1 to go on.
int parseOptions(int argc, char** argv, Options& options) {
    bool hasAddress = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                return false;
            }
            out = argv[++i];
            return true;
        };
        if (arg == "--help" || arg == "-h") {
            std::printf("%s%s\n", kUsage, zelvo::host::commandSummary());
            return 0;
        }
        if (arg == "--driver") {
            if (!value(options.driver)) return usageError("--driver needs a PATH");
        } else if (arg == "--address") {
            std::string address;
            if (!value(address)) return usageError("--address needs a number");
            if (!zelvo::tools::isDecimal(address)) return usageError("malformed number '" + address + "'");
            options.init = "<parameter name='address'>" + address + "</parameter>";
            hasAddress = true;
        } else if (arg == "--init") {
            if (!value(options.init)) return usageError("--init needs a TEXT");
            options.hasInit = true;
        } else if (arg == "--port") {
            if (!value(options.port)) return usageError("--port needs a DEVICE");
        } else if (arg == "--line") {
            if (!value(options.line)) return usageError("--line needs SETTINGS such as 9600,8N1");
        } else if (arg == "--script") {
            if (!value(options.script)) return usageError("--script needs a FILE or -");
        } else if (arg.size() > 1 && arg[0] == '-' && arg[1] == '-') {
            return usageError("unknown option " + arg);
        } else {
            options.commands.push_back(arg);
        }
    }
    if (hasAddress && options.hasInit) {
        return usageError("--address and --init exclude each other");
    }
    options.hasInit = options.hasInit || hasAddress;
    if (!options.line.empty() && options.port.empty()) {
        return usageError("--line needs --port");
    }
    return -1;
}

// Reads and checks every command line before anything is sent.
int collectCommands(const Options& options, std::vector<HostCommand>& commands) {
    auto add = [&](const std::string& line, const std::string& where) {
        const zelvo::host::ParsedLine parsed = zelvo::host::parseCommandLine(line);
        if (!parsed.error.empty()) {
            return usageError(where + ": " + parsed.error + " in '" + line + "'");
        }
        if (parsed.command) {
            commands.push_back(*parsed.command);
        }
        return -1;
    };
    if (!options.script.empty()) {
        std::ifstream file;
        std::istream* in = &std::cin;
        if (options.script != "-") {
            file.open(options.script);
            if (!file) {
                std::fprintf(stderr, "zelvo-host: cannot read script %s\n", options.script.c_str());
                return kExitUsage;
            }
            in = &file;
        }
        const std::string name = options.script == "-" ? "standard input" : options.script;
        std::string line;
        for (int number = 1; std::getline(*in, line); ++number) {
            const int status = add(line, "line " + std::to_string(number) + " of " + name);
            if (status >= 0) {
                return status;
            }
        }
    }
    for (std::size_t i = 0; i < options.commands.size(); ++i) {
        const int status = add(options.commands[i], "command " + std::to_string(i + 1));
        if (status >= 0) {
            return status;
        }
    }
    return -1;
}

int run(int argc, char** argv) {
    Options options;
    if (const int status = parseOptions(argc, argv, options); status >= 0) {
        return status;
    }
    std::vector<HostCommand> commands;
    if (const int status = collectCommands(options, commands); status >= 0) {
        return status;
    }

    const std::string driverPath = options.driver.empty() ? defaultDriverPath() : options.driver;
    const zelvo::host::DriverLibrary library(driverPath);
    if (!library.loaded()) {
        std::fprintf(stderr, "zelvo-host: %s\n", library.error().c_str());
        return kExitUsage;
    }
    const zelvo::host::DriverExports& driver = library.exports();

    std::unique_ptr<zelvo::line::Line> port;
    if (!options.port.empty()) {
        // The line is set up as the driver's capability document says,
        // unless the camera's switches call for something else.
        const char* document = driver.getCapabilities(nullptr);
        const std::string documented =
            zelvo::host::readCapabilities(document != nullptr ? document : "").lineSettings;
        const std::string& wanted = options.line.empty() ? documented : options.line;
        const auto settings = zelvo::line::parseLineSettings(wanted);
        if (!settings) {
            std::fprintf(stderr, "zelvo-host: %s\n", zelvo::line::unusableLineSettings(wanted).c_str());
            return kExitUsage;
        }
        zelvo::line::OpenedLine opened = zelvo::line::openLine(options.port, *settings);
        if (!opened.line) {
            std::fprintf(stderr, "zelvo-host: %s\n", opened.error.c_str());
            return opened.lineFailed ? zelvo::tools::kExitLineFailed : kExitUsage;
        }
        for (const std::string& warning : opened.warnings) {
            std::fprintf(stderr, "zelvo-host: warning: %s\n", warning.c_str());
        }
        port = std::move(opened.line);
    }

    zelvo::host::installStopSignals(onSignal);
    zelvo::host::HostSession session(driver, stdout, stderr, port.get());
    if (!session.open(options.hasInit ? options.init.c_str() : nullptr)) {
        return kExitRefused;
    }

    bool allCarriedOut = true;
    for (const HostCommand& command : commands) {
        if (gStopRequested) {
            break;
        }
        allCarriedOut = session.run(command, gStopRequested) && allCarriedOut;
    }

    if (commands.empty() && options.script.empty() && interactiveInput()) {
        std::string line;
        for (;;) {
            if (gStopRequested) {
                break;
            }
            std::fputs("zelvo> ", stdout);
            std::fflush(stdout);
            if (!std::getline(std::cin, line)) {
                break;
            }
            const zelvo::host::ParsedLine parsed = zelvo::host::parseCommandLine(line);
            if (!parsed.error.empty()) {
                std::fprintf(stderr, "zelvo-host: %s\n", parsed.error.c_str());
                allCarriedOut = false;
            } else if (parsed.command) {
                allCarriedOut = session.run(*parsed.command, gStopRequested) && allCarriedOut;
            }
        }
    }

    // A camera is never left running toward its end stop.
    session.stopIfMoving();
    if (gSignal != 0) {
        return 128 + static_cast<int>(gSignal);
    }
    return allCarriedOut ? 0 : kExitRefused;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "zelvo-host: %s\n", error.what());
        return kExitUsage;
    }
}
