/* A library that imports one from zelvo_needed_helper: loaded without it,
 * the load fails for a missing library, not for this one. */
#if defined(_WIN32)
#define NEEDS_API __declspec(dllexport)
#define HELPER_IMPORT __declspec(dllimport)
#else
#define NEEDS_API __attribute__((visibility("default")))
#define HELPER_IMPORT
#endif

HELPER_IMPORT int zelvo_helper_value(void);

NEEDS_API int zelvo_needs_helper(void) { return zelvo_helper_value() + 1; }
