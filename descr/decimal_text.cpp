#include "decimal_text.hpp"

#include <cstdint>
#include <limits>

namespace zelvo {

std::int32_t decimalToInt32(const char* text) noexcept {
    const char* p = text;
    while (isSpace(*p)) {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    // Accumulate the magnitude (a positive number) in 64 bits, capped just
    // past the 32-bit range, so any number of digits can follow without
    // overflow; the sign is applied afterwards.
    constexpr std::int64_t kCap = static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 2;
    std::int64_t magnitude = 0;
    while (*p >= '0' && *p <= '9') {
        magnitude = magnitude * 10 + (*p - '0');
        if (magnitude > kCap) {
            magnitude = kCap;
        }
        ++p;
    }
    const std::int64_t signedValue = negative ? -magnitude : magnitude;
    if (signedValue > std::numeric_limits<std::int32_t>::max()) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (signedValue < std::numeric_limits<std::int32_t>::min()) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(signedValue);
}

void formatDecimal(std::int32_t value, char (&out)[kDecimalTextSize]) noexcept {
    // Work on the magnitude in 64 bits so that the most negative value has one.
    std::int64_t magnitude = value < 0 ? -static_cast<std::int64_t>(value) : value;
    char reversed[kDecimalTextSize];
    int count = 0;
    do {
        reversed[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    int length = 0;
    if (value < 0) {
        out[length++] = '-';
    }
    while (count > 0) {
        out[length++] = reversed[--count];
    }
    out[length] = '\0';
}

}  // namespace zelvo
