/*
 * Provides the Windows side of guarded memory with the virtual memory calls, and names faults in
 * one chosen region through a vectored exception handler. nameFaultsIn() fills a global before it
 * registers the handler, which then compares each access violation's address with that region.
 */
#include <io.h>
#include <windows.h>

#include <cstring>

#include "guarded_text.hpp"

namespace zelvo::check {

void* reserveGuardedPages(std::size_t readableBytes, std::size_t& blockSize) {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const std::size_t page = system.dwPageSize;
    const std::size_t readable = (readableBytes + page - 1) / page * page;
    void* block = VirtualAlloc(nullptr, readable + page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (block == nullptr) {
        return nullptr;
    }
    DWORD previous = 0;
    if (!VirtualProtect(static_cast<char*>(block) + readable, page, PAGE_NOACCESS, &previous)) {
        // MEM_RELEASE takes the base address and a size of 0 and frees the whole reservation,
        // guard page included; that is why releaseGuardedPages() can ignore its size.
        VirtualFree(block, 0, MEM_RELEASE);
        return nullptr;
    }
    blockSize = readable;  // the guard page follows
    return block;
}

void releaseGuardedPages(void* block, std::size_t /*blockSize*/) { VirtualFree(block, 0, MEM_RELEASE); }

void* reserveNoAccess(std::size_t bytes) {
    // Reserved and never committed: any touch is an access violation.
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS);
}

namespace {

struct NamedRegion {
    const char* begin = nullptr;
    std::size_t size = 0;
    HANDLE channel = nullptr;
    const char* line = nullptr;
};
NamedRegion gNamed;

LONG WINAPI onFault(EXCEPTION_POINTERS* exception) {
    const EXCEPTION_RECORD* record = exception->ExceptionRecord;
    // A vectored handler sees other exceptions too, so the code and the parameter count are tested
    // before the second parameter is read as the faulting address.
    if (record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record->NumberParameters >= 2) {
        const auto at = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
        if (gNamed.begin != nullptr && at >= gNamed.begin && at < gNamed.begin + gNamed.size) {
            DWORD written = 0;
            WriteFile(gNamed.channel, gNamed.line, static_cast<DWORD>(std::strlen(gNamed.line)), &written,
                      nullptr);
        }
    }
    // Leaves the exception unhandled here, so the search for a handler goes on as if this one were
    // absent.
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void nameFaultsIn(const void* begin, std::size_t size, std::FILE* channel, const char* line) {
    std::fflush(channel);
    // Only the message's pointer is kept, so the text must outlive the registration, and the
    // channel must stay open.
    gNamed = {static_cast<const char*>(begin), size,
              reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(channel))), line};
    AddVectoredExceptionHandler(1, &onFault);
}

}  // namespace zelvo::check
