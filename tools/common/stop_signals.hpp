// Ctrl-C and SIGTERM for the bench tools: both end a session cleanly.
#pragma once

namespace zelvo::host {

// Routes SIGINT and SIGTERM to handler. On POSIX without SA_RESTART, so that
// a blocking read returns at once and the tool can wind down.
void installStopSignals(void (*handler)(int));

}  // namespace zelvo::host
