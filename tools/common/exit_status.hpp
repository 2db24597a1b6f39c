// How the bench tools end, the same for each of them.
#pragma once

namespace zelvo::tools {

enum ExitStatus : int {
    kExitDone = 0,        // everything carried out
    kExitRefused = 1,     // the driver refused a request, or standard output failed
    kExitUsage = 2,       // a usage error, a missing driver or an unusable port
    kExitLineFailed = 3,  // the line failed or hung up during the session
};

// Ended by a signal: 128 + its number, as shells report it.
constexpr int exitStatusForSignal(int signal) { return 128 + signal; }

}  // namespace zelvo::tools
