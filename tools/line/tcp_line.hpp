// A line carried over raw TCP, as a serial device server's "TCP server"
// mode carries it: socket://HOST:PORT connects to it, and
// socket-listen://HOST:PORT stands in for it (the simulator's side).
#pragma once

#include <string>

#include "line.hpp"

namespace zelvo::line {

// How long a connect may take before the line counts as failed.
constexpr int kConnectTimeoutMs = 3000;

// address is HOST:PORT; port is the whole name the user gave.
OpenedLine openTcpClient(const std::string& port, const std::string& address, const LineSettings& settings);

// Listens at once, so that the caller can say it is ready; the first read()
// takes the connection. Port 0 picks a free port, which name() then shows.
// One peer per line: when it disconnects, read() reports Closed, as a
// serial line reports a hang-up.
OpenedLine openTcpListener(const std::string& port, const std::string& address);

}  // namespace zelvo::line
