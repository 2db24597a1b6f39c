/*
 * Reads a recording back and checks each line before an entry is given out. The constructor opens
 * the file and reads the header at once; each next then takes one line through readLine and
 * nextByte, parses it as a JSON object, and checks its fields, hex bytes, checksum, address and
 * time in turn. error_ and cutOff_ are the lasting state: once either is set, next gives nothing
 * more. whole and field read values without checking them, so checkFields has to pass first.
 */
#include <cerrno>
#include <cstring>
#include <iterator>

#include "json_object.hpp"
#include "pelco_decoder.hpp"
#include "recording.hpp"

namespace zelvo::tools {

namespace {

// The fields of each kind of line, every one required; a field is text or a
// whole number.
struct FieldRule {
    const char* name;
    // True for a whole number, false for a string.
    bool whole;
};
// One kind of line: the value its "type" must have and the fields that go with it.
struct LineKind {
    const char* type;
    const FieldRule* fields;
    std::size_t count;
};
constexpr FieldRule kHeaderFields[] = {{"type", false}, {"tool", false}, {"version", false},
                                       {"port", false}, {"line", false}, {"start", false}};
constexpr FieldRule kFrameFields[] = {
    {"type", false}, {"us", true}, {"bytes", false}, {"address", true}, {"decoding", false}};
constexpr FieldRule kSkippedFields[] = {{"type", false}, {"us", true}, {"bytes", false}};
constexpr LineKind kHeader{"header", kHeaderFields, std::size(kHeaderFields)};
constexpr LineKind kFrame{"frame", kFrameFields, std::size(kFrameFields)};
constexpr LineKind kSkipped{"skipped", kSkippedFields, std::size(kSkippedFields)};

constexpr std::uint64_t kLargestAddress = 255;

// Whether the line's fields are the kind's, each of its type; else why not.
std::string checkFields(const JsonObject& object, const LineKind& kind) {
    // Unknown fields are looked for first, then missing or mistyped ones, so a misspelt name is
    // reported as unknown rather than as missing. An empty result means that the line passed.
    for (const auto& [name, value] : object.fields) {
        bool known = false;
        for (std::size_t i = 0; i < kind.count; ++i) known = known || name == kind.fields[i].name;
        if (!known) return "unknown field \"" + name + "\"";
    }
    for (std::size_t i = 0; i < kind.count; ++i) {
        const FieldRule& rule = kind.fields[i];
        const auto found = object.fields.find(rule.name);
        if (found == object.fields.end()) return std::string("no \"") + rule.name + "\"";
        const JsonValue& value = found->second;
        if (!rule.whole && value.kind != JsonValue::Kind::String) {
            return std::string("\"") + rule.name + "\" is not a string";
        }
        if (rule.whole) {
            if (value.kind != JsonValue::Kind::Number)
                return std::string("\"") + rule.name + "\" is not a number";
            if (const WholeNumber whole = wholeNumber(value.text); !whole.value) {
                return std::string("\"") + rule.name + "\" is " + whole.why + ": " + value.text;
            }
        }
    }
    return {};
}

// Only for a field that checkFields has passed as a whole number: a missing name would throw, and
// the optional is read without a test.
std::uint64_t whole(const JsonObject& object, const char* name) {
    return *wholeNumber(object.fields.at(name).text).value;
}
// The reference points into object and must not outlive it; a missing name throws.
const std::string& field(const JsonObject& object, const char* name) { return object.fields.at(name).text; }

// "FF 01 00 07 00 05 0D": upper-case pairs, one space between; none when
// the text is not so.
std::optional<std::vector<std::uint8_t>> hexList(const std::string& text) {
    // n pairs with single spaces between them take 3n - 1 characters, so the remainder is 2: seven
    // bytes are 20 characters. Empty text has remainder 0 and is refused.
    if (text.size() % 3 != 2) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size(); i += 3) {
        // The last pair has no character after it; after the others there must be a space.
        if (i + 2 < text.size() && text[i + 2] != ' ') return std::nullopt;
        int value = 0;
        for (std::size_t k = i; k < i + 2; ++k) {
            const char c = text[k];
            if (c >= '0' && c <= '9') {
                value = value * 16 + (c - '0');
            } else if (c >= 'A' && c <= 'F') {
                value = value * 16 + (c - 'A' + 10);
            } else {
                return std::nullopt;
            }
        }
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return bytes;
}

// Reads exactly count decimal digits from at. False when the text is too short or holds another
// character, and value may then be partly filled.
bool digits(const std::string& text, std::size_t at, std::size_t count, int& value) {
    if (at + count > text.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// An RFC 3339 date and time, "2026-12-23T21:08:42.110Z" (T and Z in either
// case, a fraction of any length, or an offset such as +01:00).
bool dateTime(const std::string& text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    const auto is = [&](std::size_t at, char c) {
        return at < text.size() && (text[at] | 0x20) == (c | 0x20);
    };
    if (!digits(text, 0, 4, year) || !is(4, '-') || !digits(text, 5, 2, month) || !is(7, '-') ||
        !digits(text, 8, 2, day) || !is(10, 'T') || !digits(text, 11, 2, hour) || !is(13, ':') ||
        !digits(text, 14, 2, minute) || !is(16, ':') || !digits(text, 17, 2, second)) {
        return false;
    }
    // 2024 and 2000 are leap years, 1900 is not.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int monthDays[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month's range is tested before monthDays is indexed with it, so the order of these
    // conditions matters.
    if (year == 0 || month < 1 || month > 12 || day < 1 || day > monthDays[month - 1] || hour > 23 ||
        minute > 59 || second > 59) {
        return false;
    }
    // The index just after the seconds: "2026-12-23T21:08:42" is 19 characters long.
    std::size_t at = 19;
    if (is(at, '.')) {
        const std::size_t first = ++at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        // A point needs at least one digit after it.
        if (at == first) return false;
    }
    // Nothing may follow the Z. An offset such as +01:00 is six characters and must likewise end
    // the text.
    if (is(at, 'Z')) return at + 1 == text.size();
    int offsetHour = 0, offsetMinute = 0;
    return (is(at, '+') || is(at, '-')) && digits(text, at + 1, 2, offsetHour) && is(at + 3, ':') &&
           digits(text, at + 4, 2, offsetMinute) && offsetHour <= 23 && offsetMinute <= 59 &&
           at + 6 == text.size();
}

}  // namespace

// The header is read here, so tool, port and line are filled before the first next, or error says
// why not. A failure to open gives the system's message without a line number.
RecordingReader::RecordingReader(const std::string& path) : buffer_(64 * 1024) {
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) {
        error_ = std::strerror(errno);
        return;
    }
    readHeader();
}

RecordingReader::~RecordingReader() {
    if (file_ != nullptr) std::fclose(file_);
}

// Uses number_ as it stands, so the line must be counted before it is refused.
void RecordingReader::refuse(const std::string& why) {
    error_ = "line " + std::to_string(number_) + ": " + why;
}

// Gives one byte from buffer_, filling it again when it is used up.
int RecordingReader::nextByte() {
    if (bufferAt_ == bufferEnd_) {
        bufferAt_ = 0;
        bufferEnd_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
        if (bufferEnd_ == 0) return EOF;
    }
    // Through unsigned char, so that a byte FF comes out as 255 and is not taken for EOF.
    return static_cast<unsigned char>(buffer_[bufferAt_++]);
}

RecordingReader::Read RecordingReader::readLine(std::string& text, bool& lineEnd) {
    text.clear();
    lineEnd = false;
    int c = 0;
    // One byte more than the longest line: the CR of a CRLF.
    while ((c = nextByte()) != EOF && c != '\n') {
        // Stops an overlong line while it is being read, so text never grows past kLongestLine + 1
        // characters. The line is counted here because the count below is not reached.
        if (text.size() > kLongestLine) {
            ++number_;
            refuse("longer than 64 KiB");
            return Read::TooLong;
        }
        text += static_cast<char>(c);
    }
    lineEnd = c == '\n';
    // A line end at the very end of the file starts no further line, so no empty one is reported
    // or counted.
    if (!lineEnd && text.empty()) return Read::End;
    ++number_;
    // A CR is part of the line end only before an LF; on a last line without an LF it stays in the
    // text.
    if (lineEnd && !text.empty() && text.back() == '\r') text.pop_back();
    // The loop lets 65537 characters through for the sake of a CR; if the extra one was not a CR,
    // the line is too long after all.
    if (text.size() > kLongestLine) {
        refuse("longer than 64 KiB");
        return Read::TooLong;
    }
    return Read::Line;
}

void RecordingReader::readHeader() {
    std::string text;
    bool lineEnd = false;
    const Read read = readLine(text, lineEnd);
    if (read == Read::TooLong) return;
    if (read == Read::End) {
        error_ = "line 1: no header (an empty file)";
        return;
    }
    const JsonObject object = parseJsonObject(text);
    if (!object.error.empty()) return refuse(object.error);
    const auto type = object.fields.find("type");
    // Checked before the other fields, so that a JSON object of some other sort is named as no
    // header rather than by its first unknown field.
    if (type == object.fields.end() || type->second.kind != JsonValue::Kind::String ||
        type->second.text != "header") {
        return refuse("not a recording's header (\"type\":\"header\")");
    }
    if (const std::string why = checkFields(object, kHeader); !why.empty()) return refuse(why);
    if (!object.repeated.empty()) return refuse("\"" + object.repeated + "\" given twice");
    tool_ = field(object, "tool");
    if (tool_ != "zelvo-camsim" && tool_ != "zelvo-host") {
        return refuse("\"tool\" is neither zelvo-camsim nor zelvo-host: " + tool_);
    }
    if (!dateTime(field(object, "start"))) {
        return refuse("\"start\" is not a date and time such as 2026-12-23T21:08:42.110Z");
    }
    port_ = field(object, "port");
    line_ = field(object, "line");
}

std::optional<RecordedBytes> RecordingReader::next() {
    // Makes an end by refusal or cut-off final: later calls read nothing more.
    if (!error_.empty() || !cutOff_.empty() || file_ == nullptr) return std::nullopt;
    std::string line;
    bool lineEnd = false;
    // Covers both the end of the file and an overlong line; only the latter has set error_, which
    // is how the caller tells them apart.
    if (readLine(line, lineEnd) != Read::Line) return std::nullopt;
    const JsonObject object = parseJsonObject(line);
    // Looked at before the parser's error, so that a torn last line is not refused. With a line
    // end after it, the same text is not excused here.
    if (object.cutOff && !lineEnd) {
        // A write cut short where the file ends: what came before is whole.
        cutOff_ =
            "line " + std::to_string(number_) + ": cut off where the file ends; the lines above it are used";
        return std::nullopt;
    }
    if (!object.error.empty()) {
        refuse(object.error);
        return std::nullopt;
    }
    const auto type = object.fields.find("type");
    const std::string kind =
        type != object.fields.end() && type->second.kind == JsonValue::Kind::String ? type->second.text : "";
    // A missing "type", or one that is not a string, left kind empty and so falls to the refusal
    // of unknown kinds below.
    const bool frame = kind == kFrame.type;
    if (kind == kHeader.type) {
        refuse("a header after the first line");
        return std::nullopt;
    }
    if (!frame && kind != kSkipped.type) {
        refuse("neither a frame nor a run of skipped bytes (\"type\")");
        return std::nullopt;
    }
    // Has to come before whole and field are used below. "decoding" is only checked to be a
    // string; it is not compared with the bytes.
    if (const std::string why = checkFields(object, frame ? kFrame : kSkipped); !why.empty()) {
        refuse(why);
        return std::nullopt;
    }
    if (!object.repeated.empty()) {
        refuse("\"" + object.repeated + "\" given twice");
        return std::nullopt;
    }
    const std::uint64_t micros = whole(object, "us");
    const auto bytes = hexList(field(object, "bytes"));
    if (!bytes) {
        refuse("\"bytes\" is not bytes in hex such as \"FF 01 00 07 00 05 0D\"");
        return std::nullopt;
    }
    if (frame) {
        const auto seven = asFrame(bytes->data(), bytes->size());
        if (!seven) {
            refuse("a frame's bytes are seven, the first FF");
            return std::nullopt;
        }
        if (!checksumValid(*seven)) {
            refuse("checksum wrong: " + field(object, "bytes") + " is not a frame the camera takes");
            return std::nullopt;
        }
        const std::uint64_t address = whole(object, "address");
        if (address > kLargestAddress) {
            refuse("\"address\" is over 255");
            return std::nullopt;
        }
        // FF 01 00 07 00 05 0D must come with "address" 1, its second byte.
        if (address != (*seven)[1]) {
            refuse("\"address\" " + std::to_string(address) + " is not the frame's address byte " +
                   hexBytes(seven->data() + 1, 1) + " (" + std::to_string((*seven)[1]) + ")");
            return std::nullopt;
        }
    }
    // Equal times are allowed. lastMicros_ starts at 0, so the first entry may have any time.
    if (micros < lastMicros_) {
        refuse("its time is before the line's above");
        return std::nullopt;
    }
    // Moved on only after every check, so it holds the time of the last entry given out.
    lastMicros_ = micros;
    return RecordedBytes{frame, static_cast<long long>(micros), *bytes};
}

}  // namespace zelvo::tools
