#include "recording.hpp"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>

#include "options.hpp"
#include "pelco_decoder.hpp"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace zelvo::tools {

namespace {

// Longest line a reader takes: far more than any entry the tools write.
constexpr std::size_t kMaxLine = 64 * 1024;

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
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

// One line's object: flat, its values strings or whole numbers.
struct Value {
    bool isText = false;
    std::string text;
    long long number = 0;
};
using Object = std::map<std::string, Value>;

class ObjectParser {
public:
    explicit ObjectParser(const std::string& text) : text_(text) {}

    // The object, or none when the line is not one (why() says why).
    std::optional<Object> parse() {
        Object object;
        space();
        if (!take('{')) return fail("not a JSON object");
        space();
        if (take('}')) return finished(object);
        for (;;) {
            space();
            std::string key;
            if (!string(key)) return fail("a key is not a string");
            space();
            if (!take(':')) return fail("no ':' after \"" + key + "\"");
            space();
            Value value;
            if (peek() == '"') {
                value.isText = true;
                if (!string(value.text)) return fail("\"" + key + "\" is not a whole string");
            } else if (!integer(value.number)) {
                return fail("\"" + key + "\" is neither a string nor a whole number");
            }
            if (!object.emplace(key, value).second) return fail("\"" + key + "\" given twice");
            space();
            if (take('}')) return finished(object);
            if (!take(',')) return fail("the object is cut off or has no ',' between its fields");
        }
    }
    const std::string& why() const { return why_; }

private:
    char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
    bool take(char c) {
        if (peek() != c || at_ >= text_.size()) return false;
        ++at_;
        return true;
    }
    void space() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r')) ++at_;
    }
    std::optional<Object> fail(const std::string& why) {
        why_ = why;
        return std::nullopt;
    }
    std::optional<Object> finished(Object& object) {
        space();
        if (at_ != text_.size()) return fail("text after the object");
        return std::move(object);
    }
    bool string(std::string& out) {
        if (!take('"')) return false;
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"') return true;
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size()) return false;
            const char e = text_[at_++];
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    if (at_ + 4 > text_.size()) return false;
                    unsigned code = 0;
                    for (int i = 0; i < 4; ++i) {
                        const char h = text_[at_++];
                        if (!std::isxdigit(static_cast<unsigned char>(h))) return false;
                        code = code * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(h))
                                                                     ? h - '0'
                                                                     : std::tolower(h) - 'a' + 10);
                    }
                    // The tools write ASCII; anything else reads as '?'.
                    out += code < 0x80 ? std::string(1, static_cast<char>(code)) : std::string("?");
                    break;
                }
                default:
                    return false;
            }
        }
        return false;
    }
    bool integer(long long& out) {
        const std::size_t start = at_;
        if (peek() == '-') ++at_;
        const std::size_t digits = at_;
        while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_]))) ++at_;
        if (at_ == digits || at_ - digits > 15) return false;
        if (peek() == '.' || peek() == 'e' || peek() == 'E') return false;
        out = std::stoll(text_.substr(start, at_ - start));
        return true;
    }

    const std::string& text_;
    std::size_t at_ = 0;
    std::string why_;
};

// "FF 01 00 07 00 05 0D", upper-case pairs, one space between.
std::optional<std::vector<std::uint8_t>> hexList(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size(); i += 3) {
        if (i + 1 >= text.size() || (i + 2 < text.size() && text[i + 2] != ' ')) return std::nullopt;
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
    if (bytes.empty() || text.back() == ' ') return std::nullopt;
    return bytes;
}

const Value* find(const Object& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &it->second;
}

}  // namespace

namespace {

// The file as the writer's thread keeps it.
struct RecordingFile {
    int descriptor = -1;
    long long whole = 0;  // the length of the whole lines in it
};

// Writes one line: 0, or the errno of a failed or short write, the file
// then cut back to its last whole line.
int writeLine(RecordingFile& file, const std::string& line) {
#if defined(_WIN32)
    const int written = _write(file.descriptor, line.data(), static_cast<unsigned>(line.size()));
#else
    ssize_t written = 0;
    do {
        written = ::write(file.descriptor, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
#endif
    if (written >= 0 && static_cast<std::size_t>(written) == line.size()) {
        file.whole += static_cast<long long>(line.size());
        return 0;
    }
    const int error = written < 0 ? errno : ENOSPC;
#if defined(_WIN32)
    _chsize_s(file.descriptor, file.whole);
#else
    if (::ftruncate(file.descriptor, static_cast<off_t>(file.whole)) != 0) {
        // The partial line stays; nothing more can be done for it.
    }
#endif
    return error;
}

void closeFile(const RecordingFile& file) {
#if defined(_WIN32)
    _close(file.descriptor);
#else
    ::close(file.descriptor);
#endif
}

}  // namespace

RecordingWriter::RecordingWriter(const std::string& path, const std::string& tool, const std::string& port,
                                 const std::string& line)
    : start_(std::chrono::steady_clock::now()) {
    auto file = std::make_shared<RecordingFile>();
#if defined(_WIN32)
    file->descriptor = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    // Not blocking while it opens: a FIFO nobody reads is an error, not a
    // wait; the writes then block, in the writer's thread.
    file->descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
    if (file->descriptor >= 0) {
        ::fcntl(file->descriptor, F_SETFL, ::fcntl(file->descriptor, F_GETFL) & ~O_NONBLOCK);
    }
#endif
    if (file->descriptor < 0) {
        openError_ = std::strerror(errno);
        return;
    }
    writer_ = std::make_unique<BackgroundWriter>(
        BackgroundWriter::Setup{kCapacity, BackgroundWriter::WhenFull::DropAndCount, nullptr, false},
        [file](const std::string& text, const BackgroundWriter::Quit&) { return writeLine(*file, text); },
        [file] { closeFile(*file); });
    put("{\"type\":\"header\",\"tool\":" + quoted(tool) + ",\"version\":" + quoted(toolsVersion()) +
        ",\"port\":" + quoted(port) + ",\"line\":" + quoted(line) + ",\"start\":" + quoted(utcNow()) + "}\n");
}

RecordingWriter::~RecordingWriter() {
    if (writer_ == nullptr) return;
    if (!finishing_) finish(500);
    writer_->close(std::chrono::milliseconds(0));
}

bool RecordingWriter::ok() const { return writer_ != nullptr && writer_->error() == 0; }

std::string RecordingWriter::error() const {
    if (writer_ == nullptr) return openError_;
    const int error = writer_->error();
    return error == 0 ? std::string() : std::strerror(error);
}

std::size_t RecordingWriter::dropped() const { return writer_ == nullptr ? 0 : writer_->dropped(); }

long long RecordingWriter::now() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_)
        .count();
}

void RecordingWriter::frame(long long micros, const std::uint8_t* bytes, std::size_t count) {
    const auto frame = asFrame(bytes, count);
    if (!frame) {
        skipped(micros, bytes, count);
        return;
    }
    put("{\"type\":\"frame\",\"us\":" + std::to_string(micros) +
        ",\"bytes\":" + quoted(hexBytes(bytes, count)) + ",\"address\":" + std::to_string((*frame)[1]) +
        ",\"decoding\":" + quoted(describeCommand(decodeCommand(*frame))) + "}\n");
}

void RecordingWriter::skipped(long long micros, const std::uint8_t* bytes, std::size_t count) {
    if (count == 0) return;
    put("{\"type\":\"skipped\",\"us\":" + std::to_string(micros) +
        ",\"bytes\":" + quoted(hexBytes(bytes, count)) + "}\n");
}

void RecordingWriter::put(std::string line) {
    if (writer_ != nullptr) writer_->put(std::move(line));
}

bool RecordingWriter::finish(int milliseconds) {
    finishing_ = true;
    return writer_ != nullptr && writer_->flush(std::chrono::milliseconds(milliseconds));
}

RecordingReader::RecordingReader(const std::string& path) {
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) {
        error_ = std::strerror(errno);
        return;
    }
    std::string header;
    if (!readLine(header)) {
        if (error_.empty()) error_ = "line 1: no header (an empty file)";
        return;
    }
    ObjectParser parser(header);
    const std::optional<Object> object = parser.parse();
    if (!object) {
        error_ = lineError(parser.why());
        return;
    }
    const Value* type = find(*object, "type");
    if (type == nullptr || !type->isText || type->text != "header") {
        error_ = lineError("not a recording's header");
        return;
    }
    for (const auto& [key, target] : {std::pair{"tool", &tool_}, {"port", &port_}, {"line", &line_}}) {
        const Value* value = find(*object, key);
        if (value == nullptr || !value->isText) {
            error_ = lineError(std::string("the header has no \"") + key + "\"");
            return;
        }
        *target = value->text;
    }
}

RecordingReader::~RecordingReader() {
    if (file_ != nullptr) std::fclose(file_);
}

std::string RecordingReader::lineError(const std::string& why) const {
    return "line " + std::to_string(number_) + ": " + why;
}

bool RecordingReader::readLine(std::string& text) {
    text.clear();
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
        ObjectParser parser(text);
        const std::optional<Object> object = parser.parse();
        if (!object) {
            error_ = lineError(parser.why());
            return std::nullopt;
        }
        const Value* type = find(*object, "type");
        const Value* micros = find(*object, "us");
        const Value* bytes = find(*object, "bytes");
        const bool frame = type != nullptr && type->isText && type->text == "frame";
        if (!frame && (type == nullptr || !type->isText || type->text != "skipped")) {
            error_ = lineError("neither a frame nor a run of skipped bytes");
            return std::nullopt;
        }
        if (micros == nullptr || micros->isText || micros->number < 0) {
            error_ = lineError("no time in microseconds (\"us\")");
            return std::nullopt;
        }
        if (micros->number < lastMicros_) {
            error_ = lineError("its time is before the line's above");
            return std::nullopt;
        }
        const auto hex = bytes != nullptr && bytes->isText ? hexList(bytes->text) : std::nullopt;
        if (!hex) {
            error_ = lineError("no bytes in hex (\"bytes\")");
            return std::nullopt;
        }
        if (frame) {
            const Value* address = find(*object, "address");
            const Value* decoding = find(*object, "decoding");
            if (!asFrame(hex->data(), hex->size())) {
                error_ = lineError("a frame's bytes are seven, the first FF");
                return std::nullopt;
            }
            if (address == nullptr || address->isText || address->number != (*hex)[1]) {
                error_ = lineError("the address is not the frame's");
                return std::nullopt;
            }
            if (decoding == nullptr || !decoding->isText) {
                error_ = lineError("a frame without its decoding");
                return std::nullopt;
            }
        }
        lastMicros_ = micros->number;
        return RecordedBytes{frame, micros->number, *hex};
    }
    return std::nullopt;
}

}  // namespace zelvo::tools
