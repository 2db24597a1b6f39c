/*
 * Commits whole readable pages and one more behind them, then bars access to that last one.
 */
#include <windows.h>

#include "guarded_text.hpp"

namespace zelvo::check {

void* reserveGuardedPages(std::size_t readableBytes, std::size_t& blockSize) {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const std::size_t page = system.dwPageSize;
    // Rounds up: 100 bytes with pages of 4096 give 4195 / 4096 = 1 page.
    const std::size_t readable = (readableBytes + page - 1) / page * page;
    void* block = VirtualAlloc(nullptr, readable + page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (block == nullptr) {
        return nullptr;
    }
    DWORD previous = 0;
    if (!VirtualProtect(static_cast<char*>(block) + readable, page, PAGE_NOACCESS, &previous)) {
        VirtualFree(block, 0, MEM_RELEASE);
        return nullptr;
    }
    blockSize = readable;  // the guard page follows
    return block;
}

// MEM_RELEASE wants a size of 0 and frees the whole reservation, guard page included.
void releaseGuardedPages(void* block, std::size_t /*blockSize*/) { VirtualFree(block, 0, MEM_RELEASE); }

}  // namespace zelvo::check
