/*
 * Provides the POSIX side of guarded memory: readable pages followed by an inaccessible one,
 * regions with no access at all, and a signal handler that names faults in one chosen region. The
 * handler cannot be passed arguments, so nameFaultsIn() leaves the region, descriptor and message
 * in a global for it to read.
 */
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "guarded_text.hpp"

namespace zelvo::check {

void* reserveGuardedPages(std::size_t readableBytes, std::size_t& blockSize) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: with 4096-byte pages, 5000 bytes become 8192, and the guard page
    // starts at offset 8192 of a 12288-byte mapping.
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
    // The size handed out leaves out the guard page, so it is added back to unmap the whole block.
    munmap(block, blockSize + static_cast<std::size_t>(sysconf(_SC_PAGESIZE)));
}

void* reserveNoAccess(std::size_t bytes) {
    void* block = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
}

namespace {

struct NamedRegion {
    const char* begin = nullptr;
    std::size_t size = 0;
    int channel = -1;
    const char* line = nullptr;
};
NamedRegion gNamed;

void onFault(int number, siginfo_t* info, void* /*context*/) {
    const char* at = static_cast<const char*>(info->si_addr);
    if (gNamed.begin != nullptr && at >= gNamed.begin && at < gNamed.begin + gNamed.size) {
        // Only what is safe in a signal handler: one write.
        const ssize_t written = write(gNamed.channel, gNamed.line, std::strlen(gNamed.line));
        (void)written;
    }
    // The fault comes again and ends the process as it would have.
    signal(number, SIG_DFL);
}

}  // namespace

void nameFaultsIn(const void* begin, std::size_t size, std::FILE* channel, const char* line) {
    // The handler writes straight to the descriptor, so text still buffered in the stream has to
    // go out first to keep the order.
    std::fflush(channel);
    gNamed = {static_cast<const char*>(begin), size, fileno(channel), line};
    struct sigaction action = {};
    action.sa_sigaction = &onFault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, nullptr);
    // Touching protected memory raises SIGSEGV on some systems and SIGBUS on others, so both are
    // handled.
    sigaction(SIGBUS, &action, nullptr);
}

}  // namespace zelvo::check
