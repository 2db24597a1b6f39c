/*
 * Turns bus events into JSON lines and reads them back by searching each line for its keys as
 * text, without a JSON parser. The reader therefore depends on the writer's exact form: no spaces
 * around colons, and bytes as hex pairs. Both constructors deal with the header, so entries can
 * follow at once. Each class keeps its first error and does no more work after it.
 */
#include "recording.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "options.hpp"
#include "pelco_decoder.hpp"

namespace zelvo::camsim {

namespace {

// Longest line a reader takes: far more than any entry the tools write.
constexpr std::size_t kMaxLine = 64 * 1024;

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, a byte such as 0xC3 would compare as negative and be escaped as a
        // control character without this cast.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(byte));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string utcNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The remainder keeps only the part below a second: a count of 5007 ms gives 7, printed as
    // .007.
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    char full[48];
    std::snprintf(full, sizeof full, "%s.%03dZ", text, static_cast<int>(millis));
    return full;
}

// The text of "key":"value" in a line the tools wrote; none when absent.
std::optional<std::string> field(const std::string& line, const std::string& key) {
    // The marker includes the opening quote, so a key whose value is a number is not found here;
    // number() reads those.
    const std::string marker = "\"" + key + "\":\"";
    const std::size_t at = line.find(marker);
    if (at == std::string::npos) return std::nullopt;
    const std::size_t start = at + marker.size();
    const std::size_t end = line.find('"', start);
    if (end == std::string::npos) return std::nullopt;
    return line.substr(start, end - start);
}

std::optional<long long> number(const std::string& line, const std::string& key) {
    const std::string marker = "\"" + key + "\":";
    const std::size_t at = line.find(marker);
    if (at == std::string::npos) return std::nullopt;
    char* end = nullptr;
    const long long value = std::strtoll(line.c_str() + at + marker.size(), &end, 10);
    // When no digits follow the key, strtoll leaves end where it began, which tells a missing
    // number from a real 0. Reading stops at the first other character, so "us":1500,"bytes" gives
    // 1500.
    if (end == line.c_str() + at + marker.size()) return std::nullopt;
    return value;
}

// Takes pairs of hex digits, with or without spaces between them: "FF 01" gives 255 and 1, while
// "F 01" gives none. Empty text gives an empty list, not a failure. Both digits are checked before
// std::stoi, which would throw on text it cannot convert.
std::optional<std::vector<std::uint8_t>> hexList(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        if (i + 1 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 1]))) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return bytes;
}

}  // namespace

RecordingWriter::RecordingWriter(const std::string& path, const std::string& port, const std::string& line) {
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) {
        // With the error set, writeLine returns at once, so the null file is never written to.
        error_ = std::strerror(errno);
        return;
    }
    writeLine("{\"type\":\"header\",\"tool\":\"zelvo-camsim\",\"version\":" + quoted(tools::toolsVersion()) +
              ",\"port\":" + quoted(port) + ",\"line\":" + quoted(line) + ",\"start\":" + quoted(utcNow()) +
              "}");
}

RecordingWriter::~RecordingWriter() {
    if (file_ != nullptr) std::fclose(file_);
}

void RecordingWriter::event(const CameraBus::Event& event, long long micros) {
    using Kind = CameraBus::Event::Kind;
    const std::string bytes = tools::hexBytes(event.bytes.data(), event.bytes.size());
    std::string line = "{\"type\":";
    switch (event.kind) {
        case Kind::Acted:
        case Kind::Refused:
        case Kind::Unknown:
        case Kind::OtherAddress: {
            // The decoder takes a fixed-size frame, so the event's bytes are copied into one;
            // these four kinds must hold no more than that.
            tools::PelcoBytes frame{};
            std::copy(event.bytes.begin(), event.bytes.end(), frame.begin());
            line += "\"frame\",\"us\":" + std::to_string(micros) + ",\"bytes\":" + quoted(bytes) +
                    ",\"address\":" + std::to_string(event.address) +
                    ",\"decoding\":" + quoted(tools::describeCommand(tools::decodeCommand(frame))) + "}";
            break;
        }
        case Kind::BadChecksum:
        case Kind::Skipped:
            line += "\"skipped\",\"us\":" + std::to_string(micros) + ",\"bytes\":" + quoted(bytes) + "}";
            break;
        default:
            return;
    }
    writeLine(line);
}

void RecordingWriter::writeLine(const std::string& line) {
    // A failed write may leave part of a line at the end of the file. Stopping for good after it
    // keeps later entries from being joined to that part.
    if (!error_.empty()) return;
    const std::string whole = line + "\n";
    // One write per line, flushed at once: what is in the file is whole.
    if (std::fwrite(whole.data(), 1, whole.size(), file_) != whole.size() || std::fflush(file_) != 0) {
        error_ = std::strerror(errno);
    }
}

RecordingReader::RecordingReader(const std::string& path) {
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) {
        error_ = std::strerror(errno);
        return;
    }
    std::string header;
    if (!readLine(header)) {
        // readLine also returns false for an overlong line and has then set its own error, which
        // must not be replaced by this one.
        if (error_.empty()) error_ = "line 1: no header (an empty file)";
        return;
    }
    if (field(header, "type") != "header") {
        error_ = "line 1: not a recording's header";
        return;
    }
    port_ = field(header, "port").value_or("");
    line_ = field(header, "line").value_or("");
}

RecordingReader::~RecordingReader() {
    if (file_ != nullptr) std::fclose(file_);
}

// Returns the next line without its newline, and false at the end of the file or on an overlong
// line. A last line with no newline still counts. A line of exactly 65536 bytes passes; one more
// byte is an error, reported under number_ + 1 because the line has not been counted yet.
bool RecordingReader::readLine(std::string& text) {
    text.clear();
    // An int, so that EOF stays distinct from a byte of 0xFF.
    int c = 0;
    while ((c = std::fgetc(file_)) != EOF && c != '\n') {
        if (text.size() == kMaxLine) {
            error_ = "line " + std::to_string(number_ + 1) + ": longer than 64 KiB";
            return false;
        }
        text += static_cast<char>(c);
    }
    if (c == EOF && text.empty()) return false;
    ++number_;
    return true;
}

std::optional<RecordedBytes> RecordingReader::next() {
    if (!error_.empty() || file_ == nullptr) return std::nullopt;
    std::string text;
    while (readLine(text)) {
        if (text.empty()) continue;
        const auto bytes = field(text, "bytes");
        const auto micros = number(text, "us");
        const auto hex = bytes ? hexList(*bytes) : std::nullopt;
        if (!hex || !micros) {
            error_ = "line " + std::to_string(number_) + ": not a recorded frame or run of bytes";
            return std::nullopt;
        }
        return RecordedBytes{*micros, *hex};
    }
    return std::nullopt;
}

}  // namespace zelvo::camsim
