// The dead-man rules of the panel's held controls, as pure logic: messages
// from the pages and the passing of time (given, never read from a clock)
// go in; what the line is to carry and what each page is to be told come
// out. Motion lasts only while its page keeps repeating the press.
//
//  - A press ends when released, when no repeat came within kHoldTimeout,
//    when its page pauses or closes, at Stop all, at a preset recall or an
//    address change on its camera, and when the panel ends. Ending a press
//    stops what it drove, except after a recall, which ended the motion
//    itself (a stop would cut the travel to the preset short).
//  - A press the rules ended stays ended: its repeats are ignored, and only
//    a new press (a new number) moves again.
//  - A camera has one holding page at a time; another page's press on it is
//    told busy and is over for good: it never takes the camera later.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zelvo::panel {

using HoldClock = std::chrono::steady_clock;
using HoldTime = HoldClock::time_point;
using PageId = std::uint64_t;

constexpr std::chrono::milliseconds kHoldTimeout{500};
// The page repeats a held press this often.
constexpr std::chrono::milliseconds kRepeatInterval{150};
// The driver's fastest pan and tilt speeds: a full deflection.
constexpr std::int32_t kPanFull = 8000;
constexpr std::int32_t kTiltFull = 4000;

// LineBack: a press made while the line was down, ended as it comes back
// (its reason on the page is lineDown too).
enum class EndReason {
    Released,
    Timeout,
    Pause,
    Closed,
    Preset,
    StopAll,
    Parameter,
    LineDown,
    LineBack,
    Ending,
    Count  // how many reasons there are; not a reason
};
const char* endReasonName(EndReason reason);
const char* endReasonText(EndReason reason);

enum class LensDrive { None, FocusNear, FocusFar, IrisOpen, IrisClose };

struct Motion {
    std::int32_t pan = 0;
    std::int32_t tilt = 0;
    std::int32_t zoom = 0;
    bool operator==(const Motion&) const = default;
    bool idle() const { return pan == 0 && tilt == 0 && zoom == 0; }
};

// The press whose end a stop carries out, for the time to its stop frame.
struct StopTiming {
    PageId page = 0;
    std::int64_t press = 0;
    HoldTime since;
};

// One thing for the line, in order.
struct LineOrder {
    enum class Kind {
        Move,        // motion: pan, tilt, zoom
        StopMotion,  // an automatic stop: sent only if the camera moves
        Lens,        // lens drive (None: its stop), sent whatever the camera does
        Aux,         // button pressed or released
        StopEvery,   // the operator's stop: every camera, moving or not
        Preset,      // name: goto, set, clear; number
        Parameter,   // name, text
    };
    Kind kind = Kind::Move;
    std::size_t camera = 0;
    Motion motion;
    LensDrive lens = LensDrive::None;
    LensDrive lensStopped = LensDrive::None;  // Lens with None: the drive it stops
    std::string name;
    std::string text;
    bool pressed = false;
    std::int32_t number = 0;
    std::string cause;  // for the trace
    std::optional<StopTiming> timing;
};

struct PageNote {
    enum class Kind { HoldEnded, Busy };
    Kind kind = Kind::HoldEnded;
    PageId page = 0;
    std::int64_t press = 0;
    std::size_t camera = 0;
    EndReason reason = EndReason::Released;
    PageId holder = 0;  // Busy: the page that holds the camera
};

struct HoldOutcome {
    std::vector<LineOrder> orders;
    std::vector<PageNote> notes;
    std::set<std::size_t> holdersChanged;  // cameras whose holder is another now
    void append(HoldOutcome&& other);
};

class Holds {
public:
    // maxSpeed: the ceiling of every page's limit, in percent.
    explicit Holds(std::size_t cameras, int maxSpeed = 100);

    HoldOutcome hold(PageId page, std::int64_t press, std::size_t camera, Motion motion, HoldTime now);
    HoldOutcome lens(PageId page, std::int64_t press, std::size_t camera, LensDrive drive, HoldTime now);
    HoldOutcome button(PageId page, std::int64_t press, std::size_t camera, const std::string& id,
                       bool pressed, HoldTime now);
    HoldOutcome release(PageId page, std::int64_t press, HoldTime now);
    HoldOutcome pause(PageId page, HoldTime now);
    HoldOutcome closed(PageId page, HoldTime now);
    // Ends the presses that were not repeated in time.
    HoldOutcome tick(HoldTime now);
    // Ends every press on one camera before a recall or an address change.
    HoldOutcome endCamera(std::size_t camera, EndReason reason, HoldTime now);
    // Every press of every page ends; one stop for every camera (the line
    // worker also releases the buttons whose release the line has not taken).
    HoldOutcome stopAll(HoldTime now);
    // Every press ends with its stop (the line failed, the panel ends).
    HoldOutcome endAll(EndReason reason, HoldTime now);
    // One page's limit, 1 percent of the full pan and tilt speeds to the
    // ceiling; it scales only that page's presses.
    HoldOutcome setSpeedLimit(PageId page, int percent);

    std::optional<PageId> holder(std::size_t camera) const { return cameras_.at(camera).holder; }
    int speedLimit(PageId page) const;
    int maxSpeed() const { return maxSpeed_; }

private:
    struct Press {
        enum class Kind { Motion, Lens, Button };
        Kind kind = Kind::Motion;
        PageId page = 0;
        std::int64_t id = 0;
        std::size_t camera = 0;
        Motion motion;
        LensDrive lens = LensDrive::None;
        std::string button;
        HoldTime last;
    };
    struct CameraHold {
        std::optional<PageId> holder;
        Motion sent;
        LensDrive lensSent = LensDrive::None;
        std::set<std::string> buttons;  // pressed by a held press
    };

    HoldOutcome start(Press press, HoldTime now);
    bool endedBefore(PageId page, std::int64_t press) const;
    Press* find(PageId page, std::int64_t press);
    void end(std::size_t index, EndReason reason, HoldTime now, HoldOutcome& out);
    template <typename Which>
    void endWhere(Which which, EndReason reason, HoldTime now, HoldOutcome& out);
    // Sends what differs between what the camera's presses want and what was
    // sent; timing names the press whose end this carries out.
    void settle(std::size_t camera, HoldOutcome& out, const std::optional<StopTiming>& timing);
    Motion limited(Motion motion, PageId page) const;

    std::vector<CameraHold> cameras_;
    std::vector<Press> presses_;
    // Presses the rules ended, kept for a while so that their repeats stay
    // ignored (busy ones among them).
    std::deque<std::pair<PageId, std::int64_t>> ended_;
    std::map<PageId, int> speedLimits_;  // pages that set their own
    int maxSpeed_;
};

}  // namespace zelvo::panel
