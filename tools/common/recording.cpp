/*
 * Writes line traffic to a file as JSON Lines through a background writer. The constructor opens
 * the file and queues the header, then frame and skipped each build one line and pass it to put;
 * the writer's callback, writeLine, appends it or cuts the file back. The descriptor and the
 * length of the whole lines are shared with the writer's callbacks, not kept in the class. When
 * the file does not open, writer_ stays null: put then does nothing and error gives the reason
 * from the open.
 */
#include "recording.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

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

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, a byte from 0x80 up would be negative and be taken for a control
        // character without this cast.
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
    // Taken from the same reading of the clock as the seconds, so that the two cannot straddle a
    // change of second.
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
    // whole grows only after a complete line, so that it stays the point to cut back to.
    if (written >= 0 && static_cast<std::size_t>(written) == line.size()) {
        file.whole += static_cast<long long>(line.size());
        return 0;
    }
    // A short write sets no errno, so it is reported as a full disk.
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
    // Both callbacks hold this pointer, so the descriptor and the length last as long as either
    // callback does, even beyond this object.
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
    // Queued before the constructor returns, so that it goes ahead of the entries; RecordingReader
    // refuses a file that starts with anything else.
    put("{\"type\":\"header\",\"tool\":" + quoted(tool) + ",\"version\":" + quoted(toolsVersion()) +
        ",\"port\":" + quoted(port) + ",\"line\":" + quoted(line) + ",\"start\":" + quoted(utcNow()) + "}\n");
}

RecordingWriter::~RecordingWriter() {
    if (writer_ == nullptr) return;
    // A caller that has already called finish has had its wait, so the 500 ms are not added to it.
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
    // Bytes of another length or without the sync byte are recorded as skipped. The checksum is
    // not looked at here, yet RecordingReader refuses a frame whose checksum is wrong, so the
    // caller has to check it.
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
    // An empty run would give an empty "bytes", which the reader refuses as hex.
    if (count == 0) return;
    put("{\"type\":\"skipped\",\"us\":" + std::to_string(micros) +
        ",\"bytes\":" + quoted(hexBytes(bytes, count)) + "}\n");
}

void RecordingWriter::put(std::string line) {
    if (writer_ != nullptr) writer_->put(std::move(line));
}

bool RecordingWriter::finish(int milliseconds) {
    // Set whatever the flush brings, so that the destructor does not wait a second time.
    finishing_ = true;
    return writer_ != nullptr && writer_->flush(std::chrono::milliseconds(milliseconds));
}

}  // namespace zelvo::tools
