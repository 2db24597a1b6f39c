/*
 * Puts text into a temporary file beside the target and renames it over the target once its bytes
 * are flushed to disk. Both platform branches keep one order: create, write, flush, close, rename.
 * A failure after creation deletes the temporary file, and the target is touched only by the
 * rename. The process id in the temporary name keeps two processes apart, but two threads writing
 * one path at once would meet at the exclusive create, where the second fails.
 */
#include "atomic_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace zelvo::tools {

namespace {

#if defined(_WIN32)
std::wstring wide(const std::string& text) {
    // This first call only measures, as lengths differ: "é.txt" is six bytes in UTF-8 but five
    // wide characters.
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

std::string lastError() {
    char text[256] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, GetLastError(), 0,
                   text, sizeof text, nullptr);
    std::string out = text;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.')) out.pop_back();
    return out;
}
#endif

}  // namespace

bool writeFileAtomically(const std::string& path, const std::string& text, std::string& why) {
#if defined(_WIN32)
    const std::wstring target = wide(path);
    const std::wstring temporary = target + L".new" + std::to_wstring(GetCurrentProcessId());
    const HANDLE file =
        CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        why = lastError();
        return false;
    }
    DWORD written = 0;
    const bool whole = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                       written == text.size() && FlushFileBuffers(file);
    // The reason is fetched before CloseHandle, which could replace the thread's last error.
    if (!whole) why = lastError();
    CloseHandle(file);
    // The handle must be closed by now: it was opened without sharing, and the move would fail
    // against it.
    if (whole &&
        !MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        why = lastError();
        DeleteFileW(temporary.c_str());
        return false;
    }
    if (!whole) DeleteFileW(temporary.c_str());
    return whole;
#else
    const std::string temporary = path + ".new" + std::to_string(getpid());
    // A file of our own, never one a link points at.
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    // One write may take only part of the text, so the loop goes on from done; an interrupted call
    // is repeated.
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    // Without fsync before the rename, a power cut could leave the new name on incomplete
    // contents.
    const bool whole = done == text.size() && fsync(fd) == 0;
    if (!whole) why = std::strerror(errno);
    close(fd);
    if (whole && rename(temporary.c_str(), path.c_str()) != 0) {
        why = std::strerror(errno);
        unlink(temporary.c_str());
        return false;
    }
    if (!whole) unlink(temporary.c_str());
    return whole;
#endif
}

}  // namespace zelvo::tools
