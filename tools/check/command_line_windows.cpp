/*
 * Splits the process's wide command line and turns its arguments into UTF-8 by way of a filesystem
 * path; argv serves only when the split fails.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "command_line.hpp"
#include "library_file.hpp"

namespace zelvo::check {

std::vector<std::string> utf8Arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return {argv, argv + argc};
    }
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) {
        arguments.push_back(utf8Text(std::filesystem::path(wide[i])));
    }
    // One block holds the array and its strings, so one LocalFree releases both.
    LocalFree(wide);
    return arguments;
}

}  // namespace zelvo::check
