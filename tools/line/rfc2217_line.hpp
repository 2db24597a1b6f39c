// A line carried by a serial device server that speaks Telnet with the
// COM-PORT-OPTION (RFC 2217): the tool sets the remote port's speed, data
// bits, parity and stop bits as it would a local one.
#pragma once

#include <string>

#include "line.hpp"
#include "tcp_line.hpp"

namespace zelvo::line {

// How long open waits for the server to agree to the option and to
// confirm each setting; what it has not confirmed by then is a warning.
constexpr int kSettingsReplyMs = 2000;

// address is HOST:PORT; port is the whole name the user gave.
// The connect gives up at until, the settings wait at until or after
// kSettingsReplyMs, whichever comes first.
OpenedLine openRfc2217(const std::string& port, const std::string& address, const LineSettings& settings,
                       OpenUntil until);

}  // namespace zelvo::line
