// A copy of a text whose terminating NUL is the last readable byte: the
// page after it is inaccessible, so a driver that reads past the end of a
// text the host gave it faults at once, without a memory checker.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string_view>

namespace zelvo::check {

class GuardedText {
public:
    // Null stays null.
    explicit GuardedText(const char* text);
    ~GuardedText();
    GuardedText(const GuardedText&) = delete;
    GuardedText& operator=(const GuardedText&) = delete;

    const char* c_str() const { return text_; }

private:
    void* block_ = nullptr;
    std::size_t blockSize_ = 0;
    const char* text_ = nullptr;
};

// The platform's part: whole pages, the last of them made inaccessible,
// and their release. Null when no memory can be had.
void* reserveGuardedPages(std::size_t readableBytes, std::size_t& blockSize);
void releaseGuardedPages(void* block, std::size_t blockSize);

// Memory that faults when touched at all, read or written; null when none
// can be had.
void* reserveNoAccess(std::size_t bytes);

// From now on a fault at an address in [begin, begin + size) first puts
// line on the channel, then ends the process as the fault would have.
void nameFaultsIn(const void* begin, std::size_t size, std::FILE* channel, const char* line);

}  // namespace zelvo::check
