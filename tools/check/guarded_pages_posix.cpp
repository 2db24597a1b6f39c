/*
 * Maps whole readable pages and one inaccessible page behind them. blockSize leaves that page out,
 * so the release has to add it again.
 */
#include <sys/mman.h>
#include <unistd.h>

#include "guarded_text.hpp"

namespace zelvo::check {

void* reserveGuardedPages(std::size_t readableBytes, std::size_t& blockSize) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: with pages of 4096 bytes, 4096 stays 4096 and 4097 becomes 8192.
    const std::size_t readable = (readableBytes + page - 1) / page * page;
    void* block = mmap(nullptr, readable + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) {
        return nullptr;
    }
    if (mprotect(static_cast<char*>(block) + readable, page, PROT_NONE) != 0) {
        munmap(block, readable + page);
        return nullptr;
    }
    blockSize = readable;  // the guard page follows
    return block;
}

void releaseGuardedPages(void* block, std::size_t blockSize) {
    munmap(block, blockSize + static_cast<std::size_t>(sysconf(_SC_PAGESIZE)));
}

}  // namespace zelvo::check
