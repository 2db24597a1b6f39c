/*
 * Turns error numbers into message text: lastSystemError() reads the calling thread's latest
 * error, while systemErrorText() takes a number already saved.
 */
#include "system_error.hpp"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#endif

namespace zelvo::line {

#if defined(_WIN32)

std::string systemErrorText(unsigned long code) {
    char text[512];
    // No arguments are passed, so placeholders such as %1 in a message must stay as they are. On
    // failure the length is 0, and code 10054 then reads "error 10054".
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        static_cast<DWORD>(code), MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT),
                                        text, sizeof text, nullptr);
    std::string result(text, length);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == ' ')) {
        result.pop_back();
    }
    return result.empty() ? "error " + std::to_string(code) : result;
}

std::string lastSystemError() { return systemErrorText(GetLastError()); }

#else

std::string systemErrorText(unsigned long code) { return std::strerror(static_cast<int>(code)); }

std::string lastSystemError() { return std::strerror(errno); }

#endif

}  // namespace zelvo::line
