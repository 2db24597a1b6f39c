// The host side of one camera as the checker plays it: records everything
// the driver hands to the two callbacks, in order, and can call back into
// the driver from inside them. Each host gives its instance a context and
// a host value of its own (neither null), and a callback must bring back
// the context, on the thread of the request that made it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "driver_library.hpp"
#include "group_report.hpp"
#include "zelvodll.h"

namespace zelvo::check {

using loader::DriverExports;

class HostEnd {
public:
    using Hook = std::function<void(HostEnd&)>;

    explicit HostEnd(const DriverExports& driver);
    ~HostEnd();
    HostEnd(const HostEnd&) = delete;
    HostEnd& operator=(const HostEnd&) = delete;

    // A new instance with this host's callbacks (either left out on request).
    bool open(const char* params, bool withSend = true, bool withChanged = true);
    ZelvoHandle handle() const { return handle_; }
    std::intptr_t hostValue() const { return hostValue_; }
    // Releases the instance now; from a callback too.
    void release();

    const DriverExports& driver() const { return driver_; }

    // Everything recorded since the last take, "; " between events, or
    // "nothing".
    std::string take();
    // take() after a request that returned result, as outcome() shows it:
    // host.after(driver.movePtz(...)) records the request first.
    std::string after(std::int32_t result);

    // Run once from inside the next send or report, after it is recorded.
    Hook onSend;
    Hook onReport;
    // The event name the host passed: a report naming it with this very
    // pointer is shown plainly, any other pointer is called out (null:
    // not looked at).
    const char* eventName = nullptr;

    // The two callbacks as the driver is given them.
    static std::int32_t ZELVODLL_CALL sendData(void* context, const std::uint8_t* data, std::int32_t length);
    static std::int32_t ZELVODLL_CALL parameterChanged(void* context, const char* name, const char* value);

    // Where a callback whose context is no live host's is reported.
    static void setStrayReport(GroupReport* report);

    void* context() const { return context_; }

private:
    void record(std::string event);
    void callsDuring(const std::string& request, const char* call, std::size_t before);

    const DriverExports& driver_;
    void* const context_;
    const std::intptr_t hostValue_;
    ZelvoHandle handle_ = nullptr;
    std::vector<std::string> events_;
};

// A context for one instance: an address of its own inside memory that
// faults when touched, as a driver never dereferences it. A fault there is
// named as such on the channel.
void* freshContext();
void nameContextFaults(std::FILE* channel);

// "FF 01 00 07 00 05 0D, returns 0": what a request gave.
std::string outcome(const std::string& transcript, std::int32_t result);

}  // namespace zelvo::check
