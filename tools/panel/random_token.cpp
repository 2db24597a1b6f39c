/*
 * Draws 32 bytes from the operating system and spells them as hex text. fillRandom either fills
 * the whole buffer or throws, so randomToken never formats bytes that were not drawn.
 */
#include "random_token.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

#if defined(_WIN32)
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on
#else
#include <sys/random.h>

#include <cerrno>
#endif

namespace zelvo::panel {

namespace {

void fillRandom(std::uint8_t* bytes, std::size_t count) {
#if defined(_WIN32)
    if (BCryptGenRandom(nullptr, bytes, static_cast<ULONG>(count), BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
        throw std::runtime_error("no random numbers from the system (BCryptGenRandom)");
    }
#else
    std::size_t done = 0;
    while (done < count) {
        // getrandom may deliver fewer bytes than asked, so done moves the start forward until the
        // buffer is full.
        const ssize_t got = getrandom(bytes + done, count - done, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            throw std::runtime_error("no random numbers from the system (getrandom)");
        }
        done += static_cast<std::size_t>(got);
    }
#endif
}

}  // namespace

std::string randomToken() {
    std::array<std::uint8_t, 32> bytes{};
    fillRandom(bytes.data(), bytes.size());
    std::string text;
    char digits[3];
    for (const std::uint8_t byte : bytes) {
        // The zero padding keeps two digits per byte, so 10 becomes 0a; digits also holds the
        // terminator.
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned>(byte));
        text += digits;
    }
    return text;
}

}  // namespace zelvo::panel
