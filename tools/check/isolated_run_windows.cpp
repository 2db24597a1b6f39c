/*
 * Runs a group by starting the checker's own executable again with the group's name and the
 * library's path, its standard output going into a pipe. The parent polls that pipe, feeds
 * ChildOutput, and ends the child when the time limit passes. The exit code then tells a crash
 * from an ordinary end, which works because prepareGroupProcess, called in the child, lets an
 * unhandled exception end the process with the exception's code.
 */
#include <windows.h>

#include <cstdio>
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

}  // namespace

void prepareGroupProcess() {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(&endOnCrash);
}

GroupOutcome runIsolated(const Group& group, const DriverExports& /*driver*/, const RunSettings& settings) {
    ChildOutput output;
    std::wstring self(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
        // A path that does not fit is cut and its length given as the full buffer size, so only a
        // smaller length means a whole path. Otherwise the buffer doubles, from 260 to 520 and on.
        if (length < self.size()) {
            self.resize(length);
            break;
        }
        self.resize(self.size() * 2);
    }
    std::wstring commandLine = quoteArgument(self) + L" " + quoteArgument(widen(settings.runGroupOption)) +
                               L" " + quoteArgument(widen(group.name)) + L" -- " +
                               quoteArgument(settings.libraryPath.wstring());

    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        return output.finish(-1,
                             "no pipe for the group (Windows error " + std::to_string(GetLastError()) + ")");
    }
    // Both ends were made inheritable; the child needs just the write end.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process = {};
    std::fflush(stdout);
    // CreateProcessW may write into the command line, hence the mutable data().
    const BOOL started = CreateProcessW(self.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
    // While the parent held a write end, the pipe would never count as closed and the loop below
    // would run to the deadline.
    CloseHandle(writeEnd);
    if (!started) {
        CloseHandle(readEnd);
        return output.finish(
            -1, "no process for the group (Windows error " + std::to_string(GetLastError()) + ")");
    }
    CloseHandle(process.hThread);

    // The pipe is polled, so that a child that hangs without writing is
    // still noticed when its time is up.
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(settings.limit.count()) * 1000;
    bool hung = false;
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr)) {
            break;  // the child has closed its end: it has ended
        }
        if (available > 0) {
            char buffer[4096];
            DWORD got = 0;
            // Asks for no more than the peek found, so the read does not block.
            if (!ReadFile(readEnd, buffer, available < sizeof buffer ? available : sizeof buffer, &got,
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
        // Pauses up to 10 ms between polls, or less once the child has ended; output still in the
        // pipe is read on the next rounds.
        WaitForSingleObject(process.hProcess, 10);
    }
    CloseHandle(readEnd);
    if (hung) {
        TerminateProcess(process.hProcess, 1);
    }
    // TerminateProcess returns before the process is gone, and a closed pipe can come before the
    // exit too; the exit code is final only after this wait.
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    if (hung) {
        return output.finish(-1, "no answer within " + std::to_string(settings.limit.count()) + " s");
    }
    // Error exceptions such as 0xC0000005 start at 0xC0000000; the breakpoint code lies below that
    // and is named separately.
    if (code >= 0xC0000000u || code == 0x80000003u) {
        return output.finish(-1, "the process ended with exception " + exceptionText(code));
    }
    return output.finish(static_cast<int>(code), {});
}

}  // namespace zelvo::check
