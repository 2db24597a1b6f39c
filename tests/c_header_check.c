/* Compiled as C: the public header must serve a C host as it stands. */
#include "zelvodll.h"

#include <stddef.h>

#include "c_header_check.h"

/* A C host's callbacks, as a host would write them. */
static int32_t sendData(void* host_context, const uint8_t* data, int32_t length) {
    (void)host_context;
    (void)data;
    return length;
}

static int32_t parameterChanged(void* host_context, const char* name, const char* value) {
    (void)host_context;
    (void)name;
    (void)value;
    return 0;
}

int zelvo_c_header_check(void) {
    SendDataFn send = sendData;
    ParameterChangedFn changed = parameterChanged;
    ZelvoHandle handle = NULL;
    /* A C host declares pointers of these types for what it resolves. */
    int32_t (*move)(ZelvoHandle, int32_t, int32_t, int32_t) = NULL;
    void (*event)(ZelvoHandle, const char*, const char*) = NULL;
    (void)move;
    (void)event;
    (void)handle;
    if (send == NULL || changed == NULL) {
        return 0;
    }
    return ZELVODLL_CMD_FOCUS == 19 && ZELVODLL_CMD_IRIS == 20 && ZELVODLL_CMD_ACCEPTED_32 == 32 &&
           ZELVODLL_CMD_ACCEPTED_33 == 33 && ZELVODLL_CMD_GOTO_PRESET == 102 &&
           ZELVODLL_CMD_SET_PRESET == 103 && ZELVODLL_OK == 0 && ZELVODLL_ERR_UNKNOWN_COMMAND == -1 &&
           ZELVODLL_ERR_OUT_OF_RANGE == -2 && ZELVODLL_FRAME_LENGTH == 7 &&
           sizeof(ZelvoHandle) == sizeof(void*);
}
