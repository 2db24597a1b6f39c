#include "group_report.hpp"

namespace zelvo::check {

namespace {

// Enough to see a pattern; the rest are only counted.
constexpr int kFailuresShown = 8;

}  // namespace

void GroupReport::write(const std::string& text) {
    // Unbuffered in effect: a crash right after must not lose the line.
    std::fputs(text.c_str(), out_);
    std::fflush(out_);
}

void GroupReport::mark(const std::string& request) {
    const std::lock_guard lock(mutex_);
    write(kMarkPrefix + request + "\n");
}

void GroupReport::check(const std::string& request, const std::string& expected,
                        const std::string& received) {
    if (expected != received) {
        fail(request, expected, received);
    }
}

void GroupReport::fail(const std::string& request, const std::string& expected, const std::string& received) {
    const std::lock_guard lock(mutex_);
    if (++failures_ <= kFailuresShown) {
        write("  request:  " + request + "\n  expected: " + expected + "\n  received: " + received + "\n");
    }
}

void GroupReport::finish() {
    const std::lock_guard lock(mutex_);
    if (failures_ > kFailuresShown) {
        write("  ... and " + std::to_string(failures_ - kFailuresShown) + " more failing cases\n");
    }
}

bool GroupReport::passed() const {
    const std::lock_guard lock(mutex_);
    return failures_ == 0;
}

}  // namespace zelvo::check
