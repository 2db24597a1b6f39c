// Getting a lost line back, the one way every tool does it (the bench
// host's session, the panel, the simulator): the same port opened again as
// at the start, its settings set and confirmed again, on the retry's own
// clock, never waiting for a command.
//
// - The first try of a loss goes at once; each failed try doubles the pause
//   before the next, from 200 ms up to 3.2 s (line::nextReopenPauseMs).
// - A line that is lost again within kLineHeldMs of opening was never back
//   (a device server that takes the connection and closes it, busy with
//   another client): that was a failed try, the loss goes on, with its
//   back-off and its time. A line that held that long ends the loss; the
//   next one starts anew.
// - --reconnect SECONDS bounds the time of one loss the same way in every
//   tool; 0 never tries. A session tries for kSessionRetrySeconds unless
//   told; the panel until it is back unless told.
// - The ended flag (a signal) ends the tries within 100 ms.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "line.hpp"
#include "line_settings.hpp"

namespace zelvo::keeper {

constexpr int kSessionRetrySeconds = 10;
constexpr int kMostRetrySeconds = 3600;
constexpr int kLineHeldMs = 1000;

// How long one loss is tried: seconds, or (none) until the line is back.
struct RetryLimit {
    std::optional<int> seconds;
    bool never() const { return seconds && *seconds == 0; }
    // "for 10 s", "until it is back"
    std::string text() const;
};

// --reconnect's value into limit; "" when it reads, else the error.
std::string parseRetrySeconds(const std::string& text, RetryLimit& limit);

class LineRetry {
public:
    using Clock = std::chrono::steady_clock;

    LineRetry(std::string port, line::LineSettings settings, RetryLimit limit);

    struct Opened {
        std::unique_ptr<line::Line> line;
        std::vector<std::string> warnings;  // settings the port did not keep
        bool ranOut = false;                // the limit passed: not tried again
        std::string error;                  // why not back (ranOut, or ended)
    };
    // The line (first opened, or given by the last try) was lost, or the
    // last call was ended: tries the port until it is back, the loss's time
    // runs out or ended is set.
    // failedTry hears each try that failed, and why.
    Opened reopen(const std::atomic<bool>& ended,
                  const std::function<void(const std::string& why)>& failedTry = {});

    // The milliseconds left of kLineHeldMs since the last try opened the
    // port (0 once it held).
    int heldLeftMs() const;
    const RetryLimit& limit() const { return limit_; }
    const std::string& port() const { return port_; }

private:
    std::string port_;
    line::LineSettings settings_;
    RetryLimit limit_;
    std::optional<Clock::time_point> lossSince_;  // the loss under way began
    std::optional<Clock::time_point> openedAt_;   // the last try opened the port
    int pauseMs_ = 0;                             // before the next try
    std::string lastWhy_;                         // the last failed try's reason
};

}  // namespace zelvo::keeper
