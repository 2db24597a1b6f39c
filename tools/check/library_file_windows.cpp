/*
 * Turns a failed LoadLibrary into a sentence that names the likely cause, and reads a DLL's
 * version from its resource. explainLoadFailure starts from the system's message for the error
 * code, then rules out a file of the wrong kind before it looks at imports, testing each one with
 * findable.
 */
#include <windows.h>

#include <vector>

#include "driver_library.hpp"
#include "library_file.hpp"

namespace zelvo::check {

namespace {

std::string systemText(DWORD code) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the cast
    // pointer, so LocalFree must release it. On failure the length is 0 and the result is empty.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring wide(text != nullptr ? text : L"", length);
    LocalFree(text);
    // System messages end in a full stop and a line break, which would split the sentence this
    // text is set into.
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L'.')) {
        wide.pop_back();
    }
    return utf8Text(std::filesystem::path(wide));
}

// Whether the loader would find a DLL this one imports: beside it (its own
// folder is searched first), in the system folder, or on PATH.
bool findable(const std::filesystem::path& folder, const std::string& name) {
    std::error_code error;
    const std::filesystem::path wanted = pathFromUtf8(name);
    if (std::filesystem::exists(folder / wanted, error)) {
        return true;
    }
    HMODULE module =
        LoadLibraryExW(wanted.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES | LOAD_LIBRARY_SEARCH_SYSTEM32);
    // DONT_RESOLVE_DLL_REFERENCES maps the DLL without running its DllMain or loading its imports,
    // so the probe has no such side effects.
    if (module != nullptr) {
        FreeLibrary(module);
        return true;
    }
    // PATH alone: the checker's own folder is not where the DLL's loader looks.
    const DWORD length = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    if (length == 0) {
        return false;
    }
    std::wstring path(length, L'\0');
    GetEnvironmentVariableW(L"PATH", path.data(), length);
    wchar_t found[MAX_PATH];
    // Any nonzero result counts as found, even the required length returned when the path does not
    // fit in the buffer.
    return SearchPathW(path.c_str(), wanted.c_str(), nullptr, MAX_PATH, found, nullptr) != 0;
}

}  // namespace

std::string libraryVersion(const LibraryFile& file) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(file.path.c_str(), &ignored);
    std::vector<unsigned char> data(size);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedSize = 0;
    // A size of 0 ends the test first. fixed points into data, so data must outlive its use.
    if (size == 0 || !GetFileVersionInfoW(file.path.c_str(), 0, size, data.data()) ||
        !VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedSize) ||
        fixed == nullptr || fixedSize < sizeof *fixed) {
        return "none (no version resource)";
    }
    return std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
           std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
           std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." +
           std::to_string(LOWORD(fixed->dwFileVersionLS)) + " (its version resource)";
}

std::string explainLoadFailure(const LibraryFile& file, const loader::DriverLibrary& library) {
    const DWORD code = library.systemError();
    const std::string base = "cannot load " + file.shownPath + " (Windows error " + std::to_string(code) +
                             ": " + systemText(code) + ")";
    if (file.format != LibraryFile::Format::Pe || !file.forThisMachine) {
        return base + ": it is " + file.description +
               ", and the checker, like a 64-bit host, loads only 64-bit DLLs for x86-64";
    }
    if (code == ERROR_MOD_NOT_FOUND) {
        std::string missing;
        std::string all;
        for (const std::string& name : file.needed) {
            all += (all.empty() ? "" : ", ") + name;
            if (!findable(file.path.parent_path(), name)) {
                missing += (missing.empty() ? "" : ", ") + name;
            }
        }
        if (!missing.empty()) {
            return base + ": it needs " + missing +
                   ", found neither beside it, nor in the system folder, nor on PATH";
        }
        // Each direct import was found, so the gap lies deeper; the imports are listed as places
        // to look.
        return base + ": a DLL needed by one of the DLLs it imports is missing (it imports " +
               (all.empty() ? std::string("nothing") : all) + ")";
    }
    if (code == ERROR_PROC_NOT_FOUND) {
        return base + ": a DLL it needs lacks a function it imports from it";
    }
    return base;
}

}  // namespace zelvo::check
