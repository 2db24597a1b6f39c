/*
 * Checks and converts numbers typed as text. isDecimal judges the form alone, parseInt32 adds the
 * 32-bit range, and parseAddressList builds on both to read comma-separated lists.
 */
#include "number_text.hpp"

namespace zelvo::tools {

bool isDecimal(const std::string& text) {
    // Skips one leading sign; a sign alone, like empty text, is then refused for having no digits.
    std::size_t i = text.empty() || (text[0] != '-' && text[0] != '+') ? 0 : 1;
    if (i == text.size()) {
        return false;
    }
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
    }
    return true;
}

std::optional<std::int32_t> parseInt32(const std::string& text) {
    if (!isDecimal(text)) {
        return std::nullopt;
    }
    const bool negative = text[0] == '-';
    std::int64_t magnitude = 0;
    for (std::size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0; i < text.size(); ++i) {
        magnitude = magnitude * 10 + (text[i] - '0');
        // Tested after each digit, so magnitude cannot overflow 64 bits however long the text is.
        // The limit is 2^31 to let -2147483648 through; the check after the loop refuses the same
        // digits without the minus.
        if (magnitude > (std::int64_t{1} << 31)) {
            return std::nullopt;
        }
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value > INT32_MAX || value < INT32_MIN) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

// An empty item is refused, so "1,,2", "1," and "" all fail. Addresses appended before a failure
// stay in the list.
std::string parseAddressList(const std::vector<std::string>& values, std::vector<int>& addresses) {
    for (const std::string& value : values) {
        std::size_t start = 0;
        for (;;) {
            const std::size_t comma = value.find(',', start);
            const std::string item =
                value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            const auto number = parseInt32(item);
            if (!number || *number < 1 || *number > 255) {
                return "--address takes camera addresses 1 to 255 (such as 1 or 1,2,5), not '" + item + "'";
            }
            // Compares numbers across all values and whatever addresses held at the start, so
            // "1,+1" is a repeat.
            for (const int known : addresses) {
                if (known == *number) return "--address lists address " + item + " twice";
            }
            addresses.push_back(*number);
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    return {};
}

}  // namespace zelvo::tools
