/*
 * Loads a shared library and holds its handle and export addresses for the object's lifetime. Both
 * constructors load the module and then run resolveAll(); the first failure's text stays in
 * error_, which loaded() tests. A failed load leaves every export null, while a missing export
 * leaves the module loaded and the other exports resolved. The destructor gives up the handle, so
 * no export may be called after it.
 */
#include "driver_library.hpp"

#include <cstdint>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace zelvo::loader {

namespace {

void* openModule(const std::string& path, std::string& error, [[maybe_unused]] unsigned long& code) {
#if defined(_WIN32)
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) {
        // Read at once, before the string work below can make system calls that overwrite it.
        code = GetLastError();
        error = "cannot load " + path + " (Windows error " + std::to_string(code) + ")";
    }
    return reinterpret_cast<void*>(module);
#else
    // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_LOCAL
    // keeps the library's symbols from serving libraries loaded later.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* why = dlerror();
        error = "cannot load " + path + (why != nullptr ? std::string(": ") + why : std::string());
    }
    return module;
#endif
}

// file is what the system opens; shown appears only in the error text.
void* openExactModule(const std::filesystem::path& file, const std::string& shown, std::string& error,
                      unsigned long& code) {
#if defined(_WIN32)
    // This flag requires an absolute path, which the ExactFile constructor prepares.
    HMODULE module = LoadLibraryExW(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        code = GetLastError();
        error = "cannot load " + shown + " (Windows error " + std::to_string(code) + ")";
    }
    return reinterpret_cast<void*>(module);
#else
    // dlopen skips its search order when the name contains a slash, as an absolute path does.
    void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* why = dlerror();
        error = "cannot load " + shown + (why != nullptr ? std::string(": ") + why : std::string());
    }
    code = 0;
    return module;
#endif
}

void* findSymbol(void* module, const char* name) {
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
#else
    return dlsym(module, name);
#endif
}

template <typename Fn>
void resolve(void* module, const std::string& path, const char* name, Fn& out, std::string& error) {
    void* address = findSymbol(module, name);
    // Only the first missing export is named; later ones still come out null.
    if (address == nullptr && error.empty()) {
        error = path + " has no export " + name;
    }
    // Function and object pointers share a representation on every platform
    // the driver runs on; this is how every host resolves exports.
    out = reinterpret_cast<Fn>(reinterpret_cast<std::intptr_t>(address));
}

}  // namespace

DriverLibrary::DriverLibrary(const std::string& path) {
    module_ = openModule(path, error_, systemError_);
    resolveAll(path);
}

DriverLibrary::DriverLibrary(const std::filesystem::path& file, ExactFile) {
    std::error_code failed;
    // The error_code overload reports failure without throwing. lexically_normal() folds dots by
    // text alone, without looking at links: /a/b/../lib.so becomes /a/lib.so.
    std::filesystem::path full = std::filesystem::absolute(file, failed).lexically_normal();
    if (failed) {
        full = file;
    }
    // UTF-8 text for messages, copied by element because a u8string does not convert to
    // std::string.
    const std::u8string text = full.u8string();
    const std::string shown(text.begin(), text.end());
    module_ = openExactModule(full, shown, error_, systemError_);
    resolveAll(shown);
}

void DriverLibrary::resolveAll(const std::string& path) {
    // error_ already tells of the failed load. The lookup must not run either: on some systems
    // dlsym takes a null handle to mean the whole process.
    if (module_ == nullptr) {
        return;
    }
    resolve(module_, path, "zelvodll_getModelList", exports_.getModelList, error_);
    resolve(module_, path, "zelvodll_getCapabilities", exports_.getCapabilities, error_);
    resolve(module_, path, "zelvodll_getIcon", exports_.getIcon, error_);
    resolve(module_, path, "zelvodll_init", exports_.init, error_);
    resolve(module_, path, "zelvodll_release", exports_.release, error_);
    resolve(module_, path, "zelvodll_movePtz", exports_.movePtz, error_);
    resolve(module_, path, "zelvodll_execute", exports_.execute, error_);
    resolve(module_, path, "zelvodll_handleEvent", exports_.handleEvent, error_);
}

DriverLibrary::~DriverLibrary() {
    if (module_ != nullptr) {
#if defined(_WIN32)
        FreeLibrary(static_cast<HMODULE>(module_));
#else
        dlclose(module_);
#endif
    }
}

void* DriverLibrary::symbol(const char* name) const {
    return module_ != nullptr ? findSymbol(module_, name) : nullptr;
}

}  // namespace zelvo::loader
