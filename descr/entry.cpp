// The eight exported entry points. Each checks what crosses the boundary,
// lets the pure pieces decide, and is the only place that calls the host.

#include <string_view>

#include "capabilities.hpp"
#include "command_frame.hpp"
#include "decimal_text.hpp"
#include "events.hpp"
#include "instance.hpp"
#include "lens_presets.hpp"
#include "motion.hpp"
#include "parameter_scanner.hpp"
#include "zelvodll.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace zelvo {

namespace {

void send(const DriverInstance& instance, const FrameBody& body) noexcept {
    // Without a send callback the frame has nowhere to go.
    if (instance.send != nullptr) {
        const CommandFrame frame = buildFrame(instance.address, body);
        instance.send(instance.hostContext, frame.bytes.data(), ZELVODLL_FRAME_LENGTH);
    }
}

void applyParameters(DriverInstance& instance, const char* params) noexcept {
    ParameterScanner scanner;
    for (scanner.start(params); scanner.valid(); scanner.next()) {
        // Taken as it converts: the range is only corrected for events.
        if (std::string_view(scanner.name()) == "address") {
            instance.address = scanner.valueAsInt();
        }
    }
}

void handleEvent(const InstanceCall& call, const char* name, const char* value) noexcept {
    DriverInstance& instance = *call.get();
    const EventOutcome outcome = interpretEvent(name, value);
    if (outcome.sends) {
        send(instance, outcome.frame);
    }
    if (outcome.setsAddress) {
        if (outcome.address.corrected && instance.parameterChanged != nullptr) {
            char text[kDecimalTextSize];
            formatDecimal(outcome.address.address, text);
            // Reported before the address changes, with the host's own name pointer.
            instance.parameterChanged(instance.hostContext, name, text);
        }
        // The report may have released the instance.
        if (call.live()) {
            instance.address = outcome.address.address;
        }
    }
}

}  // namespace

}  // namespace zelvo

extern "C" {

ZELVODLL_API const char* const* ZELVODLL_CALL zelvodll_getModelList(void* /*reserved*/) noexcept {
    return zelvo::modelList();
}

ZELVODLL_API const char* ZELVODLL_CALL zelvodll_getCapabilities(void* /*reserved*/) noexcept {
    return zelvo::capabilityDocument();
}

ZELVODLL_API intptr_t ZELVODLL_CALL zelvodll_getIcon(void* /*reserved*/, int32_t /*icon*/,
                                                     void* /*reserved2*/) noexcept {
    return 0;
}

ZELVODLL_API ZelvoHandle ZELVODLL_CALL zelvodll_init(void* host_context, intptr_t host_value,
                                                     const char* params, SendDataFn send_data,
                                                     ParameterChangedFn parameter_changed) noexcept {
    DriverInstance* instance = zelvo::createInstance();
    if (instance == nullptr) {
        return nullptr;
    }
    instance->hostValue = host_value;
    instance->hostContext = host_context;
    instance->send = send_data;
    instance->parameterChanged = parameter_changed;
    // The address starts at 1 (the record's default) until a parameter sets it.
    zelvo::applyParameters(*instance, params);
    return instance;
}

ZELVODLL_API void ZELVODLL_CALL zelvodll_release(ZelvoHandle instance) noexcept {
    zelvo::releaseInstance(instance);
}

ZELVODLL_API int32_t ZELVODLL_CALL zelvodll_movePtz(ZelvoHandle instance, int32_t pan, int32_t tilt,
                                                    int32_t zoom) noexcept {
    const zelvo::InstanceCall call(instance);
    if (call.get() != nullptr) {
        zelvo::send(*call.get(), zelvo::motionBody(pan, tilt, zoom));
    }
    return 0;
}

ZELVODLL_API int32_t ZELVODLL_CALL zelvodll_execute(ZelvoHandle instance, int32_t command,
                                                    int32_t value) noexcept {
    // Without an instance nothing can be carried out, so never report success.
    const zelvo::InstanceCall call(instance);
    if (call.get() == nullptr) {
        return ZELVODLL_ERR_UNKNOWN_COMMAND;
    }
    const zelvo::ExecuteOutcome outcome = zelvo::executeCommand(command, value);
    if (outcome.sends) {
        zelvo::send(*call.get(), outcome.frame);
    }
    return outcome.result;
}

ZELVODLL_API void ZELVODLL_CALL zelvodll_handleEvent(ZelvoHandle instance, const char* name,
                                                     const char* value) noexcept {
    const zelvo::InstanceCall call(instance);
    if (call.get() != nullptr && name != nullptr && value != nullptr) {
        zelvo::handleEvent(call, name, value);
    }
}

}  // extern "C"

#if defined(_WIN32)
// The loader's entry callback: nothing to set up or tear down.
BOOL WINAPI DllMain(HINSTANCE /*module*/, DWORD /*reason*/, LPVOID /*reserved*/) { return TRUE; }
#endif
