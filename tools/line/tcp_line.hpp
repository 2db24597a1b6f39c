// A line carried over raw TCP, as a serial device server's "TCP server"
// mode carries it: socket://HOST:PORT connects to it, and
// socket-listen://HOST:PORT stands in for it (the simulator's side).
#pragma once

#include <chrono>
#include <string>

#include "line.hpp"

namespace zelvo::line {

// How long a connect may take before the line counts as failed.
constexpr int kConnectTimeoutMs = 3000;

// The time by which an opening gives up (a connect, a negotiation).
using OpenUntil = std::chrono::steady_clock::time_point;

// When an opening with the usual limits gives up.
inline OpenUntil usualOpenLimit() {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
}

// address is HOST:PORT; port is the whole name the user gave. The connect
// gives up at until.
OpenedLine openTcpClient(const std::string& port, const std::string& address, const LineSettings& settings,
                         OpenUntil until);

// Listens at once, so that the caller can say it is ready; the first read()
// takes the connection. Port 0 picks a free port, which name() then shows.
// One peer per line: when it disconnects, read() reports Closed, as a
// serial line reports a hang-up.
OpenedLine openTcpListener(const std::string& port, const std::string& address);

}  // namespace zelvo::line
