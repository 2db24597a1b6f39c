#include "stop_signals.hpp"

#include <csignal>
#include <initializer_list>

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

void installStopSignals(void (*handler)(int)) {
    gHandler = handler;
    gWoundDown = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    std::signal(SIGTERM, handler);
}

void stopSignalsWoundDown() {
    if (gWoundDown != nullptr) SetEvent(gWoundDown);
}

#else

void installStopSignals(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
        sigaction(signal, &action, nullptr);
    }
}

void stopSignalsWoundDown() {}

#endif

}  // namespace zelvo::tools
