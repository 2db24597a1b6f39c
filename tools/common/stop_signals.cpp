#include "stop_signals.hpp"

#include <csignal>

namespace zelvo::host {

void installStopSignals(void (*handler)(int)) {
#if defined(_WIN32)
    std::signal(SIGINT, handler);
    std::signal(SIGTERM, handler);
#else
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#endif
}

}  // namespace zelvo::host
