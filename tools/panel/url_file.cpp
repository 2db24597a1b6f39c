#include "url_file.hpp"

#include <cstring>

#if defined(_WIN32)
// clang-format off
#include <windows.h>
#include <sddl.h>
// clang-format on
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace zelvo::panel {

#if defined(_WIN32)

namespace {

std::wstring wide(const std::string& text) {
    const int count = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(count > 0 ? count : 0), L'\0');
    if (count > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), count);
    return result;
}

std::string systemError(DWORD code) {
    char text[256] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                   sizeof text, nullptr);
    std::string why = text;
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r' || why.back() == '.')) why.pop_back();
    return why.empty() ? "error " + std::to_string(code) : why;
}

}  // namespace

std::string writeNewPrivateFile(const std::string& path, const std::string& text) {
    // Protected (nothing inherited), full access for the owner, no one else.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;OW)", SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
        return systemError(GetLastError());
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    // CREATE_NEW never opens what is there, a link included.
    const HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    const DWORD created = GetLastError();
    LocalFree(descriptor);
    if (file == INVALID_HANDLE_VALUE) return systemError(created);
    DWORD written = 0;
    const bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                    written == text.size() && FlushFileBuffers(file);
    const DWORD failed = GetLastError();
    CloseHandle(file);
    return ok ? std::string() : systemError(failed);
}

#else

std::string writeNewPrivateFile(const std::string& path, const std::string& text) {
    // O_EXCL: never an existing file, and never through a link (a link at
    // path, even dangling, makes the open fail).
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file < 0) return std::strerror(errno);
    // The mode is 0600 whatever the umask: fchmod on what was opened.
    std::string why;
    if (::fchmod(file, 0600) != 0) why = std::strerror(errno);
    std::size_t done = 0;
    while (why.empty() && done < text.size()) {
        const ssize_t wrote = ::write(file, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            why = std::strerror(errno);
            break;
        }
        done += static_cast<std::size_t>(wrote);
    }
    if (why.empty() && ::fsync(file) != 0) why = std::strerror(errno);
    if (::close(file) != 0 && why.empty()) why = std::strerror(errno);
    if (!why.empty()) ::unlink(path.c_str());  // ours: made by this open
    return why;
}

#endif

}  // namespace zelvo::panel
