// Loads a driver library the way a host does: by path, resolving the eight
// exports by name (dlopen on POSIX, LoadLibrary on Windows).
#pragma once

#include <string>

#include "zelvodll.h"

namespace zelvo::loader {

struct DriverExports {
    decltype(&zelvodll_getModelList) getModelList = nullptr;
    decltype(&zelvodll_getCapabilities) getCapabilities = nullptr;
    decltype(&zelvodll_getIcon) getIcon = nullptr;
    decltype(&zelvodll_init) init = nullptr;
    decltype(&zelvodll_release) release = nullptr;
    decltype(&zelvodll_movePtz) movePtz = nullptr;
    decltype(&zelvodll_execute) execute = nullptr;
    decltype(&zelvodll_handleEvent) handleEvent = nullptr;
};

class DriverLibrary {
public:
    // Loads the library at path and resolves the eight exports; error()
    // names the file or the missing export when that fails.
    explicit DriverLibrary(const std::string& path);
    ~DriverLibrary();
    DriverLibrary(const DriverLibrary&) = delete;
    DriverLibrary& operator=(const DriverLibrary&) = delete;

    bool loaded() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    const DriverExports& exports() const { return exports_; }

    // Any symbol by name, or null.
    void* symbol(const char* name) const;

private:
    void* module_ = nullptr;
    DriverExports exports_;
    std::string error_;
};

}  // namespace zelvo::loader
