// The time a request may take: at most 100 us of the thread's CPU time and
// a median wall time under 1 ms (a driver that sleeps or waits blocks the
// host's thread as surely as one that computes). CPU time is the thread's
// own, and the wall time a median of many calls, so that a loaded machine
// never fails a good driver.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "groups.hpp"
#include "thread_time.hpp"
#include "watched_driver.hpp"

namespace zelvo::check {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::microseconds kCpuBudget{100};
constexpr std::chrono::microseconds kWallBudget{1000};
// Calls of each request: an odd count has a median, and a CPU clock that
// advances in ticks (Windows: 10 to 16 ms) moves by at most one tick over
// them, under half the budget each.
constexpr int kCalls = 201;

// The instance timed: the driver's own exports, callbacks that only count,
// so that what is timed is the driver.
struct Timed;
struct TimedHost {
    const DriverExports& driver;
    ZelvoHandle handle = nullptr;
};

std::int32_t ZELVODLL_CALL countSend(void* /*context*/, const std::uint8_t* /*data*/,
                                     std::int32_t /*length*/) {
    return 0;
}
std::int32_t ZELVODLL_CALL countReport(void* /*context*/, const char* /*name*/, const char* /*value*/) {
    return 0;
}

// The stack a call may use, and how it is seen: the bytes below the
// caller's are painted before the call, and the lowest one changed after
// it is the depth the call reached. The first kUnpainted bytes are left
// for the painting and reading functions' own frames (a driver's call uses
// more than that before anything worth counting).
constexpr std::size_t kStackBudget = 16 * 1024;
constexpr std::size_t kUnpainted = 1024;
constexpr std::size_t kPainted = 64 * 1024;
constexpr unsigned char kPaint = 0xA5;

#if defined(__GNUC__) || defined(__clang__)
#define ZELVO_NO_SANITIZE __attribute__((noinline, no_sanitize("address", "undefined")))
#else
#define ZELVO_NO_SANITIZE
#endif

// Downwards, a page at a time in order, as a Windows stack grows.
ZELVO_NO_SANITIZE void paintBelow(volatile unsigned char* top) {
    for (std::size_t i = kUnpainted; i < kUnpainted + kPainted; ++i) {
        top[-static_cast<std::ptrdiff_t>(i)] = kPaint;
    }
}

ZELVO_NO_SANITIZE std::size_t depthBelow(const volatile unsigned char* top) {
    for (std::size_t i = kUnpainted + kPainted; i > kUnpainted; --i) {
        if (top[-static_cast<std::ptrdiff_t>(i - 1)] != kPaint) {
            return i;
        }
    }
    return kUnpainted;
}

std::string kibibytes(std::size_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024.0);
    return text;
}

struct Timed {
    std::string request;
    std::function<void(TimedHost&)> make;
};

std::string microseconds(std::chrono::nanoseconds time) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f us", static_cast<double>(time.count()) / 1000.0);
    return text;
}

}  // namespace

void checkTime(const DriverExports& /*driver*/, GroupReport& report) {
    const std::vector<Timed> requests = {
        {"movePtz(0, 0, 0)", [](TimedHost& host) { host.driver.movePtz(host.handle, 0, 0, 0); }},
        {"movePtz(2600, -3000, 1)",
         [](TimedHost& host) { host.driver.movePtz(host.handle, 2600, -3000, 1); }},
        {"movePtz(2147483647, -2147483648, -1)",
         [](TimedHost& host) { host.driver.movePtz(host.handle, 2147483647, -2147483647 - 1, -1); }},
        {"execute(102, 200)", [](TimedHost& host) { host.driver.execute(host.handle, 102, 200); }},
        {"execute(103, 1)", [](TimedHost& host) { host.driver.execute(host.handle, 103, 1); }},
        {"execute(19, 1)", [](TimedHost& host) { host.driver.execute(host.handle, 19, 1); }},
        {"execute(20, -1)", [](TimedHost& host) { host.driver.execute(host.handle, 20, -1); }},
        {"execute(103, 256)", [](TimedHost& host) { host.driver.execute(host.handle, 103, 256); }},
        {"execute(7, 0)", [](TimedHost& host) { host.driver.execute(host.handle, 7, 0); }},
        {"handleEvent('AUX1', 'press')",
         [](TimedHost& host) { host.driver.handleEvent(host.handle, "AUX1", "press"); }},
        {"handleEvent('AUX4', 'release')",
         [](TimedHost& host) { host.driver.handleEvent(host.handle, "AUX4", "release"); }},
        {"handleEvent('address', '64')",
         [](TimedHost& host) { host.driver.handleEvent(host.handle, "address", "64"); }},
        {"handleEvent('address', '200')",
         [](TimedHost& host) { host.driver.handleEvent(host.handle, "address", "200"); }},
    };
    const std::string params = addressParams(3);
    report.mark("init(params " + quoted(params.c_str()) + ")");
    TimedHost host{unwatchedExports()};
    host.handle = host.driver.init(freshContext(), 0x5A5A0001, params.c_str(), &countSend, &countReport);
    if (host.handle == nullptr) {
        report.fail("init(params " + quoted(params.c_str()) + ")", "a handle", "null");
        return;
    }
    struct Release {
        TimedHost& host;
        ~Release() { host.driver.release(host.handle); }
    } const release{host};
    if (!threadCpuTime()) {
        report.notJudged("this system gives no figure for a thread's CPU time");
        return;
    }
    // Once each first: a host's first call may find the driver's pages not
    // yet in memory.
    for (const Timed& timed : requests) {
        report.mark(timed.request + ", once before the timing");
        timed.make(host);
    }
    std::string slowest;
    std::size_t deepest = 0;
    std::string deepestRequest;
    std::chrono::nanoseconds slowestMedian{0};
    std::chrono::nanoseconds slowestCpu{0};
    for (const Timed& timed : requests) {
        const std::string request = timed.request + ", " + std::to_string(kCalls) + " calls";
        report.mark(request);
        std::vector<Clock::duration> walls;
        walls.reserve(kCalls);
        std::chrono::nanoseconds cpu{0};
        int slowCalls = 0;
        bool overBudget = false;
        for (int call = 0; call < kCalls; ++call) {
            if (call == 0) {
                // Measured on the first call of each: the same code each time.
                volatile unsigned char top = 0;
                paintBelow(&top);
                timed.make(host);
                const std::size_t depth = depthBelow(&top);
                if (depth > kStackBudget) {
                    report.fail(timed.request + ": during the call",
                                "at most " + kibibytes(kStackBudget) + " of stack per call",
                                "it used " + (depth >= kUnpainted + kPainted ? "more than " : std::string()) +
                                    kibibytes(depth) + " (a host's thread has 1 MiB)");
                    return;
                }
                if (depth > deepest) {
                    deepest = depth;
                    deepestRequest = timed.request;
                }
            }
            const std::chrono::nanoseconds cpuBefore = threadCpuTime().value_or(std::chrono::nanoseconds{0});
            const Clock::time_point start = Clock::now();
            timed.make(host);
            const Clock::time_point end = Clock::now();
            cpu += threadCpuTime().value_or(cpuBefore) - cpuBefore;
            walls.push_back(end - start);
            slowCalls += end - start >= kWallBudget ? 1 : 0;
            // Settled early, so that a slow driver does not make a slow check.
            if (cpu > kCpuBudget * kCalls || slowCalls > kCalls / 2) {
                overBudget = true;
                walls.resize(static_cast<std::size_t>(call + 1));
                break;
            }
        }
        const auto calls = static_cast<long long>(walls.size());
        const std::chrono::nanoseconds cpuEach = cpu / calls;
        std::nth_element(walls.begin(), walls.begin() + static_cast<long>(walls.size() / 2), walls.end());
        const auto median = std::chrono::duration_cast<std::chrono::nanoseconds>(walls[walls.size() / 2]);
        const std::string measured = microseconds(cpuEach) + " of CPU time per call, a median of " +
                                     microseconds(median) + " wall time over " + std::to_string(calls) +
                                     " calls";
        if (cpuEach > kCpuBudget || (overBudget && slowCalls <= kCalls / 2)) {
            report.fail(timed.request + ": during the call",
                        "at most " + microseconds(kCpuBudget) + " of the thread's CPU time per request",
                        measured);
            return;
        }
        if (overBudget || median >= kWallBudget) {
            report.fail(timed.request + ": during the call",
                        "a median wall time under " + microseconds(kWallBudget) +
                            " (a driver that waits blocks the host's thread)",
                        measured);
            return;
        }
        if (median > slowestMedian || (median == slowestMedian && cpuEach > slowestCpu)) {
            slowest = timed.request + ": " + measured;
            slowestMedian = median;
            slowestCpu = cpuEach;
        }
    }
    report.note("slowest request: " + slowest);
    report.note("deepest stack: " +
                (deepest <= kUnpainted ? "at most " + kibibytes(kUnpainted) : kibibytes(deepest)) + ", by " +
                (deepestRequest.empty() ? requests.front().request : deepestRequest));
}

}  // namespace zelvo::check
