/*
 * Opens the port at one speed after another and passes what it reads to a frame finder, new for
 * each speed so that no partial frame carries over. Two plausible frames end the search, and the
 * open line goes to the caller with the bytes read so far. Otherwise the round is reported and
 * begins again. In the result, a line means success, an error means the port failed, and neither
 * means the search was stopped.
 */
#include "speed_search.hpp"

#include <chrono>

#include "line_doctor.hpp"
#include "pelco_decoder.hpp"

namespace zelvo::camsim {

namespace {

// Each read waits only this long, so the deadline and stopped() are checked often even on a silent
// line.
constexpr int kReadMs = 50;
constexpr std::size_t kKeptBytes = 4096;

}  // namespace

std::string searchedSpeeds() {
    // Names the two ends of the list, so the list must run from slowest to fastest.
    return std::to_string(kStandardSpeeds.front()) + " to " + std::to_string(kStandardSpeeds.back()) +
           " baud, 8N1";
}

SpeedSearch::SpeedSearch(std::string port, const line::LineSettings& framing, Say say)
    : port_(std::move(port)), framing_(framing), say_(std::move(say)) {}

SpeedSearch::Found SpeedSearch::run(const std::function<bool()>& stopped) {
    Found found;
    while (!stopped()) {
        int speedsWithBytes = 0;
        for (const int speed : kStandardSpeeds) {
            line::LineSettings settings = framing_;
            settings.baud = speed;
            line::OpenedLine opened = line::openLine(port_, settings);
            if (!opened.line) {
                found.error = opened.error;
                return found;
            }
            tools::FrameFinder finder;
            std::vector<std::uint8_t> bytes;
            auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kListenMs);
            int frames = 0;
            std::uint8_t buffer[256];
            while (std::chrono::steady_clock::now() < until && !stopped()) {
                const line::Line::ReadResult result = opened.line->read(buffer, sizeof buffer, kReadMs);
                if (result.status == line::Line::ReadStatus::Closed ||
                    result.status == line::Line::ReadStatus::Failed) {
                    found.error =
                        opened.line->error().empty() ? port_ + ": the line hung up" : opened.line->error();
                    return found;
                }
                for (std::size_t i = 0; i < result.count; ++i) {
                    // At 4096 bytes the oldest 2048 go before the new one is added, so a busy line
                    // cannot grow the buffer without end and the latest bytes stay.
                    if (bytes.size() == kKeptBytes)
                        bytes.erase(bytes.begin(), bytes.begin() + kKeptBytes / 2);
                    bytes.push_back(buffer[i]);
                    const tools::FrameFinder::Step step = finder.feed(buffer[i]);
                    // A frame that is not plausible is passed over like any other byte: its bytes
                    // are kept, but it does not count towards staying.
                    if (!step.frame || !tools::plausibleFrame(*step.frame)) continue;
                    // One frame among other bytes may be chance: a second one
                    // settles it, and the search listens longer for it.
                    if (++frames == 1) {
                        // A first frame 900 ms into the window moves the end to 1900 ms. Only the
                        // first one does this.
                        until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kListenMs);
                    }
                    if (frames == kFramesToStay) {
                        say_("speed search: frames at " + std::to_string(speed) + " baud, " +
                             settings.text() + ": staying at " + std::to_string(speed));
                        found.line = std::move(opened.line);
                        found.settings = settings;
                        found.bytes = std::move(bytes);
                        return found;
                    }
                }
            }
            // Checked before the report, so a round cut short is not announced as a finished
            // search.
            if (stopped()) return found;
            // Counts speeds, not bytes, and serves only to tell a silent line from one with bytes
            // but no frames.
            if (!bytes.empty()) ++speedsWithBytes;
        }
        say_(speedsWithBytes == 0
                 ? "speed search: no bytes at any speed from " + searchedSpeeds() + "; listening again"
                 : "speed search: bytes but no frames at any speed from " + searchedSpeeds() +
                       ": not a speed setting; the line doctor (--line 4800,8N1) tells swapped A/B wires and "
                       "noise apart; listening again");
    }
    return found;
}

}  // namespace zelvo::camsim
