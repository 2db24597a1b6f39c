// SHA-256, for the report's first lines: the digest a host vendor compares
// with the one published beside the library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zelvo::check {

class Sha256 {
public:
    Sha256();
    void add(const unsigned char* bytes, std::size_t count);
    // The digest as 64 lowercase hex digits; ends the use of this object.
    std::string finish();

private:
    void block(const unsigned char* bytes);

    std::array<std::uint32_t, 8> state_;
    std::array<unsigned char, 64> pending_{};
    std::size_t pendingCount_ = 0;
    std::uint64_t length_ = 0;
};

}  // namespace zelvo::check
