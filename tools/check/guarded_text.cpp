/*
 * Places a copy of a text at the very end of its readable pages and gives the pages back on
 * destruction.
 */
#include "guarded_text.hpp"

#include <cstdlib>
#include <cstring>

namespace zelvo::check {

GuardedText::GuardedText(const char* text) {
    if (text == nullptr) {
        return;
    }
    const std::size_t size = std::strlen(text) + 1;
    block_ = reserveGuardedPages(size, blockSize_);
    if (block_ == nullptr) {
        // A checker without memory cannot judge the driver.
        std::abort();
    }
    // For "abc", size is 4: in a block of 4096 the copy starts at 4092 and its NUL is at 4095.
    char* placed = static_cast<char*>(block_) + (blockSize_ - size);
    std::memcpy(placed, text, size);
    text_ = placed;
}

GuardedText::~GuardedText() {
    if (block_ != nullptr) {
        releaseGuardedPages(block_, blockSize_);
    }
}

}  // namespace zelvo::check
