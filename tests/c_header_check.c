/* Compiled as C: the public header must serve a C host as it stands. It
 * uses every type and macro of the header, and is also compiled on its own
 * as C89, C99, C11, C++11 and C++20 with every warning an error, and in
 * clang's MSVC mode (cmake/CheckHeaderLanguages.cmake). */
#include "zelvodll.h"

#include <stddef.h>

#include "c_header_check.h"

#if !defined(ZELVODLL_API) || !defined(ZELVODLL_CALL) || !defined(ZELVODLL_NOEXCEPT)
#error "the header defines its export, calling convention and exception macros"
#endif

/* A C host's callbacks, as a host would write them. */
static int32_t ZELVODLL_CALL sendData(void* host_context, const uint8_t* data,
                                      int32_t length) ZELVODLL_NOEXCEPT {
    (void)host_context;
    (void)data;
    (void)length;
    return 0;
}

static int32_t ZELVODLL_CALL parameterChanged(void* host_context, const char* name,
                                              const char* value) ZELVODLL_NOEXCEPT {
    (void)host_context;
    (void)name;
    (void)value;
    return 0;
}

/* What a host that loads the library at run time resolves, one pointer of
 * each export's type. */
struct ResolvedExports {
    zelvodll_getModelList_fn getModelList;
    zelvodll_getCapabilities_fn getCapabilities;
    zelvodll_getIcon_fn getIcon;
    zelvodll_init_fn init;
    zelvodll_release_fn release;
    zelvodll_movePtz_fn movePtz;
    zelvodll_execute_fn execute;
    zelvodll_handleEvent_fn handleEvent;
};

int zelvo_c_header_check(void) {
    SendDataFn send = sendData;
    ParameterChangedFn changed = parameterChanged;
    DriverInstance* record = NULL;
    ZelvoHandle handle = record;
    struct ResolvedExports exports;
    size_t sizes = 0;
    int versionOk = ZELVODLL_VERSION ==
                    ZELVODLL_VERSION_MAJOR * 10000 + ZELVODLL_VERSION_MINOR * 100 + ZELVODLL_VERSION_PATCH;
    /* Each pointer type is the type of the export it is named after (a
     * mismatch in the conditional is an error). Inside sizeof nothing is
     * evaluated, so nothing here needs the library at link time. */
    sizes += sizeof(0 ? exports.getModelList : &zelvodll_getModelList);
    sizes += sizeof(0 ? exports.getCapabilities : &zelvodll_getCapabilities);
    sizes += sizeof(0 ? exports.getIcon : &zelvodll_getIcon);
    sizes += sizeof(0 ? exports.init : &zelvodll_init);
    sizes += sizeof(0 ? exports.release : &zelvodll_release);
    sizes += sizeof(0 ? exports.movePtz : &zelvodll_movePtz);
    sizes += sizeof(0 ? exports.execute : &zelvodll_execute);
    sizes += sizeof(0 ? exports.handleEvent : &zelvodll_handleEvent);
    (void)handle;
    if (send == NULL || changed == NULL || sizes == 0 || !versionOk) {
        return 0;
    }
    return ZELVODLL_CMD_FOCUS == 19 && ZELVODLL_CMD_IRIS == 20 && ZELVODLL_CMD_ACCEPTED_32 == 32 &&
           ZELVODLL_CMD_ACCEPTED_33 == 33 && ZELVODLL_CMD_GOTO_PRESET == 102 &&
           ZELVODLL_CMD_SET_PRESET == 103 && ZELVODLL_OK == 0 && ZELVODLL_ERR_UNKNOWN_COMMAND == -1 &&
           ZELVODLL_ERR_OUT_OF_RANGE == -2 && ZELVODLL_FRAME_LENGTH == 7 &&
           sizeof(ZelvoHandle) == sizeof(void*);
}
