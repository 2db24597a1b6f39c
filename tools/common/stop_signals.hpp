// The ways a user or the system ends a bench tool: each reaches the tool as
// a call of its handler, so that it can stop the cameras and wind down
// before it exits with 128 + the number.
#pragma once

namespace zelvo::tools {

// The number the handler gets for the Windows console's close, log-off and
// shut-down events, reported like a hang-up.
constexpr int kConsoleClosedSignal = 1;

// POSIX: SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE, without SA_RESTART,
// so that a blocking read or poll returns at once with EINTR (and a write to
// a closed pipe fails with EPIPE instead of ending the process). Windows:
// the console's Ctrl-C (SIGINT), Ctrl-Break (SIGBREAK) and close events,
// on the console's own thread, and SIGTERM.
void installStopSignals(void (*handler)(int));

// Windows ends a process soon after its console-close handler returns: the
// handler waits (up to a few seconds) for this call, made once the tool has
// stopped what it drives. Elsewhere it does nothing.
void stopSignalsWoundDown();

}  // namespace zelvo::tools
