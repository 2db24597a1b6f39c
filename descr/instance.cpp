/*
 * Keeps a record alive while calls on it run: each InstanceCall counts itself in and out, and a
 * release during a call leaves the freeing to the last scope.
 */
#include "instance.hpp"

#include <cstdlib>
#include <new>

namespace zelvo {

namespace {

void destroy(DriverInstance* instance) noexcept {
    instance->~DriverInstance();
    std::free(instance);
}

}  // namespace

DriverInstance* createInstance() noexcept {
    void* memory = std::calloc(1, sizeof(DriverInstance));
    // Running the member initialisers over the zeroed memory sets address to 1.
    return memory == nullptr ? nullptr : new (memory) DriverInstance;
}

void releaseInstance(DriverInstance* instance) noexcept {
    if (instance == nullptr || instance->released) {
        return;
    }
    if (instance->callDepth == 0) {
        destroy(instance);
    } else {
        instance->released = true;
    }
}

InstanceCall::InstanceCall(DriverInstance* instance) noexcept
    : instance_(instance != nullptr && !instance->released ? instance : nullptr) {
    if (instance_ != nullptr) {
        ++instance_->callDepth;
    }
}

InstanceCall::~InstanceCall() {
    // A nested call only lowers the depth from 2 to 1, so the outer call keeps its record.
    if (instance_ != nullptr && --instance_->callDepth == 0 && instance_->released) {
        destroy(instance_);
    }
}

}  // namespace zelvo
