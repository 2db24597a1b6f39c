/*
 * Keeps the tail of what a peer sent and turns it into the phrase that ends a lost-line message.
 * Received bytes enter through hear, which trims the buffer; words reads the text back from the
 * end of that buffer, and peerLeft and socketFailed quote its result, or leave the quotation out
 * when it is empty.
 */
#include "last_words.hpp"

#include <vector>

namespace zelvo::line::net {

namespace {

constexpr std::size_t kKept = 200;

}  // namespace

void LastWords::hear(const std::uint8_t* bytes, std::size_t count) {
    if (telnet_) {
        std::vector<std::uint8_t> data;
        std::vector<telnet::Event> commands;
        reader_.feed(bytes, count, data, commands);
        heard_.append(data.begin(), data.end());
    } else {
        heard_.append(reinterpret_cast<const char*>(bytes), count);
    }
    if (heard_.size() > kKept) heard_.erase(0, heard_.size() - kKept);
}

std::string LastWords::words() const {
    std::size_t start = heard_.size();
    // Walks back to the last byte that is not ASCII text: after FF 01 "busy" only "busy" is left.
    while (start > 0) {
        const auto byte = static_cast<unsigned char>(heard_[start - 1]);
        if ((byte < 0x20 || byte >= 0x7F) && byte != '\r' && byte != '\n' && byte != '\t') break;
        --start;
    }
    std::string words;
    for (std::size_t i = start; i < heard_.size(); ++i) {
        const char c = heard_[i];
        if (c == '\r' || c == '\n' || c == '\t' || c == ' ') {
            if (!words.empty() && words.back() != ' ') words += ' ';
        } else {
            words += c;
        }
    }
    while (!words.empty() && words.back() == ' ') words.pop_back();
    // One or two characters count as nothing said: binary data can end in bytes that happen to be
    // printable.
    return words.size() >= 3 ? words : std::string();
}

std::string peerLeft(const std::string& words) {
    return words.empty() ? "the other end closed it" : "the other end closed it, saying \"" + words + "\"";
}

std::string socketFailed(const std::string& why, const std::string& words) {
    return words.empty() ? why : why + ", after it said \"" + words + "\"";
}

}  // namespace zelvo::line::net
