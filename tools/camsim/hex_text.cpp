/*
 * Extracts bytes from hex text that arrives in pieces of any size. HexTextReader collects
 * characters in line_ and, at a line end or at the length limit, passes the line to hexLineBytes.
 * That splits it into words, steps over a timestamp prefix and converts words until one is not
 * made of hex pairs. finish must be called at the end of the input, or a last line without its
 * line end is lost.
 */
#include "hex_text.hpp"

namespace zelvo::camsim {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// The words are views into the caller's text and are valid only as long as that text is.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> found;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isSpace(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !isSpace(line[i])) ++i;
        if (i > start) found.push_back(line.substr(start, i - start));
    }
    return found;
}

bool digits(std::string_view word) {
    if (word.empty()) return false;
    for (const char c : word) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// The --timestamps prefix: "1234 ms +15 ms".
bool timestampAt(const std::vector<std::string_view>& w) {
    return w.size() >= 4 && digits(w[0]) && w[1] == "ms" && w[2].size() >= 2 &&
           (w[2][0] == '+' || w[2][0] == '-') && digits(w[2].substr(1)) && w[3] == "ms";
}

// An odd number of digits fails the whole word, so "1a2" ends the line's bytes and does not yield
// 1A.
bool hexPairs(std::string_view word) {
    if (word.size() % 2 != 0) return false;
    for (const char c : word) {
        if (hexDigit(c) < 0) return false;
    }
    return true;
}

}  // namespace

std::vector<std::uint8_t> hexLineBytes(std::string_view line) {
    const std::vector<std::string_view> w = words(line);
    std::vector<std::uint8_t> bytes;
    // The prefix has to be stepped over because its first word can look like hex: "1234 ms +15 ms
    // FF 01 address" would start with 12 34 and stop at "ms". From word 4 on it gives FF 01.
    for (std::size_t i = timestampAt(w) ? 4 : 0; i < w.size() && hexPairs(w[i]); ++i) {
        for (std::size_t j = 0; j < w[i].size(); j += 2) {
            bytes.push_back(static_cast<std::uint8_t>(hexDigit(w[i][j]) * 16 + hexDigit(w[i][j + 1])));
        }
    }
    return bytes;
}

void HexTextReader::feed(const char* text, std::size_t count, std::vector<std::uint8_t>& out) {
    for (std::size_t i = 0; i < count; ++i) {
        if (text[i] != '\n') {
            line_ += text[i];
            // At the limit the piece is read as if the line had ended, which bounds the memory
            // used for input without line ends.
            if (line_.size() < kLongestLine) continue;
        }
        std::string_view content = line_;
        // A text editor's byte-order mark in front of the first line.
        if (!started_ && content.substr(0, 3) == "\xEF\xBB\xBF") content.remove_prefix(3);
        started_ = true;
        const std::vector<std::uint8_t> bytes = hexLineBytes(content);
        out.insert(out.end(), bytes.begin(), bytes.end());
        // content is a view of line_, so the line may be cleared only after its bytes have been
        // taken.
        line_.clear();
    }
}

void HexTextReader::finish(std::vector<std::uint8_t>& out) { feed("\n", 1, out); }

}  // namespace zelvo::camsim
