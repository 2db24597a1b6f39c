/* The least a C DLL from this toolchain can be: one export and the loader's
 * entry callback. What it imports is what the C runtime's start-up code
 * needs, and so the most the driver's DLL may import. */
#include <windows.h>

__declspec(dllexport) int zelvo_minimal_export(int value) { return value + 1; }

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
    (void)module;
    (void)reason;
    (void)reserved;
    return TRUE;
}
