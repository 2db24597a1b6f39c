/* SPDX-License-Identifier: MIT */
/*
 * zelvodll.h - host interface of the Zelvo camera driver library.
 * Copyright (c) 2026 the zelvodll authors; under the MIT licence (LICENSE).
 *
 * The driver controls pan/tilt/zoom cameras that speak Pelco D on an RS-485
 * line. It never opens the line itself: each request becomes one command
 * frame of ZELVODLL_FRAME_LENGTH bytes, handed to the host's SendDataFn,
 * and the host writes it to the camera's line unchanged.
 *
 * Loading. The host loads the library by name (zelvodll.dll on Windows,
 * libzelvodll.so.1 on Linux) and resolves the eight zelvodll_* functions
 * below by their plain, undecorated names (the *_fn types at the end are
 * their pointer types); nothing else is exported. The library is 64-bit
 * only. Unload it (FreeLibrary, dlclose) only after every instance has been
 * released, and never from inside a callback.
 *
 * Versions. ZELVODLL_VERSION_* below give the version of the header a host
 * was compiled with; no export tells the version. The file the host loaded
 * tells its own, whatever it is named:
 *  - Windows: its version resource. FILEVERSION is major,minor,patch,0
 *    (GetModuleFileNameW on the module handle, then GetFileVersionInfoW and
 *    VerQueryValueW of "\\" for the VS_FIXEDFILEINFO); ProductVersion adds
 *    the commit it was built from, "1.3.0+g<commit>", marked ".dirty" for
 *    sources with local changes, which PrivateBuild then names.
 *  - Linux: an ELF note of owner "zelvodll" and type 1 whose description is
 *    the version as text with its NUL ("1.3.0"), in a note segment
 *    (dl_iterate_phdr on the object holding an export, then its PT_NOTE
 *    segments; readelf -n shows it). The SONAME, libzelvodll.so.1, carries
 *    the major version only.
 * examples/loader reads both ways. The major version changes only when
 * something in this header changes in a way a host can notice; a host
 * refuses a library whose major version is not its header's, and one whose
 * version it cannot read. A minor version adds, a patch version mends.
 *
 * Calling order for one camera: zelvodll_getModelList and
 * zelvodll_getCapabilities at any time (they need no instance); then
 * zelvodll_init; then any number of zelvodll_movePtz, zelvodll_execute and
 * zelvodll_handleEvent calls on the handle; finally zelvodll_release.
 *
 * Ownership and lifetime.
 *  - The host holds each handle from zelvodll_init until it passes it to
 *    zelvodll_release; the driver owns the memory behind it (one allocation
 *    per instance, nothing allocated per request). A released handle must
 *    not be used again.
 *  - Every string the host passes in stays the host's. The driver reads it
 *    during the call and keeps no pointer to it afterwards, with one
 *    exception: the event name given to zelvodll_handleEvent is passed back,
 *    as the very same pointer, to ParameterChangedFn during that call.
 *  - The model list and the capability document are constant and stay
 *    valid, at the same addresses, for as long as the library is loaded.
 *    The host must not free or change them.
 *  - The frame bytes given to SendDataFn and the value text given to
 *    ParameterChangedFn live in the driver's local storage and are valid
 *    only until the callback returns; a host that needs them later copies
 *    them.
 *
 * Threading. The driver starts no threads, takes no locks and has no
 * mutable global state. Every call, its callbacks included, runs completely
 * on the calling thread before it returns. Calls on different instances are
 * independent and may run on different threads at the same time; calls on
 * one instance must be made one at a time. An instance may pass from one
 * thread to another between calls.
 *
 * Callbacks and threads. A callback runs on the thread of the call that
 * made it, with the host_context of that call's instance, and never after
 * the call has returned. The callbacks of one instance never overlap (its
 * calls are one at a time; a call made from inside a callback runs nested,
 * on the same thread). Instances driven from several threads call their
 * callbacks on those threads, at the same time: a callback function shared
 * by such instances, and whatever their contexts share (one line, one log),
 * must be safe to enter from several threads at once, for example with a
 * lock around the shared line's write. Instances driven from one thread
 * need no such care.
 *
 * The line is the host's. The driver hands each frame over once, inside
 * the request, and does not pace, queue, retry or read replies; the
 * SendDataFn result is ignored and no driver state depends on a frame
 * arriving: each frame stands alone. So the host:
 *  - writes each frame whole, in the order given, and never faster than the
 *    line carries them: a frame is 7 bytes of 10 bits, 14.6 ms at the
 *    capability document's 4800 baud. A host whose requests come faster
 *    queues the frames; it may replace a queued motion frame
 *    (zelvodll_movePtz, the stop included) by a newer one, as each
 *    supersedes the one before, but drops no other frame (lens, preset,
 *    auxiliary);
 *  - when a write fails or cannot finish, does not send the rest of the
 *    frame later; it may send the whole frame again. The camera's state is
 *    then unknown: after a lost motion frame the camera may be moving, and
 *    the host says so and sends a stop as soon as the line works again.
 *
 * Calling back in. A callback may make any driver call, on the same
 * instance too, zelvodll_release included: the nested call completes first,
 * then the request that made the callback finishes as described. A release
 * made while a call on the instance is running takes effect when the
 * outermost call on it returns; from the release on, the rest of that call
 * touches nothing of the instance, and a request on the handle made before
 * the outermost call returns acts as for a null handle (nothing is sent).
 *
 * Callbacks return 0 (the driver ignores the result). They must not throw
 * and must not longjmp out of the driver: a C++ exception leaving a
 * callback ends the host process, and a jump past the driver leaves the
 * instance marked as in a call, so that a later release never frees it.
 *
 * Texts are NUL-terminated 8-bit strings. The driver compares them byte for
 * byte with its own names and values, which are ASCII: no case folding, no
 * trimming, no other encoding. Its own texts are ASCII too.
 *
 * Limits. The initialisation text may be of any length (it is read once,
 * front to back); a parameter's name and value are 1 to 64 characters. The
 * number of instances is bounded only by memory, one small allocation each.
 * A call, its callbacks aside, uses at most 16 KiB of the caller's stack
 * and at most 100 microseconds of the thread's CPU time, and never sleeps or
 * waits: a host may call it from a thread with a small stack and from a
 * timer. The driver writes nothing to standard output or standard error.
 * zelvodll-check measures each of these.
 *
 * Addresses. Frames carry the low 8 bits of the instance's address. The
 * address given at creation is taken unchecked: 300 goes out as 0x2C, -3 as
 * 0xFD, so any of the 256 values of a frame's address byte can be reached.
 * An "address" event is corrected into 1..127 (and the correction
 * reported) before it is stored. The two differ on purpose, and stay so:
 * creation applies the camera's configuration as the host stored it, and
 * a camera set to an address outside 1..127 stays reachable through
 * it; an event is a change made while running, from the host's controls,
 * held to the range this driver offers for editing, and the host learns the
 * value in force from the report.
 *
 * Null pointers are accepted for every handle, text and callback argument:
 *  - a null handle: zelvodll_movePtz returns 0, zelvodll_execute returns
 *    ZELVODLL_ERR_UNKNOWN_COMMAND, zelvodll_handleEvent and zelvodll_release
 *    do nothing; nothing is sent and no callback is called;
 *  - a null initialisation text applies no parameters; a null event name or
 *    value makes the event be ignored;
 *  - a null SendDataFn: requests are carried out and return their usual
 *    results, but their frames go nowhere;
 *  - a null ParameterChangedFn: a corrected address is still applied, just
 *    not reported.
 * A handle released inside a callback counts as null until the outermost
 * call on it returns. A handle that zelvodll_init did not return, or one
 * released earlier, is not detected.
 *
 * Nothing is thrown across this interface. The header compiles as C (C89
 * where <stdint.h> exists, C99 or later) and as C++ (C++11 or later).
 */
#ifndef ZELVODLL_H
#define ZELVODLL_H

#include <stdint.h>

/*
 * The library's version. These three lines are the one place it is set:
 * the build reads them for the project version, the DLL's version resource
 * and the installed package files.
 */
#define ZELVODLL_VERSION_MAJOR 1
#define ZELVODLL_VERSION_MINOR 3
#define ZELVODLL_VERSION_PATCH 0

/* The version as one number for comparisons: 10203 for 1.2.3. */
#define ZELVODLL_VERSION \
    (ZELVODLL_VERSION_MAJOR * 10000 + ZELVODLL_VERSION_MINOR * 100 + ZELVODLL_VERSION_PATCH)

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

/*
 * The calling convention of every export and of both callback types. The
 * library is built for 64-bit Windows, where __cdecl is the one convention
 * there is; a 32-bit build would need it spelled out.
 */
#if defined(_WIN32) && !defined(_WIN64)
#error "zelvodll is a 64-bit library: there is no 32-bit Windows build"
#endif
#if defined(_WIN32)
#define ZELVODLL_CALL __cdecl
#else
#define ZELVODLL_CALL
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

/*
 * One driver instance per camera. The record is the driver's own; the host
 * sees only the pointer, which is pointer-sized and opaque.
 */
typedef struct DriverInstance DriverInstance;
typedef DriverInstance* ZelvoHandle;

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

/*
 * Every command frame is this many bytes long: 0xFF, the low 8 bits of the
 * camera address, command 1, command 2, data 1, data 2, and the sum of the
 * five bytes after 0xFF modulo 256.
 */
#define ZELVODLL_FRAME_LENGTH 7

/*
 * Carries one command frame to the camera's line. Called once per frame,
 * from inside the request that made it, with the host context given to
 * zelvodll_init, the frame bytes (valid only during the call) and their
 * count (always ZELVODLL_FRAME_LENGTH). The result is ignored; the driver
 * never learns whether the camera received the frame.
 */
typedef int32_t(ZELVODLL_CALL* SendDataFn)(void* host_context, const uint8_t* data, int32_t length);

/*
 * Tells the host that the driver corrected a parameter value: called only
 * from zelvodll_handleEvent for an "address" event whose value lay outside
 * 1..127. Receives the host context, the event name exactly as the host
 * passed it (the same pointer), and the corrected value as decimal text
 * (valid only during the call). It runs before the instance takes the
 * corrected address, so requests made from inside it still use the old one;
 * when it returns the corrected address is stored whatever the callback
 * did. The result is ignored.
 */
typedef int32_t(ZELVODLL_CALL* ParameterChangedFn)(void* host_context, const char* name, const char* value);

/*
 * The camera models served: a constant array of constant strings ending
 * with a null pointer, here one model, "Pelco Spectra D-Protocol". The
 * argument is ignored. Every call returns the same pointer.
 */
ZELVODLL_API const char* const* ZELVODLL_CALL zelvodll_getModelList(void* reserved) ZELVODLL_NOEXCEPT;

/*
 * The capability document: one constant XML fragment (no declaration,
 * attributes in single quotes, nothing between elements). The argument is
 * ignored. Every call returns the same pointer. It is the same, byte for
 * byte, in every patch version of a minor version; a minor version may add
 * elements and attributes but keeps every existing one with its value; only
 * a major version may change or remove one. A host reads it as XML, not by
 * comparing bytes, and passes over what it does not know. Its vocabulary:
 *  - <caps>: the root;
 *  - <presetRange>1-255</presetRange>: the preset numbers of
 *    ZELVODLL_CMD_GOTO_PRESET and ZELVODLL_CMD_SET_PRESET;
 *  - <supports ptz='1' focus='auto' iris='manual'/>: pan, tilt and zoom
 *    are driven (zelvodll_movePtz); the camera focuses by itself, and
 *    ZELVODLL_CMD_FOCUS drives the focus by hand; the iris is driven by
 *    hand (ZELVODLL_CMD_IRIS);
 *  - <parameter name='address'>1</parameter>: the one configurable
 *    parameter and its default, given back in the initialisation text and
 *    as an "address" event;
 *  - <element type='button' id='AUX1' icon='1' pos='0,0' label='AUX 1'
 *    checked='0'></element>, four of them (AUX1..AUX4): a push button to
 *    offer the user; id is the event name the button sends ("press" and
 *    "release" values), icon the number to ask zelvodll_getIcon for, pos
 *    its place in the host's panel as x,y, label its caption, checked='0'
 *    that it starts up, not held;
 *  - <interface><type>RS485</type><settings>4800,8N1</settings></interface>:
 *    how the host sets up the camera's line: RS-485, 4800 baud, 8 data
 *    bits, no parity, 1 stop bit.
 */
ZELVODLL_API const char* ZELVODLL_CALL zelvodll_getCapabilities(void* reserved) ZELVODLL_NOEXCEPT;

/*
 * A button's picture: reserved and reserved2 are ignored (pass NULL), icon
 * is the number from an element's icon attribute (icon='1' is the AUX1
 * button's). This driver supplies no pictures: always 0, whatever the
 * arguments (null included); the host draws the button itself, with its
 * label.
 */
ZELVODLL_API intptr_t ZELVODLL_CALL zelvodll_getIcon(void* reserved, int32_t icon,
                                                     void* reserved2) ZELVODLL_NOEXCEPT;

/*
 * Creates an instance for one camera and returns its handle, or NULL when
 * memory for it cannot be had. Sends nothing and calls neither callback.
 *
 * host_context is passed back as the first argument of both callbacks;
 * host_value is recorded and never read. Neither is dereferenced.
 *
 * params is the camera's configured parameters as text (NULL or empty for
 * none), read during the call only. Each parameter is an element
 *     <parameter name='NAME'>VALUE</parameter>
 * read step by step as:
 *     "<parameter", white space, "name", white space, "=", white space,
 *     any one character (taken as the opening quote, whatever it is),
 *     NAME: 1 to 64 characters, none of them ' or ",
 *     the closing quote: the ' or " that ends NAME (either one, whichever
 *     opened it) or, when NAME has run to 64 characters, the character
 *     after them, whatever it is,
 *     white space, ">",
 *     VALUE: 1 to 64 characters, none of them '<',
 *     "</parameter>".
 * "White space" is any run, possibly empty, of space, \t, \n, \v, \f and \r;
 * everything else matches exactly, letter case included. So only ', " or a
 * name's 65th character can close a name: name='address" counts, and so
 * does a name of 64 characters followed by any one character and ">"
 * (the name is the 64); a name of 65 characters followed by a quote does
 * not count, nor does a longer value or an empty name or value.
 * Elements are found at the start of the text, directly after the closing
 * tag of the element before, and at any later '<'; everything that is not an
 * element is skipped silently.
 *
 * The one parameter used is "address" (compared exactly): the camera's bus
 * address, 1 when none is given. Its value is read as decimal text (leading
 * white space skipped, an optional sign, digits up to the first other
 * character; no digits give 0; values beyond the 32-bit range saturate)
 * and taken without range correction; frames carry its low 8 bits. When
 * several address elements are given, the last one counts.
 *
 * send_data and parameter_changed are the host's callbacks (either may be
 * NULL; see "Null pointers" above).
 */
ZELVODLL_API ZelvoHandle ZELVODLL_CALL zelvodll_init(void* host_context, intptr_t host_value,
                                                     const char* params, SendDataFn send_data,
                                                     ParameterChangedFn parameter_changed) ZELVODLL_NOEXCEPT;

/*
 * Destroys an instance and frees its memory. Sends nothing and calls no
 * callback. NULL is accepted and does nothing. The driver keeps no motion
 * state, so it does not stop a moving camera: the host sends the stop
 * itself first (zelvodll_movePtz with all three 0, and 0 to ZELVODLL_CMD_FOCUS
 * and ZELVODLL_CMD_IRIS for a lens drive). From inside a callback of the
 * instance it takes effect when the outermost call on it returns (see
 * "Calling back in"); releasing it again meanwhile does nothing.
 */
ZELVODLL_API void ZELVODLL_CALL zelvodll_release(ZelvoHandle instance) ZELVODLL_NOEXCEPT;

/*
 * Continuous motion. The signs give the directions (pan <0 left, >0 right;
 * tilt <0 down, >0 up; zoom <0 wide, >0 tele; 0 none), the magnitudes of
 * pan and tilt the speeds, each mapped onto the camera's nearest speed step
 * 0..63 (exactly halfway between two steps, the faster one); the magnitude
 * of zoom is not used. All three 0 is the stop frame. Sends exactly one
 * frame per call and keeps no motion state. Always returns 0.
 *
 * The speed scales, in the same units on both axes: the magnitudes that
 * give each step (a negative value as its magnitude; 1 to 12 give step 0
 * with the direction bit set).
 *   pan   step 0: 0..12        steps 1..15: 5n+8 .. 5n+12
 *         step 16: 88..94      step 17: 95..149
 *         steps 18..40: 100n-1650 .. 100n-1551 (step 18: 150..249)
 *         step 41: 2450..2599
 *         steps 42..62: 250n-7900 .. 250n-7651 (step 42: 2600..2849)
 *         step 63: 7850 and above
 *   tilt  step 0: 0..12        steps 1..17: 5n+8 .. 5n+12
 *         step 18: 98..124
 *         steps 19..29: 50n-825 .. 50n-776 (step 19: 125..174)
 *         step 30: 675..749
 *         steps 31..62: 100n-2350 .. 100n-2251 (step 31: 750..849)
 *         step 63: 3950 and above
 */
ZELVODLL_API int32_t ZELVODLL_CALL zelvodll_movePtz(ZelvoHandle instance, int32_t pan, int32_t tilt,
                                                    int32_t zoom) ZELVODLL_NOEXCEPT;

/*
 * Numbered commands (ZELVODLL_CMD_*). Focus and iris drive use only the
 * sign of value and send one frame each; presets take value 1..255 and send
 * one frame; commands 32 and 33 send nothing. Returns ZELVODLL_OK,
 * ZELVODLL_ERR_UNKNOWN_COMMAND for any other command code, or
 * ZELVODLL_ERR_OUT_OF_RANGE for a preset number outside 1..255. A refused
 * command sends nothing and changes nothing.
 */
ZELVODLL_API int32_t ZELVODLL_CALL zelvodll_execute(ZelvoHandle instance, int32_t command,
                                                    int32_t value) ZELVODLL_NOEXCEPT;

/*
 * Control events, names and values compared exactly, letter case included:
 *  - "AUX1".."AUX4" with "press" (set auxiliary) or "release" (clear
 *    auxiliary): one frame per event, repeated events repeat it; any other
 *    value sends nothing;
 *  - "address" with a decimal text value (read as for zelvodll_init): the
 *    new address, corrected into 1..127. A value that had to be corrected
 *    is reported to ParameterChangedFn first, with the corrected text.
 *    Nothing is sent; later frames carry the new address.
 * Any other name is ignored. Both texts are read during the call only.
 */
ZELVODLL_API void ZELVODLL_CALL zelvodll_handleEvent(ZelvoHandle instance, const char* name,
                                                     const char* value) ZELVODLL_NOEXCEPT;

/*
 * The exports' types, for a host that loads the library at run time and
 * resolves each export by name: one pointer type per export, named after it.
 */
typedef const char* const*(ZELVODLL_CALL* zelvodll_getModelList_fn)(void* reserved);
typedef const char*(ZELVODLL_CALL* zelvodll_getCapabilities_fn)(void* reserved);
typedef intptr_t(ZELVODLL_CALL* zelvodll_getIcon_fn)(void* reserved, int32_t icon, void* reserved2);
typedef ZelvoHandle(ZELVODLL_CALL* zelvodll_init_fn)(void* host_context, intptr_t host_value,
                                                     const char* params, SendDataFn send_data,
                                                     ParameterChangedFn parameter_changed);
typedef void(ZELVODLL_CALL* zelvodll_release_fn)(ZelvoHandle instance);
typedef int32_t(ZELVODLL_CALL* zelvodll_movePtz_fn)(ZelvoHandle instance, int32_t pan, int32_t tilt,
                                                    int32_t zoom);
typedef int32_t(ZELVODLL_CALL* zelvodll_execute_fn)(ZelvoHandle instance, int32_t command, int32_t value);
typedef void(ZELVODLL_CALL* zelvodll_handleEvent_fn)(ZelvoHandle instance, const char* name,
                                                     const char* value);

#ifdef __cplusplus
}
#endif

#endif /* ZELVODLL_H */
