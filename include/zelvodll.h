/*
 * zelvodll.h - host interface of the Zelvo camera driver library.
 *
 * The host loads the library by name and resolves the eight functions
 * below by their plain names. All strings are NUL-terminated 8-bit text.
 * Strings passed in stay the host's and are not kept beyond the call;
 * strings returned are constant while the library is loaded and must not
 * be freed or changed. Every call, callbacks included, completes on the
 * calling thread before it returns. Calls on one instance must be made one
 * at a time; different instances are independent.
 *
 * This header compiles as C (C99 or later) and as C++.
 */
#ifndef ZELVODLL_H
#define ZELVODLL_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(ZELVODLL_BUILDING)
#define ZELVODLL_API __declspec(dllexport)
#else
#define ZELVODLL_API __declspec(dllimport)
#endif
#elif defined(ZELVODLL_BUILDING)
#define ZELVODLL_API __attribute__((visibility("default")))
#else
#define ZELVODLL_API
#endif

/* The functions never throw; C++ callers see that in their type. */
#ifdef __cplusplus
#define ZELVODLL_NOEXCEPT noexcept
#else
#define ZELVODLL_NOEXCEPT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One driver instance per camera; opaque to the host, pointer-sized. */
typedef struct ZelvoDriverInstance ZelvoDriverInstance;
typedef ZelvoDriverInstance* ZelvoHandle;

/* Command codes of zelvodll_execute. */
enum {
    ZELVODLL_CMD_FOCUS = 19,        /* focus drive: <0 far, >0 near, 0 stop */
    ZELVODLL_CMD_IRIS = 20,         /* iris drive: <0 open, >0 close, 0 stop */
    ZELVODLL_CMD_ACCEPTED_32 = 32,  /* accepted and ignored: sends nothing */
    ZELVODLL_CMD_ACCEPTED_33 = 33,  /* accepted and ignored: sends nothing */
    ZELVODLL_CMD_GOTO_PRESET = 102, /* recall preset 1..255 */
    ZELVODLL_CMD_SET_PRESET = 103   /* store preset 1..255 */
};

/* Results of zelvodll_execute. */
enum {
    ZELVODLL_OK = 0,                   /* carried out */
    ZELVODLL_ERR_UNKNOWN_COMMAND = -1, /* command code not recognised (or no instance) */
    ZELVODLL_ERR_OUT_OF_RANGE = -2     /* preset number outside 1..255 */
};

/* Every command frame is this many bytes long. */
#define ZELVODLL_FRAME_LENGTH 7

/*
 * Carries one command frame to the camera's line. Receives the host context
 * given to zelvodll_init, the frame bytes (valid only during the call) and
 * their count (always ZELVODLL_FRAME_LENGTH). The result is ignored.
 */
typedef int32_t (*SendDataFn)(void* host_context, const uint8_t* data, int32_t length);

/*
 * Tells the host that the driver corrected a parameter value. Receives the
 * host context, the parameter name exactly as the host passed it to
 * zelvodll_handleEvent, and the corrected value as decimal text (valid only
 * during the call). It runs before the instance takes the corrected value.
 * The result is ignored.
 */
typedef int32_t (*ParameterChangedFn)(void* host_context, const char* name, const char* value);

/* NULL-terminated list of the camera models served. Argument ignored. */
ZELVODLL_API const char* const* zelvodll_getModelList(void* reserved) ZELVODLL_NOEXCEPT;

/* The capability document (XML text). Argument ignored. */
ZELVODLL_API const char* zelvodll_getCapabilities(void* reserved) ZELVODLL_NOEXCEPT;

/* No icon data is supplied: always 0. Arguments ignored. */
ZELVODLL_API intptr_t zelvodll_getIcon(void* reserved, int32_t icon, void* reserved2) ZELVODLL_NOEXCEPT;

/*
 * Creates an instance for one camera. host_context is passed back to both
 * callbacks; host_value is recorded and never read. params holds
 * <parameter name='...'>...</parameter> elements (NULL for none); the
 * address parameter sets the camera address (default 1). Sends nothing.
 * Returns NULL only when memory cannot be had.
 */
ZELVODLL_API ZelvoHandle zelvodll_init(void* host_context, intptr_t host_value, const char* params,
                                       SendDataFn send_data,
                                       ParameterChangedFn parameter_changed) ZELVODLL_NOEXCEPT;

/* Destroys an instance. NULL is accepted and does nothing. */
ZELVODLL_API void zelvodll_release(ZelvoHandle instance) ZELVODLL_NOEXCEPT;

/*
 * Continuous motion: the signs give the directions (pan <0 left, >0 right;
 * tilt <0 down, >0 up; zoom <0 wide, >0 tele), the magnitudes of pan and
 * tilt the speeds. All zero stops. Sends one frame; always returns 0.
 */
ZELVODLL_API int32_t zelvodll_movePtz(ZelvoHandle instance, int32_t pan, int32_t tilt,
                                      int32_t zoom) ZELVODLL_NOEXCEPT;

/* Numbered commands (ZELVODLL_CMD_*); returns a ZELVODLL_OK/ZELVODLL_ERR_* result. */
ZELVODLL_API int32_t zelvodll_execute(ZelvoHandle instance, int32_t command, int32_t value) ZELVODLL_NOEXCEPT;

/*
 * Control events: "AUX1".."AUX4" with "press" or "release", and "address"
 * with a decimal value (corrected into 1..127, a correction is reported).
 * Anything else is ignored.
 */
ZELVODLL_API void zelvodll_handleEvent(ZelvoHandle instance, const char* name,
                                       const char* value) ZELVODLL_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* ZELVODLL_H */
