#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "isolated_run.hpp"

namespace zelvo::check {

namespace {

std::wstring widen(const std::string& text) {
    // With -1 as the length the size counts the terminating null: "abc" gives 4, and the last
    // resize brings it back to 3. A failed conversion gives 0 and ends as an empty string.
    const int size = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 1), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), size);
    wide.resize(wide.size() - 1);
    return wide;
}

// One argument as the C runtime splits a command line: quotes around it,
// backslashes doubled where a quote follows them.
std::wstring quoteArgument(const std::wstring& argument) {
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are held back until the next character is known. One backslash before a
        // quote becomes three, two for itself and one for the quote; before any other character it
        // stays one.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

std::string hexCode(DWORD code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
    return text;
}

// "0xC0000005 (access violation)": the exceptions a faulty driver meets.
std::string exceptionText(DWORD code) {
    struct Name {
        DWORD code;
        const char* name;
    };
    static constexpr Name kNames[] = {
        {0xC0000005u, "access violation"},
        {0xC00000FDu, "stack overflow"},
        {0xC0000094u, "integer division by zero"},
        {0xC000001Du, "illegal instruction"},
        {0xC0000096u, "privileged instruction"},
        {0xC0000409u, "stack buffer overrun or fast fail"},
        {0xC0000374u, "heap corruption"},
        {0xC0000008u, "invalid handle"},
        {0x80000003u, "breakpoint"},
    };
    for (const Name& known : kNames) {
        if (known.code == code) {
            return hexCode(code) + " (" + known.name + ")";
        }
    }
    return hexCode(code);
}

// As the result of the unhandled exception filter this value ends the process, with the exception
// code as its exit code; runIsolated reads it in the parent.
LONG WINAPI endOnCrash(EXCEPTION_POINTERS* /*exception*/) { return EXCEPTION_EXECUTE_HANDLER; }

// The child's read ends of its own standard output and error (the parent
// holds them too, and reads them only once the child has ended).
HANDLE gOutputReadEnd[3] = {nullptr, nullptr, nullptr};
std::mutex gOutputMutex;

// How often a process lost before its start is started again.
constexpr int kStartAttempts = 4;

// Room for what a chatty driver writes in one call.
constexpr DWORD kPipeSize = 1 << 20;

std::string readAvailable(HANDLE pipe) {
    std::string bytes;
    for (;;) {
        DWORD available = 0;
        if (pipe == nullptr || !PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) ||
            available == 0) {
            return bytes;
        }
        char buffer[4096];
        DWORD got = 0;
        if (!ReadFile(pipe, buffer, available < sizeof buffer ? available : sizeof buffer, &got, nullptr) ||
            got == 0) {
            return bytes;
        }
        bytes.append(buffer, got);
    }
}

// The line the parent writes on the child's standard input: the channel's
// write end, the two read ends, the token.
std::optional<ReportChannel> readChannel() {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    std::string line;
    char c = 0;
    DWORD got = 0;
    while (line.size() < 200 && ReadFile(input, &c, 1, &got, nullptr) && got == 1 && c != '\n') {
        line += c;
    }
    unsigned long long channel = 0;
    unsigned long long out = 0;
    unsigned long long err = 0;
    char token[64] = {};
    if (std::sscanf(line.c_str(), "%llx %llx %llx %63s", &channel, &out, &err, token) != 4) {
        return std::nullopt;
    }
    const auto handle = [](unsigned long long value) {
        const auto h = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
        SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
        return h;
    };
    gOutputReadEnd[1] = handle(out);
    gOutputReadEnd[2] = handle(err);
    const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle(channel)), _O_WRONLY | _O_BINARY);
    std::FILE* file = fd < 0 ? nullptr : _fdopen(fd, "wb");
    if (file == nullptr) {
        return std::nullopt;
    }
    return ReportChannel{file, token};
}

bool inheritablePipe(HANDLE& readEnd, HANDLE& writeEnd) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    return CreatePipe(&readEnd, &writeEnd, &inherit, kPipeSize) != 0;
}

std::string handleText(HANDLE handle) {
    char text[24];
    std::snprintf(text, sizeof text, "%llx",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(handle)));
    return text;
}

}  // namespace

std::optional<ReportChannel> prepareGroupProcess() {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(&endOnCrash);
    return readChannel();
}

bool runOnHostStack(void (*body)(void*), void* argument) {
    struct Start {
        void (*body)(void*);
        void* argument;
    } start{body, argument};
    HANDLE thread = CreateThread(
        nullptr, kHostStackBytes,
        [](void* given) -> DWORD {
            const Start& it = *static_cast<Start*>(given);
            it.body(it.argument);
            return 0;
        },
        &start, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) {
        return false;
    }
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return true;
}

std::string takeDriverOutput(int stream) {
    if (stream < 1 || stream > 2) {
        return {};
    }
    const std::lock_guard lock(gOutputMutex);
    return readAvailable(gOutputReadEnd[stream]);
}

GroupOutcome runIsolated(const Group& group, const DriverExports& /*driver*/, const RunSettings& settings) {
    const std::string token = freshToken();
    ChildOutput output(token);
    std::wstring self(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
        if (length < self.size()) {
            self.resize(length);
            break;
        }
        self.resize(self.size() * 2);
    }
    std::wstring commandLine = quoteArgument(self) + L" " + quoteArgument(widen(settings.runGroupOption)) +
                               L" " + quoteArgument(widen(group.name)) + L" -- " +
                               quoteArgument(settings.libraryPath.wstring());

    // 0 the child's standard input, 1 its output, 2 its error, 3 the channel.
    HANDLE readEnd[4] = {};
    HANDLE writeEnd[4] = {};
    auto closeAll = [&] {
        for (int i = 0; i < 4; ++i) {
            for (HANDLE* end : {&readEnd[i], &writeEnd[i]}) {
                if (*end != nullptr) {
                    CloseHandle(*end);
                    *end = nullptr;
                }
            }
        }
    };
    for (int i = 0; i < 4; ++i) {
        if (!inheritablePipe(readEnd[i], writeEnd[i])) {
            const DWORD error = GetLastError();
            closeAll();
            return output.finish(-1, "no pipe for the group (Windows error " + std::to_string(error) + ")");
        }
    }
    // The parent's own ends stay here; the out and error read ends go to
    // the child too, which reads them while it runs.
    SetHandleInformation(writeEnd[0], HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(readEnd[3], HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = readEnd[0];
    startup.hStdOutput = writeEnd[1];
    startup.hStdError = writeEnd[2];
    PROCESS_INFORMATION process = {};
    std::fflush(stdout);
    // Under load Wine may lose a new process before its start completes
    // and say ERROR_INTERNAL_ERROR: nothing of the checker has run in it
    // yet and the driver is not loaded (that comes in main), so it is
    // started again, a few times, rather than failing a good driver.
    BOOL started = FALSE;
    DWORD startError = 0;
    for (int attempt = 1; attempt <= kStartAttempts; ++attempt) {
        started = CreateProcessW(self.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                 nullptr, nullptr, &startup, &process);
        startError = started ? 0 : GetLastError();
        if (started || startError != ERROR_INTERNAL_ERROR) {
            break;
        }
        Sleep(static_cast<DWORD>(100 * attempt));
    }
    // Inherited handles keep their values: the child is told them, and
    // the token, on its standard input.
    const std::string told = handleText(writeEnd[3]) + " " + handleText(readEnd[1]) + " " +
                             handleText(readEnd[2]) + " " + token + "\n";
    CloseHandle(readEnd[0]);
    readEnd[0] = nullptr;
    for (int i = 1; i < 4; ++i) {
        CloseHandle(writeEnd[i]);
        writeEnd[i] = nullptr;
    }
    if (!started) {
        closeAll();
        return output.finish(-1,
                             "no process for the group (Windows error " + std::to_string(startError) + ")");
    }
    CloseHandle(process.hThread);
    DWORD written = 0;
    WriteFile(writeEnd[0], told.data(), static_cast<DWORD>(told.size()), &written, nullptr);
    CloseHandle(writeEnd[0]);
    writeEnd[0] = nullptr;

    // The channel is polled, so that a child that hangs without writing is
    // still noticed when its time is up.
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(settings.limit.count()) * 1000;
    bool hung = false;
    std::string writtenOut;
    std::string writtenErr;
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(readEnd[3], nullptr, 0, nullptr, &available, nullptr)) {
            break;  // the child has closed its end: it is ending
        }
        if (available > 0) {
            char buffer[4096];
            DWORD got = 0;
            if (!ReadFile(readEnd[3], buffer, available < sizeof buffer ? available : sizeof buffer, &got,
                          nullptr)) {
                break;
            }
            output.append(buffer, got);
            continue;
        }
        if (GetTickCount64() >= deadline) {
            hung = true;
            break;
        }
        if (WaitForSingleObject(process.hProcess, 10) == WAIT_OBJECT_0) {
            // Ended: what is left on the channel is read, then no more.
            std::string rest = readAvailable(readEnd[3]);
            output.append(rest.data(), rest.size());
            break;
        }
    }
    // A child that closed its channel and lives on still has its time.
    while (!hung && WaitForSingleObject(process.hProcess, 10) == WAIT_TIMEOUT) {
        if (GetTickCount64() >= deadline) {
            hung = true;
        }
        // What the child writes while it ends must not fill its pipes.
        writtenOut += readAvailable(readEnd[1]);
        writtenErr += readAvailable(readEnd[2]);
    }
    if (hung) {
        TerminateProcess(process.hProcess, 1);
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    writtenOut += readAvailable(readEnd[1]);
    writtenErr += readAvailable(readEnd[2]);
    closeAll();
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    if (hung) {
        return output.finish(-1, "no answer within " + std::to_string(settings.limit.count()) + " s",
                             writtenOut, writtenErr);
    }
    if (code >= 0xC0000000u || code == 0x80000003u) {
        return output.finish(-1, "the process ended with exception " + exceptionText(code), writtenOut,
                             writtenErr);
    }
    return output.finish(static_cast<int>(code), {}, writtenOut, writtenErr);
}

}  // namespace zelvo::check
