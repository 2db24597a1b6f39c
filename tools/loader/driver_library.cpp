#include "driver_library.hpp"

#include <cstdint>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace zelvo::loader {

namespace {

void* openModule(const std::string& path, std::string& error) {
#if defined(_WIN32)
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) {
        error = "cannot load " + path + " (Windows error " + std::to_string(GetLastError()) + ")";
    }
    return reinterpret_cast<void*>(module);
#else
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* why = dlerror();
        error = "cannot load " + path + (why != nullptr ? std::string(": ") + why : std::string());
    }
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
    if (address == nullptr && error.empty()) {
        error = path + " has no export " + name;
    }
    // Function and object pointers share a representation on every platform
    // the driver runs on; this is how every host resolves exports.
    out = reinterpret_cast<Fn>(reinterpret_cast<std::intptr_t>(address));
}

}  // namespace

DriverLibrary::DriverLibrary(const std::string& path) {
    module_ = openModule(path, error_);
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
