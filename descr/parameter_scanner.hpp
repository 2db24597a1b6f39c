// Walks an initialisation text element by element, finding
//   <parameter name='NAME'>VALUE</parameter>
// elements in place. Only name and value are copied.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelvo {

// Longest name or value kept; a longer one makes the element not match.
constexpr std::size_t kMaxParameterText = 64;

struct ParameterElement {
    char name[kMaxParameterText + 1];
    char value[kMaxParameterText + 1];
};

// Tries to read one element starting at 'at' (which should point at a '<').
// Returns the first character after its closing tag, or null when the text
// there is not an element. 'out' may be partly written even on failure.
//
// The element form, step by step:
//   "<parameter", white space*, "name", white space*, "=", white space*,
//   any one character (taken as the opening quote, whatever it is),
//   1..64 characters that are neither ' nor " (the name),
//   any one character (taken as the closing quote),
//   white space*, ">",
//   1..64 characters that are not '<' (the value),
//   "</parameter>".
// White space is exactly space, \t, \n, \v, \f and \r; everything else is
// matched exactly, letter case included.
const char* matchParameterElement(const char* at, ParameterElement& out) noexcept;

class ParameterScanner {
public:
    // Positions the scanner on the first element of text (null: none).
    void start(const char* text) noexcept;

    // True while an element is current.
    bool valid() const noexcept { return cursor_ != nullptr; }

    const char* name() const noexcept { return element_.name; }
    const char* value() const noexcept { return element_.value; }
    std::int32_t valueAsInt() const noexcept;

    // Moves on to the next element.
    void next() noexcept;

private:
    void searchFrom(const char* from) noexcept;

    // First character after the current element's closing tag; null once
    // the text is exhausted.
    const char* cursor_ = nullptr;
    ParameterElement element_{};
};

}  // namespace zelvo
