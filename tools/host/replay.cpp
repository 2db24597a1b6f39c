/*
 * Paces recorded frames onto the line and remembers, per address, the drive the last of them left,
 * so that moving cameras can be stopped afterwards. Replay::run waits for each frame's time,
 * writes it and hands it to sent, which prints, records and decodes it; the driver's own frames
 * reach sent through frameSent. stopMoving works from the drives gathered there, so it is called
 * from run's pause callback or once run has returned. The free functions settle the speed factor
 * and the line settings beforehand.
 */
#include "replay.hpp"

#include <cstdlib>

#include "driver_output.hpp"
#include "line_settings.hpp"
#include "tool_messages.hpp"

namespace zelvo::host {

namespace {

constexpr double kSlowestReplay = 0.01;
constexpr double kFastestReplay = 1000.0;

tools::PelcoCommand stillDrive() { return tools::PelcoCommand{tools::PelcoCommand::Kind::Motion}; }

}  // namespace

std::optional<double> parseReplaySpeed(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double factor = std::strtod(text.c_str(), &end);
    // Text after the number is refused, so "2x" gives none. The range test is negated so that NaN,
    // which fails both comparisons, is refused too.
    if (end != text.c_str() + text.size() || !(factor >= kSlowestReplay && factor <= kFastestReplay)) {
        return std::nullopt;
    }
    return factor;
}

ReplayLine replayLine(const std::string& recorded, const std::string& given, const std::string& documented,
                      const std::string& port) {
    ReplayLine chosen;
    const bool searched = recorded == "auto";
    const auto settings = searched ? std::nullopt : line::parseLineSettings(recorded);
    if (!given.empty()) {
        const auto override = line::parseLineSettings(given);
        // Settings are compared parsed, not as text; a side that does not parse counts as
        // different. chosen.settings stays empty, which leaves the choice to --line.
        if (!override || !settings || !(*override == *settings)) {
            chosen.note = "--line " + given + " overrides the recording's line settings " + recorded;
        }
        return chosen;
    }
    if (searched) {
        chosen.note =
            "the recording names no line settings (auto: the simulator searched the speed): "
            "sending at the driver's " +
            documented;
        return chosen;
    }
    if (!settings) {
        chosen.error = "the recording's line settings '" + recorded +
                       "' are not settings such as 4800,8N1; --line sets them for the replay";
        return chosen;
    }
    chosen.settings = settings->text();
    // A raw TCP port carries bytes only: the device server keeps its own
    // settings, and the recording's set the pace of the frames.
    if (port.rfind("socket://", 0) == 0 || port.rfind("socket-listen://", 0) == 0) {
        chosen.note = port + " takes no line settings: the recording's " + chosen.settings +
                      " sets only the pace; the device server's serial port must be set to it";
    }
    return chosen;
}

std::string untakenReplayLine(const std::string& port, const std::string& settings) {
    return port + " cannot take the recording's line settings " + settings +
           ", so nothing is sent; --line sets others";
}

// cameras_ is built first and given *this while the later members do not exist yet, so no observer
// call may come during its construction.
Replay::Replay(const loader::DriverExports& driver, line::Line* port, tools::OutputQueue& out,
               bool timestamps, const std::atomic<bool>& interrupt, tools::RecordingWriter* recording)
    : cameras_(driver, port, *this),
      port_(port),
      out_(out),
      timestamps_(timestamps),
      interrupt_(interrupt),
      recording_(recording) {}

void Replay::frameSent(const Camera&, const std::uint8_t* bytes, std::size_t count) { sent(bytes, count); }

void Replay::parameterChanged(const Camera&, const std::string& name, const std::string& value) {
    out_.put("parameter " + name + " changed to " + value + "\n");
}

void Replay::lineFailed(const std::string& port, const std::string& why) {
    tools::report({}, "the line failed (" + lineFailureReason(port, why) + "); nothing more is sent");
}

void Replay::sent(const std::uint8_t* bytes, std::size_t count) {
    if (recording_ != nullptr) recording_->frame(recording_->now(), bytes, count);
    out_.put((timestamps_ ? clock_.stamp() : std::string()) + tools::frameText(bytes, count).line() + "\n");
    const auto frame = tools::asFrame(bytes, count);
    // A camera takes only a frame with a right checksum.
    if (!frame || !tools::checksumValid(*frame)) return;
    const tools::PelcoCommand command = tools::decodeCommand(*frame);
    if (command.kind == tools::PelcoCommand::Kind::Motion) {
        drives_[(*frame)[1]] = command;
    } else if (command.kind == tools::PelcoCommand::Kind::GoToPreset) {
        // A recall ends the drive, so no stop is owed after it. Other kinds of command leave the
        // entry as it was.
        drives_[(*frame)[1]] = stillDrive();
    }
}

// True once the time has come, false on a failure or interrupt, even for a frame already due.
// Waits are sliced so that a failed output is noticed: 120 ms left is watched as 50, 50 and 20.
// Rounding up keeps a frame from going early.
bool Replay::waitUntil(Clock::time_point when) {
    constexpr std::int64_t kSlice = 50;
    for (;;) {
        if (failed() || interrupt_) return false;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()).count();
        if (left <= 0) return true;
        cameras_.watchLine(left < kSlice ? left : kSlice, interrupt_);
    }
}

Replay::Result Replay::run(tools::RecordingReader& reader, double speed, const std::function<bool()>& pause) {
    std::optional<Clock::time_point> origin;
    long long first = 0;
    // With speed 2, a frame 3,000,000 microseconds after the first is due 1.5 s after origin.
    const auto offset = [&](long long micros) {
        return std::chrono::microseconds(static_cast<long long>(static_cast<double>(micros - first) / speed));
    };
    while (const std::optional<tools::RecordedBytes> entry = reader.next()) {
        if (!entry->frame) continue;
        if (!origin) {
            origin = Clock::now();
            first = entry->micros;
        }
        for (;;) {
            if (waitUntil(*origin + offset(entry->micros))) {
                if (port_ == nullptr || line::wentOut(port_->write(entry->bytes.data(), entry->bytes.size())))
                    break;
                // An error text tells a failed line from a write cut short by a stop request.
                if (!port_->error().empty()) {
                    lineFailed_ = true;
                    lineFailed(port_->name(), port_->error());
                    return Result::LineFailed;
                }
                // A stop request cut the write short: the frame was not sent.
            }
            if (failed()) return Result::LineFailed;
            if (!pause()) return Result::Stopped;
            // The origin moves so that this frame is due at once and later ones keep their
            // distance: cut at 4 s, the frame of 5 s follows 1 s later.
            origin = Clock::now() - offset(entry->micros);
        }
        ++sent_;
        sent(entry->bytes.data(), entry->bytes.size());
    }
    return Result::Done;
}

void Replay::stopMoving() {
    // A failed standard output still has its cameras stopped.
    if (lineFailed_ || cameras_.lineFailed()) return;
    for (auto& [address, drive] : drives_) {
        if (!drive.moving()) continue;
        Camera* camera = cameras_.cameraAt(address);
        if (camera == nullptr) camera = cameras_.addCamera(address);
        // A stop made by a camera at another address would miss the moving one.
        if (camera == nullptr || camera->address() != address) {
            tools::report({}, "no stop for the camera at address " + std::to_string(address) +
                                  ": the driver takes no camera there");
            continue;
        }
        camera->stop();
        if (cameras_.lineFailed()) return;
        // Marked still only after the line check, so a later call sends no second stop.
        drive = stillDrive();
    }
}

}  // namespace zelvo::host
