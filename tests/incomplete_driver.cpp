// A driver library that lacks zelvodll_handleEvent: what the bench host
// must refuse to load, naming the missing export.
#include "zelvodll.h"

extern "C" {

ZELVODLL_API const char* const* zelvodll_getModelList(void*) noexcept { return nullptr; }
ZELVODLL_API const char* zelvodll_getCapabilities(void*) noexcept { return ""; }
ZELVODLL_API intptr_t zelvodll_getIcon(void*, int32_t, void*) noexcept { return 0; }
ZELVODLL_API ZelvoHandle zelvodll_init(void*, intptr_t, const char*, SendDataFn,
                                       ParameterChangedFn) noexcept {
    return nullptr;
}
ZELVODLL_API void zelvodll_release(ZelvoHandle) noexcept {}
ZELVODLL_API int32_t zelvodll_movePtz(ZelvoHandle, int32_t, int32_t, int32_t) noexcept { return 0; }
ZELVODLL_API int32_t zelvodll_execute(ZelvoHandle, int32_t, int32_t) noexcept { return 0; }
}
