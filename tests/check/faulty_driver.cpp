// A driver library with one fault, for the checker to find: the driver's
// own pieces behind a copy of the eight exports, where the definition
// given at build time puts the fault.
//   ZELVO_FAULT_TIE        pan 95, halfway between steps 16 and 17, goes to
//                          the slower step: one wrong frame.
//   ZELVO_FAULT_NULL_NAME  an event with a null name crashes the driver.
//   ZELVO_FAULT_HANG       pan 95 never returns.
//   ZELVO_FAULT_FREED      an address event stores the address after its
//                          call has ended, into freed memory when the
//                          report released the instance: invisible but to
//                          a memory checker.
#include <new>
#include <string_view>

#include "capabilities.hpp"
#include "command_frame.hpp"
#include "decimal_text.hpp"
#include "events.hpp"
#include "lens_presets.hpp"
#include "motion.hpp"
#include "parameter_scanner.hpp"
#include "zelvodll.h"

struct DriverInstance {
    void* context = nullptr;
    SendDataFn send = nullptr;
    ParameterChangedFn changed = nullptr;
    std::int32_t address = 1;
    int calls = 0;  // calls on the instance still running
    bool released = false;
};

namespace {

bool live(const DriverInstance* instance) { return instance != nullptr && !instance->released; }

// A call on the instance; a release made meanwhile frees it when the
// outermost call ends.
class Call {
public:
    explicit Call(DriverInstance& instance) : instance_(instance) { ++instance_.calls; }
    ~Call() {
        if (--instance_.calls == 0 && instance_.released) {
            delete &instance_;
        }
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

private:
    DriverInstance& instance_;
};

void send(const DriverInstance& instance, const zelvo::FrameBody& body) {
    if (instance.send != nullptr) {
        const zelvo::CommandFrame frame = zelvo::buildFrame(instance.address, body);
        instance.send(instance.context, frame.bytes.data(), ZELVODLL_FRAME_LENGTH);
    }
}

}  // namespace

extern "C" {

ZELVODLL_API const char* const* ZELVODLL_CALL zelvodll_getModelList(void*) noexcept {
    return zelvo::modelList();
}

ZELVODLL_API const char* ZELVODLL_CALL zelvodll_getCapabilities(void*) noexcept {
    return zelvo::capabilityDocument();
}

ZELVODLL_API intptr_t ZELVODLL_CALL zelvodll_getIcon(void*, int32_t, void*) noexcept { return 0; }

ZELVODLL_API ZelvoHandle ZELVODLL_CALL zelvodll_init(void* host_context, intptr_t, const char* params,
                                                     SendDataFn send_data,
                                                     ParameterChangedFn parameter_changed) noexcept {
    auto* instance = new (std::nothrow) DriverInstance{host_context, send_data, parameter_changed};
    if (instance == nullptr) {
        return nullptr;
    }
    zelvo::ParameterScanner scanner;
    for (scanner.start(params); scanner.valid(); scanner.next()) {
        if (std::string_view(scanner.name()) == "address") {
            instance->address = scanner.valueAsInt();
        }
    }
    return instance;
}

ZELVODLL_API void ZELVODLL_CALL zelvodll_release(ZelvoHandle instance) noexcept {
    if (instance == nullptr) {
        return;
    }
    if (instance->calls > 0) {
        instance->released = true;
    } else {
        delete instance;
    }
}

ZELVODLL_API int32_t ZELVODLL_CALL zelvodll_movePtz(ZelvoHandle instance, int32_t pan, int32_t tilt,
                                                    int32_t zoom) noexcept {
    if (!live(instance)) {
        return 0;
    }
    const Call call(*instance);
    zelvo::FrameBody body = zelvo::motionBody(pan, tilt, zoom);
#if defined(ZELVO_FAULT_TIE)
    if (pan == 95 || pan == -95) {
        body.data1 = 16;
    }
#elif defined(ZELVO_FAULT_HANG)
    volatile unsigned spin = 0;
    while (pan == 95) {
        spin = spin + 1;
    }
#endif
    send(*instance, body);
    return 0;
}

ZELVODLL_API int32_t ZELVODLL_CALL zelvodll_execute(ZelvoHandle instance, int32_t command,
                                                    int32_t value) noexcept {
    if (!live(instance)) {
        return ZELVODLL_ERR_UNKNOWN_COMMAND;
    }
    const Call call(*instance);
    const zelvo::ExecuteOutcome outcome = zelvo::executeCommand(command, value);
    if (outcome.sends) {
        send(*instance, outcome.frame);
    }
    return outcome.result;
}

ZELVODLL_API void ZELVODLL_CALL zelvodll_handleEvent(ZelvoHandle instance, const char* name,
                                                     const char* value) noexcept {
#if defined(ZELVO_FAULT_NULL_NAME)
    // Reads the name before looking at it: a null name is a null read.
    if (instance != nullptr) {
        const volatile char first = name[0];
        (void)first;
    }
#endif
    if (!live(instance) || name == nullptr || value == nullptr) {
        return;
    }
    const zelvo::EventOutcome outcome = zelvo::interpretEvent(name, value);
    {
        const Call call(*instance);
        if (outcome.sends) {
            send(*instance, outcome.frame);
        }
        if (outcome.setsAddress && outcome.address.corrected && instance->changed != nullptr) {
            char text[zelvo::kDecimalTextSize];
            zelvo::formatDecimal(outcome.address.address, text);
            instance->changed(instance->context, name, text);
        }
#if !defined(ZELVO_FAULT_FREED)
        if (outcome.setsAddress && live(instance)) {
            instance->address = outcome.address.address;
        }
#endif
    }
#if defined(ZELVO_FAULT_FREED)
    if (outcome.setsAddress) {
        instance->address = outcome.address.address;
    }
#endif
}
}
