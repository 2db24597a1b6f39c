#include "parameter_scanner.hpp"

#include <cstring>
#include <string_view>

#include "decimal_text.hpp"

namespace zelvo {

namespace {

// Each helper advances p only over what it accepts. A NUL never equals a
// fixed character and is not white space, so nothing reads past the end.
bool literal(const char*& p, std::string_view text) noexcept {
    for (const char c : text) {
        if (*p != c) {
            return false;
        }
        ++p;
    }
    return true;
}

void skipSpace(const char*& p) noexcept {
    while (isSpace(*p)) {
        ++p;
    }
}

// Copies the longest run of at most kMaxParameterText characters that stop()
// rejects; false when the run is empty.
template <typename Stop>
bool copyRun(const char*& p, char (&out)[kMaxParameterText + 1], Stop stop) noexcept {
    std::size_t n = 0;
    while (n < kMaxParameterText && *p != '\0' && !stop(*p)) {
        out[n++] = *p++;
    }
    out[n] = '\0';
    return n > 0;
}

// Any one character except the end of the text.
bool anyChar(const char*& p) noexcept {
    if (*p == '\0') {
        return false;
    }
    ++p;
    return true;
}

}  // namespace

const char* matchParameterElement(const char* at, ParameterElement& out) noexcept {
    const char* p = at;
    if (!literal(p, "<parameter")) {
        return nullptr;
    }
    skipSpace(p);
    if (!literal(p, "name")) {
        return nullptr;
    }
    skipSpace(p);
    if (!literal(p, "=")) {
        return nullptr;
    }
    skipSpace(p);
    if (!anyChar(p)) {
        return nullptr;
    }
    if (!copyRun(p, out.name, [](char c) { return c == '\'' || c == '"'; })) {
        return nullptr;
    }
    // The closing quote is whatever ended the name, even a 65th name character.
    if (!anyChar(p)) {
        return nullptr;
    }
    skipSpace(p);
    if (!literal(p, ">")) {
        return nullptr;
    }
    if (!copyRun(p, out.value, [](char c) { return c == '<'; })) {
        return nullptr;
    }
    if (!literal(p, "</parameter>")) {
        return nullptr;
    }
    return p;
}

void ParameterScanner::start(const char* text) noexcept {
    if (text == nullptr) {
        cursor_ = nullptr;
        return;
    }
    // The search includes the first character, so an element at the very
    // start of the text counts.
    searchFrom(text);
}

void ParameterScanner::next() noexcept {
    if (cursor_ != nullptr) {
        // The search includes the character right after the closing tag, so
        // back-to-back elements all count.
        searchFrom(cursor_);
    }
}

std::int32_t ParameterScanner::valueAsInt() const noexcept { return decimalToInt32(element_.value); }

void ParameterScanner::searchFrom(const char* from) noexcept {
    for (;;) {
        // A '<' right at the start is common (runs of them, back-to-back
        // elements); test it before paying for a library search.
        const char* open = *from == '<' ? from : std::strchr(from, '<');
        if (open == nullptr) {
            cursor_ = nullptr;
            return;
        }
        const char* end = matchParameterElement(open, element_);
        if (end != nullptr) {
            cursor_ = end;
            return;
        }
        // A '<' that starts no element: the next attempt begins just past it.
        from = open + 1;
    }
}

}  // namespace zelvo
