#include "stop_signals.hpp"

#include <csignal>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace zelvo::tools {

#if defined(_WIN32)

namespace {

void (*gHandler)(int) = nullptr;
HANDLE gWoundDown = nullptr;

BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
            gHandler(SIGINT);
            return TRUE;
        case CTRL_BREAK_EVENT:
            gHandler(SIGBREAK);
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            gHandler(kConsoleClosedSignal);
            // Windows ends the process when this returns (and after 5 s
            // regardless): give the tool the time to send its stops.
            WaitForSingleObject(gWoundDown, 4500);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

void installStopSignals(void (*onStop)(int), void (*)(int), void (*)(int)) {
    gHandler = onStop;
    gWoundDown = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    std::signal(SIGTERM, onStop);
}

std::vector<int> stopSignals() { return {SIGINT, SIGBREAK, SIGTERM}; }

std::vector<int> suspendSignals() { return {}; }

void suspendProcess() {}

void stopSignalsWoundDown() {
    if (gWoundDown != nullptr) SetEvent(gWoundDown);
}

#else

std::vector<int> stopSignals() {
    std::vector<int> signals{SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGPIPE,
                             SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU};
#if defined(SIGPOLL)
    signals.push_back(SIGPOLL);  // SIGIO where both exist
#elif defined(SIGIO)
    signals.push_back(SIGIO);
#endif
#if defined(SIGPWR)
    signals.push_back(SIGPWR);
#endif
#if defined(SIGSTKFLT)
    signals.push_back(SIGSTKFLT);
#endif
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) signals.push_back(signal);
#endif
    return signals;
}

std::vector<int> suspendSignals() { return {SIGTSTP, SIGTTIN, SIGTTOU}; }

void installStopSignals(void (*onStop)(int), void (*onSuspend)(int), void (*onSummary)(int)) {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    // While one handler runs, the others wait: the tool sees one signal at
    // a time.
    for (const int signal : stopSignals()) sigaddset(&action.sa_mask, signal);
    for (const int signal : suspendSignals()) sigaddset(&action.sa_mask, signal);
    sigaddset(&action.sa_mask, kSummarySignal);
    action.sa_handler = onStop;
    for (const int signal : stopSignals()) sigaction(signal, &action, nullptr);
    // Ends the tool like the others unless the tool has a summary to give.
    // Asking for one interrupts no read or write: they carry on.
    struct sigaction summary = action;
    summary.sa_handler = onSummary != nullptr ? onSummary : onStop;
    if (onSummary != nullptr) summary.sa_flags = SA_RESTART;
    sigaction(kSummarySignal, &summary, nullptr);
    if (onSuspend != nullptr) {
        action.sa_handler = onSuspend;
        for (const int signal : suspendSignals()) sigaction(signal, &action, nullptr);
    }
    struct sigaction ignore {};
    sigemptyset(&ignore.sa_mask);
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, nullptr);
}

void suspendProcess() { ::raise(SIGSTOP); }

void stopSignalsWoundDown() {}

#endif

}  // namespace zelvo::tools
