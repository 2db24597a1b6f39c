// --hex: the bytes that hex text writes, one line at a time. A line gives
// the byte pairs it starts with and nothing after its first other word, so
// the bench host's own output ("FF 01 00 07 00 05 0D  address 1: go to
// preset 5", with or without its --timestamps prefix) and plain dumps
// ("ff 01 00 07", "ff01000700050d") both read as the bytes they show.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo::camsim {

// The bytes at the start of one line of text.
std::vector<std::uint8_t> hexLineBytes(std::string_view line);

class HexTextReader {
public:
    // A line longer than this without a line end is read in pieces.
    static constexpr std::size_t kLongestLine = 65536;

    // Text as it arrives; appends the bytes of each line it completes.
    void feed(const char* text, std::size_t count, std::vector<std::uint8_t>& out);
    // The input ended: the last line, even without its line end.
    void finish(std::vector<std::uint8_t>& out);

private:
    std::string line_;
    bool started_ = false;  // past a UTF-8 byte-order mark at the start
};

}  // namespace zelvo::camsim
