/*
 * Turns the outcome of test cases into prefixed lines and keeps the failure count that decides the
 * verdict. Both comparisons end in fail(), which counts the case and prints only the first few,
 * with their texts made printable. One mutex covers the count, the last mark and the output. It is
 * not recursive, so write() takes no lock and relies on its caller holding it.
 */
#include "group_report.hpp"

namespace zelvo::check {

namespace {

// Enough to see a pattern; the rest are only counted.
constexpr int kFailuresShown = 8;
constexpr std::size_t kLongestField = 1000;

}  // namespace

std::string printable(const std::string& text) {
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(byte));
            shown += escape;
        } else {
            shown += c;
        }
        // Tested after a whole escape has been added, so \xNN is never split; the kept text can
        // reach 1004 characters before the dots.
        if (shown.size() > kLongestField) {
            return shown + "...";
        }
    }
    return shown;
}

namespace {

// Enough either side of a difference to recognise the place.
constexpr std::size_t kAround = 40;

// Takes up to 80 bytes, starting 40 before the difference: at 100 in a text of 200 it shows 60 to
// 139 with dots on both sides. The position may equal the text's size but must not pass it.
std::string excerpt(const std::string& text, std::size_t at) {
    const std::size_t from = at > kAround ? at - kAround : 0;
    std::string shown = text.substr(from, 2 * kAround);
    if (at >= text.size()) {
        shown += "(the end)";
    }
    return (from > 0 ? "..." : "") + shown + (from + 2 * kAround < text.size() ? "..." : "");
}

}  // namespace

void GroupReport::checkText(const std::string& request, const std::string& expected,
                            const std::string& received) {
    if (expected == received) {
        return;
    }
    std::size_t at = 0;
    std::size_t line = 1;
    std::size_t column = 1;
    for (; at < expected.size() && at < received.size() && expected[at] == received[at]; ++at) {
        if (expected[at] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    fail(
        request + ": first difference at line " + std::to_string(line) + ", column " + std::to_string(column),
        excerpt(expected, at), excerpt(received, at));
}

void GroupReport::write(const std::string& text) {
    // Unbuffered in effect: a crash right after must not lose the line.
    std::fputs(text.c_str(), out_);
    std::fflush(out_);
}

void GroupReport::mark(const std::string& request) {
    const std::lock_guard lock(mutex_);
    lastMark_ = request;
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
    // Counts the cases that are not shown too, because finish() and the verdict need the full
    // number.
    if (++failures_ <= kFailuresShown) {
        write(std::string(kReportPrefix) + "  request:  " + printable(request) + "\n" + kReportPrefix +
              "  expected: " + printable(expected) + "\n" + kReportPrefix +
              "  received: " + printable(received) + "\n");
    }
}

void GroupReport::notJudged(const std::string& why) {
    const std::lock_guard lock(mutex_);
    write(std::string(kNotJudgedPrefix) + printable(why) + "\n");
}

void GroupReport::note(const std::string& text) {
    const std::lock_guard lock(mutex_);
    write(std::string(kNotePrefix) + printable(text) + "\n");
}

void GroupReport::finish() {
    const std::lock_guard lock(mutex_);
    // With 11 failures, 8 were printed and this line reports the other 3.
    if (failures_ > kFailuresShown) {
        write(std::string(kReportPrefix) + "  ... and " + std::to_string(failures_ - kFailuresShown) +
              " more failing cases\n");
    }
}

void GroupReport::finished(const std::string& token) {
    const std::lock_guard lock(mutex_);
    write(kFinishedPrefix + token + (failures_ == 0 ? kPassedVerdict : kFailedVerdict) + "\n");
}

std::string GroupReport::lastMark() const {
    const std::lock_guard lock(mutex_);
    return lastMark_;
}

bool GroupReport::passed() const {
    const std::lock_guard lock(mutex_);
    return failures_ == 0;
}

}  // namespace zelvo::check
