/* A host that loads the driver at run time, as a Zelvo driver kit host
 * does: by path, each export resolved by name into the header's function
 * pointer types (LoadLibraryW and GetProcAddress on Windows, dlopen and
 * dlsym elsewhere). It drives one camera at address 1 and prints every
 * frame the driver hands back. First it reads the loaded library's own
 * version (the DLL's version resource; on Linux the library's "zelvodll"
 * ELF note) and refuses a library whose major version is not the header's,
 * or whose version it cannot read, unless given --any-version.
 *
 *   zelvodll_loader [--any-version] PATH    e.g. zelvodll_loader C:\sdk\zelvodll.dll
 *
 * Exit status 0 when every request went through, 1 otherwise, 2 when the
 * library cannot be loaded, lacks an export or is refused for its version,
 * or on a usage error. */
#ifndef _WIN32
#define _GNU_SOURCE /* dladdr, dl_iterate_phdr */
#endif
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zelvodll.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <link.h>
#include <stdint.h>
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
#define VERSION_SOURCE "no version resource"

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
#define VERSION_SOURCE "no \"zelvodll\" version note"

static int openLibrary(const char* path) {
    library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    return library != NULL;
}

static Address lookUp(const char* name) { return dlsym(library, name); }

static void closeLibrary(void) { dlclose(library); }

/* The version in the library's ELF note: owner "zelvodll", type 1, the
 * version as text ("1.3.0") with its NUL. The notes are read from the
 * note segments of the loaded object that holds an export, so they are
 * those of the very file the library was loaded from. */
struct NoteSearch {
    uintptr_t exportAddress;
    unsigned* version;
    int found;
};

static size_t padded(size_t size, size_t alignment) { return (size + alignment - 1) / alignment * alignment; }

static int versionFromNotes(const unsigned char* notes, size_t length, size_t alignment,
                            unsigned version[3]) {
    size_t at = 0;
    while (length - at >= 12) {
        uint32_t nameSize, textSize, type;
        size_t name, text, end;
        memcpy(&nameSize, notes + at, 4);
        memcpy(&textSize, notes + at + 4, 4);
        memcpy(&type, notes + at + 8, 4);
        name = at + 12;
        if (padded(nameSize, alignment) > length - name) {
            return 0;
        }
        text = name + padded(nameSize, alignment);
        if (padded(textSize, alignment) > length - text) {
            return 0;
        }
        end = text + padded(textSize, alignment);
        if (type == 1 && nameSize == sizeof "zelvodll" && memcmp(notes + name, "zelvodll", nameSize) == 0 &&
            textSize > 0 && notes[text + textSize - 1] == '\0') {
            int used = -1;
            const char* versionText = (const char*)(notes + text);
            return sscanf(versionText, "%u.%u.%u%n", &version[0], &version[1], &version[2], &used) == 3 &&
                   (size_t)used == textSize - 1;
        }
        at = end;
    }
    return 0;
}

static int searchObject(struct dl_phdr_info* object, size_t size, void* data) {
    struct NoteSearch* search = (struct NoteSearch*)data;
    int holdsExport = 0;
    ElfW(Half) i;
    (void)size;
    for (i = 0; i < object->dlpi_phnum; ++i) {
        const ElfW(Phdr)* segment = &object->dlpi_phdr[i];
        uintptr_t start = (uintptr_t)object->dlpi_addr + (uintptr_t)segment->p_vaddr;
        if (segment->p_type == PT_LOAD && search->exportAddress - start < (uintptr_t)segment->p_memsz) {
            holdsExport = 1;
        }
    }
    if (!holdsExport) {
        return 0;
    }
    for (i = 0; i < object->dlpi_phnum && !search->found; ++i) {
        const ElfW(Phdr)* segment = &object->dlpi_phdr[i];
        if (segment->p_type == PT_NOTE) {
            const unsigned char* notes =
                (const unsigned char*)((uintptr_t)object->dlpi_addr + (uintptr_t)segment->p_vaddr);
            search->found = versionFromNotes(notes, (size_t)segment->p_memsz, segment->p_align == 8 ? 8 : 4,
                                             search->version);
        }
    }
    return 1;
}

static int loadedVersion(unsigned version[3]) {
    struct NoteSearch search;
    void* address = dlsym(library, "zelvodll_init");
    if (address == NULL) {
        return 0;
    }
    search.exportAddress = (uintptr_t)address;
    search.version = version;
    search.found = 0;
    dl_iterate_phdr(searchObject, &search);
    return search.found;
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
    int anyVersion = 0;
    const char* path;

    if (argc == 3 && strcmp(argv[1], "--any-version") == 0) {
        anyVersion = 1;
    } else if (argc != 2 || argv[1][0] == '-') {
        fprintf(stderr, "usage: %s [--any-version] PATH-OF-DRIVER-LIBRARY\n", argv[0]);
        return 2;
    }
    path = argv[argc - 1];
    if (!openLibrary(path)) {
        fprintf(stderr, "cannot load %s\n", path);
        return 2;
    }
    if (!RESOLVE(driver, getModelList) || !RESOLVE(driver, getCapabilities) || !RESOLVE(driver, getIcon) ||
        !RESOLVE(driver, init) || !RESOLVE(driver, release) || !RESOLVE(driver, movePtz) ||
        !RESOLVE(driver, execute) || !RESOLVE(driver, handleEvent)) {
        fprintf(stderr, "%s lacks one of the eight exports\n", path);
        closeLibrary();
        return 2;
    }

    /* A host built for one major version does not drive another, nor a
     * library whose version it cannot read, unless told to. */
    if (!loadedVersion(version)) {
        if (!anyVersion) {
            fprintf(stderr,
                    "%s: its version cannot be read (%s), so its major version cannot be confirmed "
                    "(--any-version loads it anyway)\n",
                    path, VERSION_SOURCE);
            closeLibrary();
            return 2;
        }
        printf("driver version unknown (%s), header %d.%d.%d, loaded as --any-version asks\n", VERSION_SOURCE,
               ZELVODLL_VERSION_MAJOR, ZELVODLL_VERSION_MINOR, ZELVODLL_VERSION_PATCH);
    } else if (version[0] != ZELVODLL_VERSION_MAJOR) {
        if (!anyVersion) {
            fprintf(stderr,
                    "%s is version %u.%u.%u, not %d: another interface (--any-version loads it anyway)\n",
                    path, version[0], version[1], version[2], ZELVODLL_VERSION_MAJOR);
            closeLibrary();
            return 2;
        }
        printf("driver %u.%u.%u, header %d.%d.%d: another major version, loaded as --any-version asks\n",
               version[0], version[1], version[2], ZELVODLL_VERSION_MAJOR, ZELVODLL_VERSION_MINOR,
               ZELVODLL_VERSION_PATCH);
    } else {
        printf("driver %u.%u.%u, header %d.%d.%d\n", version[0], version[1], version[2],
               ZELVODLL_VERSION_MAJOR, ZELVODLL_VERSION_MINOR, ZELVODLL_VERSION_PATCH);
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
