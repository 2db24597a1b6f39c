#include "watched_driver.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

#include "driver_heap.hpp"
#include "groups.hpp"
#include "guarded_text.hpp"
#include "isolated_run.hpp"

namespace zelvo::check {

namespace {

DriverExports gDriver;

thread_local int tCallDepth = 0;
// Calls into the driver running now on all threads together.
std::atomic<int> gCallsRunning{0};

// The event names of the calls running now, on any thread: a callback
// made from elsewhere is still traced to the host's pointer.
struct EventName {
    const char* given;
    const char* host;
};
std::mutex gEventNamesMutex;
std::vector<EventName> gEventNames;

std::atomic<GroupReport*> gOutputReport{nullptr};

// A driver writes nothing: anything on the standard streams fails the
// request that was running when it came.
void checkOutput() {
    GroupReport* report = gOutputReport.load();
    if (report == nullptr) {
        return;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    struct Stream {
        int number;
        const char* name;
    };
    for (const Stream stream : {Stream{1, "standard output"}, Stream{2, "standard error"}}) {
        const std::string bytes = takeDriverOutput(stream.number);
        if (!bytes.empty()) {
            report->fail(report->lastMark() + ": during the call",
                         "nothing on " + std::string(stream.name) + " (a driver writes no output)",
                         std::to_string(bytes.size()) + " bytes: '" + bytes + "'");
        }
    }
}

// A block freed twice fails the request it was freed in; the heap never
// saw it the second time.
void checkHeap(const char* function) {
    GroupReport* report = gOutputReport.load();
    if (report == nullptr) {
        return;
    }
    if (const std::string misuse = takeDriverHeapMisuse(); !misuse.empty()) {
        report->fail(std::string(function) + ", called in: " + report->lastMark(),
                     "each block the driver allocated freed once", "the driver called " + misuse);
    }
}

class InCall {
public:
    explicit InCall(const char* function) : function_(function) {
        ++tCallDepth;
        ++gCallsRunning;
    }
    ~InCall() {
        --gCallsRunning;
        if (--tCallDepth == 0) {
            checkOutput();
            checkHeap(function_);
        }
    }
    InCall(const InCall&) = delete;
    InCall& operator=(const InCall&) = delete;

private:
    const char* function_;  // the export, for what the heap tells
};

const char* const* ZELVODLL_CALL getModelList(void* reserved) noexcept {
    const InCall call("getModelList");
    return gDriver.getModelList(reserved);
}

const char* ZELVODLL_CALL getCapabilities(void* reserved) noexcept {
    const InCall call("getCapabilities");
    return gDriver.getCapabilities(reserved);
}

intptr_t ZELVODLL_CALL getIcon(void* reserved, int32_t icon, void* reserved2) noexcept {
    const InCall call("getIcon");
    return gDriver.getIcon(reserved, icon, reserved2);
}

ZelvoHandle ZELVODLL_CALL init(void* context, intptr_t value, const char* params, SendDataFn send,
                               ParameterChangedFn changed) noexcept {
    const GuardedText guarded(params);
    const std::int64_t before = driverAllocationsOnThisThread();
    ZelvoHandle handle = nullptr;
    {
        const InCall call("init");
        handle = gDriver.init(context, value, guarded.c_str(), send, changed);
    }
    // The instance is one allocation; a driver that makes more per
    // instance costs a host more than it was promised. The process's first
    // init may also set up what every instance shares.
    static std::atomic<bool> firstDone{false};
    const bool first = !firstDone.exchange(true);
    if (const std::int64_t made = driverAllocationsOnThisThread() - before; made > 1 && !first) {
        if (GroupReport* report = gOutputReport.load(); report != nullptr) {
            report->fail("init(params " + quoted(params) + ")", "at most one allocation (the instance's)",
                         std::to_string(made) + " allocations");
        }
    }
    return handle;
}

void ZELVODLL_CALL release(ZelvoHandle instance) noexcept {
    const InCall call("release");
    gDriver.release(instance);
}

int32_t ZELVODLL_CALL movePtz(ZelvoHandle instance, int32_t pan, int32_t tilt, int32_t zoom) noexcept {
    const InCall call("movePtz");
    return gDriver.movePtz(instance, pan, tilt, zoom);
}

int32_t ZELVODLL_CALL execute(ZelvoHandle instance, int32_t command, int32_t value) noexcept {
    const InCall call("execute");
    return gDriver.execute(instance, command, value);
}

void ZELVODLL_CALL handleEvent(ZelvoHandle instance, const char* name, const char* value) noexcept {
    const GuardedText guardedName(name);
    const GuardedText guardedValue(value);
    {
        const std::lock_guard lock(gEventNamesMutex);
        gEventNames.push_back({guardedName.c_str(), name});
    }
    {
        const InCall call("handleEvent");
        gDriver.handleEvent(instance, guardedName.c_str(), guardedValue.c_str());
    }
    const std::lock_guard lock(gEventNamesMutex);
    for (auto event = gEventNames.begin(); event != gEventNames.end(); ++event) {
        if (event->given == guardedName.c_str()) {
            gEventNames.erase(event);
            break;
        }
    }
}

const DriverExports kWatched = {getModelList, getCapabilities, getIcon, init,
                                release,      movePtz,         execute, handleEvent};

}  // namespace

const DriverExports& watchedExports(const DriverExports& driver) {
    gDriver = driver;
    watchDriverHeap(reinterpret_cast<const void*>(driver.init));
    return kWatched;
}

void watchOutput(GroupReport* report) { gOutputReport.store(report); }

const DriverExports& unwatchedExports() { return gDriver; }

bool insideDriverCall() { return tCallDepth > 0; }

bool anyDriverCallRunning() { return gCallsRunning.load() > 0; }

const char* hostEventName(const char* name) {
    const std::lock_guard lock(gEventNamesMutex);
    for (const EventName& event : gEventNames) {
        // Compares addresses, not letters, so a driver's own string with equal text comes back
        // unchanged.
        if (name != nullptr && name == event.given) {
            return event.host;
        }
    }
    return name;
}

}  // namespace zelvo::check
