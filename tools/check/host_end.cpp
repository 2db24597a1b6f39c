#include "host_end.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "groups.hpp"
#include "guarded_text.hpp"
#include "protocol.hpp"
#include "watched_driver.hpp"

namespace zelvo::check {

namespace {

// The live hosts by context and by host value, so that a callback shows
// which host it reached and a host value passed as a context is named.
struct Registry {
    // Guards both maps and strays. It is held just for a lookup or an update, never while a hook
    // or the driver runs: those can come back here, and the mutex is not recursive.
    std::mutex mutex;
    std::unordered_map<const void*, HostEnd*> byContext;
    std::unordered_map<std::intptr_t, HostEnd*> byValue;
    GroupReport* strays = nullptr;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

// Every context lies in one region that faults when touched, one byte
// apart: a million of them before one comes round again.
constexpr std::size_t kContextBytes = std::size_t{1} << 20;
constexpr char kContextFault[] =
    "! the driver touched its host context (read or wrote memory at it), which a driver never "
    "dereferences\n";

char* contextRegion() {
    static char* const region = [] {
        void* block = reserveNoAccess(kContextBytes);
        if (block == nullptr) {
            // A checker without memory cannot judge the driver.
            std::abort();
        }
        return static_cast<char*>(block);
    }();
    return region;
}

// Host values that no pointer takes: odd, far from any heap.
std::intptr_t nextHostValue() {
    // Steps of 2 keep the values odd and different for each host: 0x5A5A0001, then 0x5A5A0003.
    static std::atomic<std::intptr_t> next{0x5A5A0001};
    return next.fetch_add(2);
}

struct Found {
    HostEnd* host = nullptr;
    const char* how = "";
};

// Tries the contexts first and the host values second, so a driver that mixed up the two is still
// traced to its host, with the mistake told in how. Without a match host stays null.
Found findHost(void* context) {
    Registry& all = registry();
    const std::lock_guard lock(all.mutex);
    if (const auto byContext = all.byContext.find(context); byContext != all.byContext.end()) {
        return {byContext->second, ""};
    }
    if (const auto byValue = all.byValue.find(reinterpret_cast<std::intptr_t>(context));
        byValue != all.byValue.end()) {
        return {byValue->second, " with the host value as its context"};
    }
    return {};
}

// A callback outside every call of this thread: made after the call
// returned when no call runs anywhere (a timer, say), else from another
// thread while one runs.
std::string elsewhere() {
    return anyDriverCallRunning() ? " from another thread" : " after the call returned";
}

void reportStray(const char* callback, void* context) {
    char shown[32];
    std::snprintf(shown, sizeof shown, "%p", context);
    Registry& all = registry();
    GroupReport* report = nullptr;
    {
        const std::lock_guard lock(all.mutex);
        report = all.strays;
    }
    if (report != nullptr) {
        report->fail(std::string("a call of ") + callback, "the context of a live instance",
                     std::string("context ") + shown + (insideDriverCall() ? "" : "," + elsewhere()));
    }
}

// What a callback adds to its record beyond the bytes: the wrong context,
// the wrong thread, the wrong time.
std::string provenance(const Found& found) {
    return std::string(found.how) + (insideDriverCall() ? "" : elsewhere());
}

// Where the group's report is, for what the host sees outside a request.
GroupReport* groupReport() {
    Registry& all = registry();
    const std::lock_guard lock(all.mutex);
    return all.strays;
}

}  // namespace

void* freshContext() {
    static std::atomic<std::size_t> next{0};
    return contextRegion() + next.fetch_add(1) % kContextBytes;
}

void nameContextFaults(std::FILE* channel) {
    nameFaultsIn(contextRegion(), kContextBytes, channel, kContextFault);
}

HostEnd::HostEnd(const DriverExports& driver)
    : driver_(driver), context_(freshContext()), hostValue_(nextHostValue()) {
    Registry& all = registry();
    const std::lock_guard lock(all.mutex);
    all.byContext[context_] = this;
    all.byValue[hostValue_] = this;
}

HostEnd::~HostEnd() {
    release();
    Registry& all = registry();
    const std::lock_guard lock(all.mutex);
    all.byContext.erase(context_);
    all.byValue.erase(hostValue_);
}

void HostEnd::setStrayReport(GroupReport* report) {
    Registry& all = registry();
    const std::lock_guard lock(all.mutex);
    all.strays = report;
}

bool HostEnd::open(const char* params, bool withSend, bool withChanged) {
    release();
    const std::size_t before = events_.size();
    handle_ = driver_.init(context_, hostValue_, params, withSend ? &HostEnd::sendData : nullptr,
                           withChanged ? &HostEnd::parameterChanged : nullptr);
    callsDuring("init(params " + quoted(params) + ")", "init", before);
    return handle_ != nullptr;
}

void HostEnd::release() {
    if (handle_ != nullptr) {
        ZelvoHandle handle = handle_;
        handle_ = nullptr;
        const std::size_t before = events_.size();
        driver_.release(handle);
        GroupReport* report = groupReport();
        callsDuring(
            "release, after " + (report != nullptr ? report->lastMark() : std::string("the requests")),
            "release", before);
    }
}

void HostEnd::callsDuring(const std::string& request, const char* call, std::size_t before) {
    // Callbacks made by init or release belong to neither the request
    // before nor the one after: they fail here, under the call's name.
    if (events_.size() <= before) {
        return;
    }
    std::string during;
    for (std::size_t i = before; i < events_.size(); ++i) {
        during += (during.empty() ? "" : "; ") + events_[i];
    }
    events_.resize(before);
    if (GroupReport* report = groupReport()) {
        report->fail(request, std::string("nothing sent or reported: ") + call + " calls no callback",
                     during + ", sent by " + call);
    }
}

void HostEnd::record(std::string event) { events_.push_back(std::move(event)); }

std::string HostEnd::take() {
    std::string text;
    for (const std::string& event : events_) {
        text += (text.empty() ? "" : "; ") + event;
    }
    events_.clear();
    return text.empty() ? "nothing" : text;
}

std::string HostEnd::after(std::int32_t result) { return outcome(take(), result); }

std::int32_t ZELVODLL_CALL HostEnd::sendData(void* context, const std::uint8_t* data, std::int32_t length) {
    const Found found = findHost(context);
    if (found.host == nullptr) {
        reportStray("the send callback", context);
        return 0;
    }
    HostEnd& host = *found.host;
    // The bytes are read only at a non-null pointer with length 7; otherwise just the length is
    // recorded.
    if (data == nullptr || length != 7) {
        host.record("a frame of length " + std::to_string(length) +
                    (data == nullptr ? " at a null pointer" : "") + provenance(found));
    } else {
        host.record(hex(data, 7) + checksumFault(data) + provenance(found));
    }
    if (host.onSend) {
        // Moved out and emptied before the call: a send from inside the hook does not run it
        // again, and the hook may set a new onSend for a later one.
        const Hook hook = std::move(host.onSend);
        host.onSend = nullptr;
        hook(host);
    }
    return 0;
}

std::int32_t ZELVODLL_CALL HostEnd::parameterChanged(void* context, const char* name, const char* value) {
    const Found found = findHost(context);
    if (found.host == nullptr) {
        reportStray("the report callback", context);
        return 0;
    }
    HostEnd& host = *found.host;
    name = hostEventName(name);
    const std::string shownName = name == nullptr ? "(null)" : name;
    const std::string shownValue = value == nullptr ? "(null)" : value;
    // The name is compared by pointer, not by text, so an equal name at another address is called
    // out too.
    host.record(
        "reported " + shownName + "=" + shownValue +
        (host.eventName == nullptr || name == host.eventName ? "" : " (not the host's name pointer)") +
        provenance(found));
    if (host.onReport) {
        const Hook hook = std::move(host.onReport);
        host.onReport = nullptr;
        hook(host);
    }
    return 0;
}

std::string outcome(const std::string& transcript, std::int32_t result) {
    return transcript + ", returns " + std::to_string(result);
}

}  // namespace zelvo::check
