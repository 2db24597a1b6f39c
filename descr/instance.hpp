// The per-camera record behind each handle the host holds, and its lifetime
// across calls that reach the host and come back.
#pragma once

#include <cstdint>

#include "zelvodll.h"

// The public header declares this record by name and hands it out only as a
// pointer (ZelvoHandle); its fields are the driver's own.
struct DriverInstance {
    std::intptr_t hostValue = 0;  // recorded unchanged, never read
    void* hostContext = nullptr;  // first argument of every callback
    SendDataFn send = nullptr;
    ParameterChangedFn parameterChanged = nullptr;
    std::int32_t address = 1;  // frames carry its low 8 bits
    // Calls on this instance now running: more than one when a callback
    // called back in.
    std::int32_t callDepth = 0;
    // Released while a call was running: freed when the outermost one ends,
    // and no longer usable until then.
    bool released = false;
};

namespace zelvo {
using ::DriverInstance;

// A fresh record from the C allocator (one allocation), or null.
DriverInstance* createInstance() noexcept;

// Frees the record at once when no call on it runs; otherwise marks it, and
// the outermost call frees it on its way out. A marked record is left alone.
void releaseInstance(DriverInstance* instance) noexcept;

// One export's use of an instance, from entry to return. A null or released
// instance gives a scope without one: the call then acts as for a null
// handle. The last scope to end on a released instance frees it.
class InstanceCall {
public:
    explicit InstanceCall(DriverInstance* instance) noexcept;
    ~InstanceCall();
    InstanceCall(const InstanceCall&) = delete;
    InstanceCall& operator=(const InstanceCall&) = delete;

    // The instance, or null when the call is to act as for a null handle.
    DriverInstance* get() const noexcept { return instance_; }
    // False once a callback released the instance during this call.
    bool live() const noexcept { return instance_ != nullptr && !instance_->released; }

private:
    DriverInstance* instance_;
};

}  // namespace zelvo
