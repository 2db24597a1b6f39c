// Judges a host's traffic as an installer needs it judged, whatever program
// the host is: a camera left moving after the host fell silent, the line
// busy back to back (a stop would queue behind it), frames faster than the
// line carries, one frame repeated while frames for other addresses wait
// behind it, frames for addresses nobody simulates, bad checksums and bytes
// that are no frame. Each finding is said once when it starts and once when
// it ends, each with the time it really had. Pure: it sees only the times and
// bytes it is given; an event may carry a time before one already seen (a
// torn frame known only when the next frame came), and keeps it.
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "camera_model.hpp"
#include "pelco_decoder.hpp"

namespace zelvo::camsim {

struct AuditLimits {
    double frameSeconds = 7 * 10 / 4800.0;  // one frame's time on the line at its speed
    double busySeconds = 2.0;               // back to back for longer: a stop would wait behind it
    double runawaySeconds = 30.0;           // motion left running this long after the host's last frame
    // One frame repeated back to back for a second or more, as more than this
    // share of the line's frames, while frames for other addresses come
    // between: they wait behind the repeats.
    double repeatShare = 0.5;
    double quietSeconds = 5.0;  // a run of faults is over after this long without one
};

class TrafficAudit {
public:
    struct Finding {
        double time = 0;  // seconds, on the caller's clock
        bool ended = false;
        std::string rule;  // the rule's name: "runaway", "busy", ...
        std::string text;
    };

    // addresses: those the simulator has cameras for.
    TrafficAudit(const std::vector<int>& addresses, const AuditLimits& limits);

    // A frame with a right checksum came at time (seconds on any steady clock).
    void frame(double time, const tools::PelcoBytes& bytes);
    void badChecksum(double time);
    void skipped(double time, std::size_t count);
    // Time has passed with nothing on the line.
    void advance(double time);
    // The run is over: every open finding ends.
    void end(double time);

    // The findings since the last call, in time order.
    std::vector<Finding> take();

    // One run of events close together: faults, repeats, frames back to back.
    struct Episode {
        double start = 0;
        double last = 0;
        std::size_t count = 0;   // events in it
        std::size_t amount = 0;  // what they carried (bytes skipped, ...)
        std::set<int> addresses;
        bool open(double now, double within) const { return count != 0 && now - last <= within; }
    };

    // What the audit keeps of one address, or of the line as a whole.
    struct Track {
        int address = 0;  // 0: the line
        bool simulated = true;
        std::size_t frames = 0;
        double last = 0;
        std::size_t lineAtRepeats = 0;  // the line's frames before the repeats' first
        bool moving = false;
        tools::PelcoBytes previous{};
        Episode repeats;   // identical frames one after another, the line back to back
        Episode unknown;   // frames for an address nobody simulates
        Episode busy;      // frames back to back
        Episode checksum;  // frames with a bad checksum
        Episode skipped;   // bytes that are no frame
    };

private:
    void evaluate(double now, bool ended);
    Track& track(int address);

    // An event's own time, and the audit's clock, which never goes back.
    double at(double time);

    AuditLimits limits_;
    double now_ = 0;
    std::size_t lineFrames_ = 0;
    std::string simulated_;  // "1, 2" for the messages
    Track line_;
    std::map<int, Track> addresses_;
    // A camera per simulated address, to tell from its frames whether it moves.
    std::map<int, CameraModel> cameras_;
    // The findings open now, by rule and address: when each started, and
    // its words for an end as they stood when it last held (the event that
    // ends it may change what they tell of).
    struct Open {
        double start = 0;
        std::string endWords;
    };
    std::map<std::pair<const void*, int>, Open> open_;
    std::vector<Finding> findings_;
};

}  // namespace zelvo::camsim
