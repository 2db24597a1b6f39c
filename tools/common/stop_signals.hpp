// The ways a user or the system ends or pauses a bench tool: each reaches
// the tool as a call of a handler, so that it can stop the cameras first,
// then wind down and exit with 128 + the number, or suspend itself.
//
// POSIX: every signal whose default ends the process, apart from those that
// report a fault of the program itself (SEGV, BUS, FPE, ILL, ABRT, TRAP,
// SYS), KILL, which cannot be caught, and USR1: HUP INT QUIT TERM PIPE USR2
// ALRM VTALRM PROF XCPU, POLL, PWR and STKFLT where the system has them,
// and the real-time signals. USR1 asks for the tool's summary and goes to
// the summary handler (without one it ends the tool like the others). SIGXFSZ is ignored, so that a full file
// is the write error it is. TSTP, TTIN and TTOU, whose default suspends, go to the suspend handler. No
// stop handler sets SA_RESTART: a blocking read or poll returns at once with EINTR, and a write to a closed
// pipe fails with EPIPE. The summary handler does: a read or a write goes on after it.
//
// Windows: the console's Ctrl-C (SIGINT), Ctrl-Break (SIGBREAK) and close
// events, on the console's own thread, and SIGTERM.
#pragma once

#include <csignal>
#include <vector>

namespace zelvo::tools {

// The number the handler gets for the Windows console's close, log-off and
// shut-down events, reported like a hang-up.
constexpr int kConsoleClosedSignal = 1;

#if !defined(_WIN32)
// The signal that asks a tool for its summary without ending it.
constexpr int kSummarySignal = SIGUSR1;
#endif

// onStop for the signals that end the tool; onSuspend for those that
// suspend it (null leaves them their default, an immediate suspension);
// onSummary for the one that asks for a summary (POSIX only).
void installStopSignals(void (*onStop)(int), void (*onSuspend)(int) = nullptr,
                        void (*onSummary)(int) = nullptr);

// The signals onStop is installed for, and those onSuspend is.
std::vector<int> stopSignals();
std::vector<int> suspendSignals();

// Suspends the process as the suspending signals' default would, once the
// tool has stopped what it drives; returns when it is continued. Elsewhere
// it does nothing.
void suspendProcess();

// Windows ends a process soon after its console-close handler returns: the
// handler waits (up to a few seconds) for this call, made once the tool has
// stopped what it drives. Elsewhere it does nothing.
void stopSignalsWoundDown();

}  // namespace zelvo::tools
