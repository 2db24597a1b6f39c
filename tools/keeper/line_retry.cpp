#include "line_retry.hpp"

#include <algorithm>
#include <utility>

#include "number_text.hpp"

namespace zelvo::keeper {

std::string RetryLimit::text() const {
    return seconds ? "for " + std::to_string(*seconds) + " s" : std::string("until it is back");
}

std::string parseRetrySeconds(const std::string& text, RetryLimit& limit) {
    const auto seconds = tools::parseInt32(text);
    if (!seconds || *seconds < 0 || *seconds > kMostRetrySeconds)
        return "--reconnect takes 0 to " + std::to_string(kMostRetrySeconds) + " seconds, not '" + text + "'";
    limit.seconds = *seconds;
    return {};
}

LineRetry::LineRetry(std::string port, line::LineSettings settings, RetryLimit limit)
    : port_(std::move(port)), settings_(settings), limit_(limit) {}

int LineRetry::heldLeftMs() const {
    if (!openedAt_) return 0;
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *openedAt_);
    return static_cast<int>(std::max<std::int64_t>(0, kLineHeldMs - since.count()));
}

LineRetry::Opened LineRetry::reopen(const std::atomic<bool>& ended,
                                    const std::function<void(const std::string& why)>& failedTry) {
    const auto now = Clock::now();
    if (!lossSince_ || (openedAt_ && heldLeftMs() == 0)) {
        // The first loss, or the line held since: a new loss, tried at once.
        lossSince_ = now;
        pauseMs_ = 0;
        lastWhy_.clear();
    } else if (openedAt_) {
        // Lost again before it held: the last try failed after all.
        lastWhy_ = "it closed within " + std::to_string(kLineHeldMs / 1000) + " s of opening";
        if (failedTry) failedTry(lastWhy_);
        pauseMs_ = line::nextReopenPauseMs(pauseMs_);
    }
    // Else the last call ended without a line (a suspension): the loss goes on.
    openedAt_.reset();
    Opened result;
    if (limit_.never()) {
        result.ranOut = true;
        result.error = line::lostLine(port_, "--reconnect 0 does not try it again");
        return result;
    }
    line::ReopenPlan plan;
    plan.limitMs = limit_.seconds ? *limit_.seconds * 1000 : -1;
    plan.usedMs =
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now - *lossSince_).count());
    plan.ended = &ended;
    plan.firstPauseMs = pauseMs_;
    plan.failedTry = [&](const std::string& why) {
        lastWhy_ = why;
        pauseMs_ = line::nextReopenPauseMs(pauseMs_);
        if (failedTry) failedTry(why);
    };
    if (limit_.seconds && plan.usedMs >= plan.limitMs) {
        result.ranOut = true;
        result.error =
            line::lostLine(port_, "it did not come back within " + std::to_string(*limit_.seconds) + " s" +
                                      (lastWhy_.empty() ? "" : " (" + lastWhy_ + ")"));
        return result;
    }
    line::OpenedLine opened = line::reopenLine(port_, settings_, plan);
    result.warnings = std::move(opened.warnings);
    if (opened.line) {
        openedAt_ = Clock::now();
        result.line = std::move(opened.line);
        return result;
    }
    result.ranOut = opened.lineFailed;
    result.error = opened.error;
    if (result.ranOut && opened.error.find('(') == std::string::npos && !lastWhy_.empty())
        result.error += " (" + lastWhy_ + ")";
    return result;
}

}  // namespace zelvo::keeper
