/* A host that loads the driver at run time, as a Zelvo driver kit host
 * does: by path, each export resolved by name into the header's function
 * pointer types (LoadLibraryW and GetProcAddress on Windows, dlopen and
 * dlsym elsewhere). It drives one camera at address 1 and prints every
 * frame the driver hands back. First it reads the loaded library's own
 * version (the DLL's version resource; on Linux the version in the real
 * file's name, libzelvodll.so.1.MINOR.PATCH) and refuses a library whose major
 * version is not the header's.
 *
 *   zelvodll_loader PATH      e.g. zelvodll_loader C:\sdk\zelvodll.dll
 *
 * Exit status 0 when every request went through, 1 otherwise, 2 when the
 * library cannot be loaded or lacks an export. */
#ifndef _WIN32
#define _GNU_SOURCE /* dladdr, realpath */
#endif
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zelvodll.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

struct Driver {
    zelvodll_getModelList_fn getModelList;
    zelvodll_getCapabilities_fn getCapabilities;
    zelvodll_getIcon_fn getIcon;
    zelvodll_init_fn init;
    zelvodll_release_fn release;
    zelvodll_movePtz_fn movePtz;
    zelvodll_execute_fn execute;
    zelvodll_handleEvent_fn handleEvent;
};

/* The platform's part: open the library, look an export up by name, close. */
#ifdef _WIN32
typedef FARPROC Address;
static HMODULE library;

static int openLibrary(const char* path) {
    wchar_t wide[MAX_PATH];
    if (MultiByteToWideChar(CP_ACP, 0, path, -1, wide, MAX_PATH) == 0) {
        return 0;
    }
    library = LoadLibraryW(wide);
    return library != NULL;
}

static Address lookUp(const char* name) { return GetProcAddress(library, name); }

static void closeLibrary(void) { FreeLibrary(library); }

/* The version resource of the file the library was loaded from. */
static int loadedVersion(unsigned version[3]) {
    wchar_t path[32768];
    DWORD unused = 0;
    DWORD size;
    void* data;
    VS_FIXEDFILEINFO* fixed = NULL;
    UINT length = 0;
    int found = 0;
    DWORD written = GetModuleFileNameW(library, path, sizeof path / sizeof path[0]);
    if (written == 0 || written == sizeof path / sizeof path[0]) {
        return 0;
    }
    size = GetFileVersionInfoSizeW(path, &unused);
    data = size != 0 ? malloc(size) : NULL;
    if (data != NULL && GetFileVersionInfoW(path, 0, size, data) &&
        VerQueryValueW(data, L"\\", (void**)&fixed, &length) && length >= sizeof *fixed) {
        version[0] = HIWORD(fixed->dwFileVersionMS);
        version[1] = LOWORD(fixed->dwFileVersionMS);
        version[2] = HIWORD(fixed->dwFileVersionLS);
        found = 1;
    }
    free(data);
    return found;
}
#else
typedef void* Address;
static void* library;

static int openLibrary(const char* path) {
    library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    return library != NULL;
}

static Address lookUp(const char* name) { return dlsym(library, name); }

static void closeLibrary(void) { dlclose(library); }

/* The version in the name of the real file behind an export's address:
 * libzelvodll.so.1 links to libzelvodll.so.1.MINOR.PATCH. */
static int loadedVersion(unsigned version[3]) {
    Dl_info info;
    char* real;
    const char* suffix;
    int found = 0;
    if (dladdr(dlsym(library, "zelvodll_init"), &info) == 0 || info.dli_fname == NULL) {
        return 0;
    }
    real = realpath(info.dli_fname, NULL);
    suffix = real != NULL ? strstr(real, ".so.") : NULL;
    if (suffix != NULL) {
        found = sscanf(suffix, ".so.%u.%u.%u", &version[0], &version[1], &version[2]) == 3;
    }
    free(real);
    return found;
}
#endif

/* Copies the export's address into a function pointer of the header's type. */
static int resolve(const char* name, void* pointer, size_t size) {
    Address address = lookUp(name);
    if (address == NULL || size != sizeof address) {
        return 0;
    }
    memcpy(pointer, &address, size);
    return 1;
}

#define RESOLVE(driver, name) resolve("zelvodll_" #name, &(driver).name, sizeof(driver).name)

static const char* currentRequest = "";

/* SendDataFn: the host would write the frame to the camera's line. */
static int32_t ZELVODLL_CALL printFrame(void* context, const uint8_t* data, int32_t length) {
    int32_t i;
    int* frames = (int*)context;
    for (i = 0; i < length; ++i) {
        printf("%s%02X", i == 0 ? "" : " ", data[i]);
    }
    printf("  %s\n", currentRequest);
    ++*frames;
    return 0;
}

/* ParameterChangedFn: the driver corrected a value the host gave it. */
static int32_t ZELVODLL_CALL printChange(void* context, const char* name, const char* value) {
    (void)context;
    printf("driver reports %s = %s\n", name, value);
    return 0;
}

int main(int argc, char** argv) {
    struct Driver driver;
    ZelvoHandle camera;
    int frames = 0;
    int failed = 0;
    unsigned version[3];

    if (argc != 2) {
        fprintf(stderr, "usage: %s PATH-OF-DRIVER-LIBRARY\n", argv[0]);
        return 2;
    }
    if (!openLibrary(argv[1])) {
        fprintf(stderr, "cannot load %s\n", argv[1]);
        return 2;
    }
    if (!RESOLVE(driver, getModelList) || !RESOLVE(driver, getCapabilities) || !RESOLVE(driver, getIcon) ||
        !RESOLVE(driver, init) || !RESOLVE(driver, release) || !RESOLVE(driver, movePtz) ||
        !RESOLVE(driver, execute) || !RESOLVE(driver, handleEvent)) {
        fprintf(stderr, "%s lacks one of the eight exports\n", argv[1]);
        closeLibrary();
        return 2;
    }

    if (loadedVersion(version)) {
        printf("driver %u.%u.%u, header %d.%d.%d\n", version[0], version[1], version[2],
               ZELVODLL_VERSION_MAJOR, ZELVODLL_VERSION_MINOR, ZELVODLL_VERSION_PATCH);
        if (version[0] != ZELVODLL_VERSION_MAJOR) {
            fprintf(stderr, "%s is version %u, not %d: another interface\n", argv[1], version[0],
                    ZELVODLL_VERSION_MAJOR);
            closeLibrary();
            return 2;
        }
    } else {
        printf("driver version unknown, header %d.%d.%d\n", ZELVODLL_VERSION_MAJOR, ZELVODLL_VERSION_MINOR,
               ZELVODLL_VERSION_PATCH);
    }
    printf("model: %s\n", driver.getModelList(NULL)[0]);
    printf("capability document: %u bytes\n", (unsigned)strlen(driver.getCapabilities(NULL)));

    camera = driver.init(&frames, 0, "<parameter name='address'>1</parameter>", printFrame, printChange);
    if (camera == NULL) {
        fprintf(stderr, "no driver instance\n");
        closeLibrary();
        return 1;
    }

    currentRequest = "pan right, tilt up";
    failed |= driver.movePtz(camera, 5000, 2500, 0) != ZELVODLL_OK;
    currentRequest = "stop";
    failed |= driver.movePtz(camera, 0, 0, 0) != ZELVODLL_OK;
    currentRequest = "go to preset 5";
    failed |= driver.execute(camera, ZELVODLL_CMD_GOTO_PRESET, 5) != ZELVODLL_OK;
    currentRequest = "AUX1 press";
    driver.handleEvent(camera, "AUX1", "press");
    currentRequest = "";
    driver.handleEvent(camera, "address", "300");

    /* The driver keeps no motion state: a host stops a moving camera itself
     * before it releases the instance. */
    driver.release(camera);
    closeLibrary();

    printf("%d frames\n", frames);
    return failed || frames != 4 ? 1 : 0;
}
