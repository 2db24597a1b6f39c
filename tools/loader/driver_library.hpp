// Loads a driver library the way a host does: by path, resolving the eight
// exports by name (dlopen on POSIX, LoadLibrary on Windows).
#pragma once

#include <filesystem>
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
    // This very file, never one found by the platform's search order: a
    // bare name or a relative path is taken from the current folder; on
    // Windows loaded by its full wide-character path, its own folder first
    // for the DLLs it needs.
    struct ExactFile {};
    DriverLibrary(const std::filesystem::path& file, ExactFile);
    ~DriverLibrary();
    DriverLibrary(const DriverLibrary&) = delete;
    DriverLibrary& operator=(const DriverLibrary&) = delete;

    bool loaded() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    // The system's own code for a failed load (GetLastError on Windows;
    // 0 elsewhere, where error() has dlerror's words).
    unsigned long systemError() const { return systemError_; }
    const DriverExports& exports() const { return exports_; }

    // Any symbol by name, or null.
    void* symbol(const char* name) const;

private:
    void resolveAll(const std::string& shown);

    void* module_ = nullptr;
    unsigned long systemError_ = 0;
    DriverExports exports_;
    std::string error_;
};

}  // namespace zelvo::loader
