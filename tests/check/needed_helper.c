/* A library that only the next one needs: the checker's tests leave it out
 * to see the missing one named. */
#if defined(_WIN32)
#define HELPER_API __declspec(dllexport)
#else
#define HELPER_API __attribute__((visibility("default")))
#endif

HELPER_API int zelvo_helper_value(void) { return 7; }
