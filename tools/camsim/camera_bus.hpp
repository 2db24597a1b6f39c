// The cameras on one line: each at its own address with its own state. Takes
// the bytes as they come off the line, finds the frames, hands each to the
// camera it is for and says, one line per event, what happened: a frame
// carried out, refused or ignored, bytes skipped, a frame cut off. Not
// thread-safe: a caller feeding it on one thread and showing the cameras on
// another holds a lock of its own around both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "camera_model.hpp"
#include "pelco_decoder.hpp"
#include "pelco_p.hpp"

namespace zelvo::camsim {

class CameraBus {
public:
    struct Event {
        enum class Kind {
            Acted,         // a camera carried the frame out
            Refused,       // a camera refused it (contradictory bits, preset 0, ...)
            Unknown,       // a camera did not know the command
            OtherAddress,  // no camera here has the frame's address
            BadChecksum,   // one frame's bytes with a wrong checksum, nothing else
            Skipped,       // bytes that were no part of a frame (a rejected one's included)
            CutOff,        // the start of a frame, then the line ended
            Notice,        // news of the line itself: a host connected or left
            Diagnosis,     // the line doctor's word on bytes that hold no frame
            PelcoP,        // a frame of the other protocol, shown, not carried out
        };
        Kind kind = Kind::Acted;
        std::vector<std::uint8_t> bytes;  // the frame, the skipped bytes or the cut-off start
        int address = 0;                  // the frame's address byte
        std::string line;                 // as the simulator prints it
        std::string reason;               // a refusal's: "left and right both set"
        // BadChecksum, or Skipped bytes that hold a whole frame with a wrong
        // checksum (at most one: the next sync byte ends the run); not the
        // start of a torn frame that a later sync byte cut short.
        bool badChecksum = false;
        // Seconds on the run's clock: when the event's first byte came; an
        // event without bytes, when it was said. Set by the line monitor.
        double time = 0;
        // When each of the bytes came (the reads they came in); set with time.
        std::vector<double> byteTimes;

        // The event's bytes that are neither a frame nor a frame with a bad
        // checksum: what the summary and the audit count as bytes holding no frame.
        std::size_t noFrameBytes() const {
            if (kind != Kind::Skipped && kind != Kind::BadChecksum) return 0;
            const std::size_t frame = badChecksum ? tools::kPelcoFrameSize : 0;
            return bytes.size() > frame ? bytes.size() - frame : 0;
        }

        static Event notice(std::string text) {
            Event event;
            event.kind = Kind::Notice;
            event.line = std::move(text);
            return event;
        }
    };

    // How the line ended, for a frame cut off by it.
    enum class End { InputEnded, HungUp, HostLeft, Stopped };

    // Skipped bytes are reported in lines of at most this many.
    static constexpr std::size_t kSkippedPerLine = 16;

    // One camera per address (the simulator allows 1 to 255); an address
    // given twice is one camera.
    explicit CameraBus(const std::vector<int>& addresses);

    // The bytes as they came off the line; appends what they made happen.
    void feed(const std::uint8_t* bytes, std::size_t count, std::vector<Event>& out);
    // The line has gone quiet: reports skipped bytes still waiting.
    void quiet(std::vector<Event>& out);
    // The line ended: reports skipped bytes and a frame cut off.
    void end(End why, std::vector<Event>& out);

    // The camera at address, or null.
    CameraModel* camera(int address);
    const CameraModel* camera(int address) const;
    const std::map<int, CameraModel>& cameras() const { return cameras_; }

    // "state: ..." for one camera, "state of camera N: ..." for each of several.
    std::vector<std::string> stateLines() const;

private:
    void frame(const tools::PelcoBytes& bytes, std::vector<Event>& out);
    void skip(const PelcoPFinder::Step& step, std::vector<Event>& out);
    void reportSkipped(std::vector<Event>& out);

    std::map<int, CameraModel> cameras_;
    tools::FrameFinder finder_;
    // Among the bytes that hold no frame, frames of the other protocol.
    PelcoPFinder pelcoP_;
    // Bytes holding no frame, not reported yet, the first candidate
    // rejected among them, and whether a rejected one lies whole among them.
    std::vector<std::uint8_t> skipped_;
    std::optional<tools::PelcoBytes> rejected_;
    bool wholeRejected_ = false;
};

}  // namespace zelvo::camsim
