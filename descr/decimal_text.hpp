// Decimal text conversion shared by the parameter scanner and the address
// event. Behaves the same on every platform and in every locale.
#pragma once

#include <cstdint>

namespace zelvo {

// Leading white space (space, \t, \n, \v, \f, \r) is skipped, then an
// optional sign, then digits up to the first other character. No digits
// give 0; values beyond the 32-bit range saturate at its limits.
std::int32_t decimalToInt32(const char* text) noexcept;

// Room for the longest value, "-2147483648", and its NUL.
constexpr int kDecimalTextSize = 12;
static_assert(kDecimalTextSize >= static_cast<int>(sizeof("-2147483648")));

// Writes value as "%d" would, NUL-terminated, into out.
void formatDecimal(std::int32_t value, char (&out)[kDecimalTextSize]) noexcept;

// The six white-space characters of the C locale.
constexpr bool isSpace(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace zelvo
