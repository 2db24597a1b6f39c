/*
 * Builds each message as one string and hands it over whole, to the writer a tool has set or else
 * to standard error. The reporting functions differ only in what they put around the text; all go
 * through messageLine, which escapes it, and writeLine. The program name and the writer are plain
 * globals without a lock, so set them before other threads report.
 */
#include "tool_messages.hpp"

#include <cstdio>

namespace zelvo::tools {

namespace {

// Only the pointer is kept: the string given to setProgramName must outlive every later message.
const char* gProgram = "zelvo";
MessageWriter gWriter = nullptr;

void writeLine(const std::string& line) {
    if (gWriter != nullptr) {
        gWriter(line);
        return;
    }
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

// The length of the UTF-8 sequence at text[at], or 0 when it is not one
// (overlong forms, surrogates and values above U+10FFFF are not).
std::size_t utf8Length(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    unsigned value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1FU;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0FU;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07U;
    } else {
        return 0;
    }
    // Comes before the continuation bytes are read, so a sequence cut off by the end of the text
    // gives 0.
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0U) != 0x80U) return 0;
        value = (value << 6) | (byte(at + i) & 0x3FU);
    }
    // Indexed by length: E0 80 80 decodes to 0, below 0x800, and is refused as overlong.
    const unsigned smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    if (value >= 0x80 && value <= 0x9F) return 0;  // the C1 control characters
    return length;
}

}  // namespace

void setProgramName(const char* name) { gProgram = name; }

const char* programName() { return gProgram; }

std::string escapedText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
            ++at;
            continue;
        }
        // When the sequence is not valid only its first byte is escaped and the scan resumes at
        // the next: E2 41 becomes \xE2A.
        if (const std::size_t length = c >= 0x80 ? utf8Length(text, at) : 0; length != 0) {
            out.append(text.substr(at, length));
            at += length;
            continue;
        }
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
        out += escaped;
        ++at;
    }
    return out;
}

std::string messageLine(std::string_view where, std::string_view what) {
    std::string line = gProgram;
    line += ": ";
    if (!where.empty()) {
        line += escapedText(where);
        line += ": ";
    }
    line += escapedText(what);
    line += '\n';
    return line;
}

void setMessageWriter(MessageWriter writer) { gWriter = writer; }

void report(std::string_view where, std::string_view what) { writeLine(messageLine(where, what)); }

void warn(std::string_view where, std::string_view what) {
    writeLine(messageLine(where, "warning: " + std::string(what)));
}

void reportUsageError(std::string_view what, std::string_view usage) {
    // The usage text is added after the escaping, which would turn its line ends into \x0A.
    writeLine(messageLine({}, what) + std::string(usage) + "Try '" + gProgram + " --help'.\n");
}

}  // namespace zelvo::tools
