// zelvo-test-device-server: the tests' device server as a program, for the
// Python tests; its interface is in device_server.hpp.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "device_server.hpp"

namespace {

long long microsOf(zelvo::test::DeviceServer::Clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
    zelvo::test::DeviceServer::Options options;
    // A --baud without a value after it falls through to the usage message and exit status 2.
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--telnet") {
            options.telnet = true;
        } else if (argument == "--baud" && i + 1 < argc) {
            options.baud = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: zelvo-test-device-server [--baud N] [--telnet]\n");
            return 2;
        }
    }
    zelvo::test::DeviceServer server(options);
    // Index of the first byte not yet printed. lineBytes() returns the whole history each time, so
    // after 14 printed bytes a copy of 16 prints only the last two.
    std::size_t reported = 0;
    std::string pending;
    bool ended = false;
    while (!ended) {
        // Events and bytes are fetched separately and events are printed first, so a "left" can
        // appear above bytes that went out before it; the times on the line entries tell their
        // order.
        for (const std::string& event : server.takeEvents()) std::printf("%s\n", event.c_str());
        const auto bytes = server.lineBytes();
        for (; reported < bytes.size(); ++reported) {
            std::printf("line %02X %lld\n", bytes[reported].value, microsOf(bytes[reported].at));
        }
        // Standard output into a pipe is buffered in full, so without this a reader would wait for
        // the port and the events.
        std::fflush(stdout);
        pollfd watch{0, POLLIN, 0};
        // The 5 ms limit brings the loop back to print news even when no command comes.
        if (::poll(&watch, 1, 5) <= 0) continue;
        char chunk[256];
        const ssize_t got = ::read(0, chunk, sizeof chunk);
        if (got <= 0) break;
        pending.append(chunk, static_cast<std::size_t>(got));
        std::size_t end = 0;
        // A read may end inside a command or hold several; what follows the last newline stays in
        // pending for the next read.
        while ((end = pending.find('\n')) != std::string::npos) {
            const std::string command = pending.substr(0, end);
            pending.erase(0, end + 1);
            const std::size_t space = command.find(' ');
            // Without a space the verb is the whole command. "busy Port in use" splits into "busy"
            // and "Port in use".
            const std::string verb = command.substr(0, space);
            const std::string rest = space == std::string::npos ? "" : command.substr(space + 1);
            if (verb == "carry") {
                server.carry();
            } else if (verb == "stall") {
                server.stall();
            } else if (verb == "busy") {
                server.busy(rest);
            } else if (verb == "refuse") {
                server.refuse();
            } else if (verb == "listen") {
                server.listen();
            } else if (verb == "reset") {
                server.reset();
            } else if (verb == "restart") {
                server.restart(std::chrono::milliseconds(std::atoi(rest.c_str())));
            } else if (verb == "quit") {
                // Only the outer loop looks at ended, so quit still gets its "ok" and commands
                // already read after it are carried out.
                ended = true;
            } else {
                std::printf("unknown %s\n", command.c_str());
                continue;
            }
            // What the command caused is printed before its confirmation, so the "left N" of a
            // reset stands above "ok reset".
            for (const std::string& event : server.takeEvents()) std::printf("%s\n", event.c_str());
            std::printf("ok %s\n", command.c_str());
        }
    }
    std::fflush(stdout);
    return 0;
}
