/*
 * Turns the pages' held presses into line orders and page notes. A press enters through start,
 * which also takes its repeats, and leaves through end or stopAll. After each change settle works
 * out what the camera's remaining presses want together, compares it with what was last ordered,
 * and emits only the difference. presses_ holds the live presses, cameras_ the holder and last
 * orders of each camera, and ended_ the presses whose late repeats must be ignored. Callers pass
 * the time in, must call tick regularly for timeouts to happen, and must carry out the returned
 * orders in sequence.
 */
#include "panel_holds.hpp"

#include <algorithm>
#include <iterator>

namespace zelvo::panel {

namespace {

// Enough to outlast every repeat a page still has in flight.
constexpr std::size_t kRemembered = 1024;

// A press is known by page and number together, so two pages may use the same number. Past
// kRemembered entries the oldest is forgotten.
void remember(std::deque<std::pair<PageId, std::int64_t>>& list, PageId page, std::int64_t press) {
    list.emplace_back(page, press);
    if (list.size() > kRemembered) list.pop_front();
}

bool listed(const std::deque<std::pair<PageId, std::int64_t>>& list, PageId page, std::int64_t press) {
    return std::find(list.begin(), list.end(), std::make_pair(page, press)) != list.end();
}

// Takes 64 bits so that a sum of several presses arrives whole before it is cut: 8000 + 8000 with
// full 8000 gives 8000. full must not be negative.
std::int32_t clamp(std::int64_t value, std::int32_t full) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, -full, full));
}

// Each reason's name on the page and its words there: whole sentences the
// page shows as they are.
struct EndReasonWords {
    EndReason reason;
    const char* name;
    const char* text;
};

// The rows must follow the enum's order because wordsFor uses the reason as an index. LineDown and
// LineBack share a name but differ in their sentence.
constexpr EndReasonWords kEndReasonWords[] = {
    {EndReason::Released, "released", "Released."},
    {EndReason::Timeout, "timeout",
     "Stopped: no repeat of the press arrived within 500 ms. Release and press again to move."},
    {EndReason::Pause, "pause",
     "Stopped: the page was hidden or lost the focus or the pointer. Release and press again to move."},
    {EndReason::Closed, "closed", "Stopped: the page closed."},
    {EndReason::Preset, "preset", "Ended by a preset recall. Release and press again to move."},
    {EndReason::StopAll, "stopAll", "Stopped by Stop all. Release and press again to move."},
    {EndReason::Parameter, "parameter",
     "Stopped: the camera's address changed. Release and press again to move."},
    {EndReason::LineDown, "lineDown",
     "The line is down: the stop could not be sent, the camera may be moving. Release and press again "
     "once the line is back."},
    {EndReason::LineBack, "lineDown",
     "Ended: the press was made while the line was down. Release and press again to move."},
    {EndReason::Ending, "ending", "Stopped: zelvo-host ends."},
};

// Each row's reason must equal its position, and the row count must equal Count. A swapped,
// doubled or missing row therefore stops the build instead of showing a page the wrong sentence.
constexpr bool everyReasonInItsPlace() {
    std::size_t index = 0;
    for (const EndReasonWords& words : kEndReasonWords) {
        if (static_cast<std::size_t>(words.reason) != index++) return false;
    }
    return index == static_cast<std::size_t>(EndReason::Count);
}
static_assert(everyReasonInItsPlace(), "kEndReasonWords has each EndReason once, in the enum's order");

// As a switch over the reasons would, a value outside the enum has "?".
const EndReasonWords& wordsFor(EndReason reason) {
    static constexpr EndReasonWords kNone{EndReason::Count, "?", "?"};
    const auto index = static_cast<std::size_t>(reason);
    return index < std::size(kEndReasonWords) ? kEndReasonWords[index] : kNone;
}

}  // namespace

const char* endReasonName(EndReason reason) { return wordsFor(reason).name; }

const char* endReasonText(EndReason reason) { return wordsFor(reason).text; }

// The other outcome's orders go after the ones already here, which keeps the sequence the line
// must follow. Its orders are moved from, so it should not be used afterwards.
void HoldOutcome::append(HoldOutcome&& other) {
    for (auto& order : other.orders) orders.push_back(std::move(order));
    for (auto& note : other.notes) notes.push_back(note);
    holdersChanged.insert(other.holdersChanged.begin(), other.holdersChanged.end());
}

// Keeping the ceiling at 1 or more also gives setSpeedLimit a valid range, since std::clamp needs
// its low bound not above its high one.
Holds::Holds(std::size_t cameras, int maxSpeed)
    : cameras_(cameras), maxSpeed_(std::clamp(maxSpeed, 1, 100)) {}

bool Holds::endedBefore(PageId page, std::int64_t press) const { return listed(ended_, page, press); }

// The pointer goes into presses_, so the next push_back or erase may leave it dangling.
Holds::Press* Holds::find(PageId page, std::int64_t press) {
    for (Press& each : presses_) {
        if (each.page == page && each.id == press) return &each;
    }
    return nullptr;
}

// Serves the first message of a press and its repeats alike; find tells them apart. A first
// message may claim the camera, while a repeat renews the time and may change the motion or the
// lens drive.
HoldOutcome Holds::start(Press press, HoldTime now) {
    HoldOutcome out;
    // An unknown camera or a press already ended gives an empty outcome: no order and no new note,
    // so late repeats stay silent.
    if (press.camera >= cameras_.size() || endedBefore(press.page, press.id)) return out;
    if (Press* known = find(press.page, press.id)) {
        // A press stays on its camera and its kind.
        if (known->camera != press.camera || known->kind != press.kind) return out;
        // Renewing last is what keeps the press from timing out in tick. If the repeat asks for
        // the same as before, settle finds no difference and orders nothing.
        known->last = now;
        known->motion = press.motion;
        known->lens = press.lens;
        settle(press.camera, out, std::nullopt);
        return out;
    }
    CameraHold& camera = cameras_[press.camera];
    if (camera.holder && *camera.holder != press.page) {
        // Over for good: a press that waited would take the camera by
        // itself the moment the holder lets go.
        remember(ended_, press.page, press.id);
        out.notes.push_back(
            {PageNote::Kind::Busy, press.page, press.id, press.camera, EndReason::Released, *camera.holder});
        return out;
    }
    // The holder is set before settle runs, because settle takes the speed limit from the holding
    // page.
    if (!camera.holder) {
        camera.holder = press.page;
        out.holdersChanged.insert(press.camera);
    }
    press.last = now;
    const std::size_t index = press.camera;
    // The press must be in presses_ before settle, which sees only what is stored there. The
    // camera index was copied out first because press is moved from here.
    presses_.push_back(std::move(press));
    settle(index, out, std::nullopt);
    return out;
}

HoldOutcome Holds::hold(PageId page, std::int64_t press, std::size_t camera, Motion motion, HoldTime now) {
    Press held;
    held.kind = Press::Kind::Motion;
    held.page = page;
    held.id = press;
    held.camera = camera;
    held.motion = motion;
    return start(std::move(held), now);
}

HoldOutcome Holds::lens(PageId page, std::int64_t press, std::size_t camera, LensDrive drive, HoldTime now) {
    Press held;
    held.kind = Press::Kind::Lens;
    held.page = page;
    held.id = press;
    held.camera = camera;
    held.lens = drive;
    return start(std::move(held), now);
}

HoldOutcome Holds::button(PageId page, std::int64_t press, std::size_t camera, const std::string& id,
                          bool pressed, HoldTime now) {
    // The button-up message is a plain release: page and press number are enough to find it, and
    // camera and id are not looked at.
    if (!pressed) return release(page, press, now);
    Press held;
    held.kind = Press::Kind::Button;
    held.page = page;
    held.id = press;
    held.camera = camera;
    held.button = id;
    // start compares camera and kind but not the button's name, so a repeat that names another
    // button is dropped here.
    if (Press* known = find(page, press); known != nullptr && known->button != id) return {};
    return start(std::move(held), now);
}

// Removes one press, then lets settle decide what its absence means: a stop if nothing else drives
// the camera, or a new motion if another press remains.
void Holds::end(std::size_t index, EndReason reason, HoldTime now, HoldOutcome& out) {
    // A copy, because the erase below destroys the element that settle and the note still need.
    const Press press = presses_[index];
    presses_.erase(presses_.begin() + static_cast<std::ptrdiff_t>(index));
    // A release was the page's own doing, so it gets no note; each other reason tells the page and
    // blocks the press's repeats.
    if (reason != EndReason::Released) {
        remember(ended_, press.page, press.id);
        out.notes.push_back({PageNote::Kind::HoldEnded, press.page, press.id, press.camera, reason});
    }
    settle(press.camera, out, StopTiming{press.page, press.id, now});
}

template <typename Which>
void Holds::endWhere(Which which, EndReason reason, HoldTime now, HoldOutcome& out) {
    // Goes backwards because end erases at index, which shifts only the presses already visited.
    // Each end settles on its own: with presses of pan 1000 and 2000 on one camera, ending both
    // can give a Move at 1000 before the StopMotion.
    for (std::size_t index = presses_.size(); index-- > 0;) {
        if (which(presses_[index])) end(index, reason, now, out);
    }
}

// start keeps at most one press for a page and number, so this ends one or none; a release of an
// unknown press does nothing.
HoldOutcome Holds::release(PageId page, std::int64_t press, HoldTime now) {
    HoldOutcome out;
    endWhere([&](const Press& each) { return each.page == page && each.id == press; }, EndReason::Released,
             now, out);
    return out;
}

HoldOutcome Holds::pause(PageId page, HoldTime now) {
    HoldOutcome out;
    endWhere([&](const Press& each) { return each.page == page; }, EndReason::Pause, now, out);
    return out;
}

HoldOutcome Holds::closed(PageId page, HoldTime now) {
    speedLimits_.erase(page);
    HoldOutcome out;
    endWhere([&](const Press& each) { return each.page == page; }, EndReason::Closed, now, out);
    return out;
}

HoldOutcome Holds::tick(HoldTime now) {
    HoldOutcome out;
    // Exactly 500 ms still holds. With a repeat each 150 ms, those at 150 and 300 may be lost as
    // long as the one at 450 arrives in time.
    endWhere([&](const Press& each) { return now - each.last > kHoldTimeout; }, EndReason::Timeout, now, out);
    return out;
}

HoldOutcome Holds::endCamera(std::size_t camera, EndReason reason, HoldTime now) {
    HoldOutcome out;
    if (camera >= cameras_.size()) return out;
    // With a single motion press on the camera, ending it then finds wanted and sent both idle and
    // orders no StopMotion. A held lens drive or button still gets its stop.
    if (reason == EndReason::Preset) {
        // The recall ends continuous motion on the camera itself.
        cameras_[camera].sent = Motion{};
    }
    endWhere([&](const Press& each) { return each.camera == camera; }, reason, now, out);
    return out;
}

// Does not go through end or settle: they would order a stop for each press, while here a single
// StopEvery covers all cameras. It goes out even when nothing is held.
HoldOutcome Holds::stopAll(HoldTime now) {
    HoldOutcome out;
    for (std::size_t index = presses_.size(); index-- > 0;) {
        const Press& press = presses_[index];
        remember(ended_, press.page, press.id);
        out.notes.push_back(
            {PageNote::Kind::HoldEnded, press.page, press.id, press.camera, EndReason::StopAll});
    }
    presses_.clear();
    for (std::size_t camera = 0; camera < cameras_.size(); ++camera) {
        CameraHold& hold = cameras_[camera];
        // The holder has to be looked at before the reset below, or the change of holder would go
        // unreported.
        if (hold.holder) out.holdersChanged.insert(camera);
        // Clears the record of motion, lens and buttons as well, so the next press on the camera
        // starts from idle and its order is sent.
        hold = CameraHold{};
    }
    LineOrder stop;
    stop.kind = LineOrder::Kind::StopEvery;
    stop.cause = "stop all";
    out.orders.push_back(stop);
    (void)now;
    return out;
}

HoldOutcome Holds::endAll(EndReason reason, HoldTime now) {
    HoldOutcome out;
    endWhere([](const Press&) { return true; }, reason, now, out);
    return out;
}

// The limit is stored even if the page holds nothing, for its later presses. With a ceiling of 60,
// asking for 80 stores 60 and asking for 0 stores 1.
HoldOutcome Holds::setSpeedLimit(PageId page, int percent) {
    speedLimits_[page] = std::clamp(percent, 1, maxSpeed_);
    HoldOutcome out;
    for (std::size_t camera = 0; camera < cameras_.size(); ++camera) {
        // Settling again makes the new limit act on motion in progress, without waiting for the
        // next repeat. A camera with no holder never equals a page.
        if (cameras_[camera].holder == page) settle(camera, out, std::nullopt);
    }
    return out;
}

int Holds::speedLimit(PageId page) const {
    const auto found = speedLimits_.find(page);
    return found == speedLimits_.end() ? maxSpeed_ : found->second;
}

// Pan 8000 at 50 percent becomes 4000; pan 50 at 1 percent divides to 0 and is raised to 1, and
// -50 to -1. Zoom passes unscaled, since settle has already cut it to -1, 0 or 1.
Motion Holds::limited(Motion motion, PageId page) const {
    const int limit = speedLimit(page);
    auto scale = [&](std::int32_t value) {
        const std::int64_t scaled = static_cast<std::int64_t>(value) * limit / 100;
        // A small deflection under a low limit still moves, at the slowest.
        if (scaled == 0 && value != 0) return value > 0 ? 1 : -1;
        return static_cast<int>(scaled);
    };
    return Motion{scale(motion.pan), scale(motion.tilt), motion.zoom};
}

// Rebuilds the camera's wanted state from all its presses instead of adjusting the old one, so
// presses may end in any order. Opposite presses cancel: pan 8000 and -8000 add up to 0 and give a
// StopMotion while both are still held.
void Holds::settle(std::size_t camera, HoldOutcome& out, const std::optional<StopTiming>& timing) {
    CameraHold& hold = cameras_[camera];
    std::int64_t pan = 0;
    std::int64_t tilt = 0;
    std::int64_t zoom = 0;
    LensDrive lens = LensDrive::None;
    std::set<std::string> buttons;
    bool any = false;
    for (const Press& press : presses_) {
        if (press.camera != camera) continue;
        any = true;
        switch (press.kind) {
            case Press::Kind::Motion:
                pan += press.motion.pan;
                tilt += press.motion.tilt;
                zoom += press.motion.zoom;
                break;
            case Press::Kind::Lens:
                // The latest press in the list wins; when it ends, an earlier lens press still
                // held takes over again.
                lens = press.lens;
                break;
            case Press::Kind::Button:
                buttons.insert(press.button);
                break;
        }
    }
    // The sum is cut to full deflection first and scaled after, so two presses of 8000 at 50
    // percent give 4000 and cannot get past the limit. With no holder there are no presses, and
    // idle stays idle under any limit.
    const Motion wanted = limited(Motion{clamp(pan, kPanFull), clamp(tilt, kTiltFull), clamp(zoom, 1)},
                                  hold.holder.value_or(0));
    const std::string cause =
        timing ? std::string("stop: ") + "press " + std::to_string(timing->press) + " ended" : "held";
    // Repeats of an unchanged press stop here, so the line does not carry the same Move again and
    // again.
    if (!(wanted == hold.sent)) {
        LineOrder order;
        order.camera = camera;
        order.cause = wanted.idle() ? cause : "hold";
        if (wanted.idle()) {
            order.kind = LineOrder::Kind::StopMotion;
            order.timing = timing;
        } else {
            order.kind = LineOrder::Kind::Move;
            order.motion = wanted;
        }
        out.orders.push_back(order);
        // Records what was ordered, not what the line has taken. If a caller dropped the order,
        // later calls would see no difference and not repeat it.
        hold.sent = wanted;
    }
    if (lens != hold.lensSent) {
        LineOrder order;
        order.kind = LineOrder::Kind::Lens;
        order.camera = camera;
        // Three cases follow: a drive that ends gets a stop with the timing, a drive that changes
        // gets a stop and then the new drive, and one that starts from None gets a single order.
        if (hold.lensSent != LensDrive::None && lens == LensDrive::None) {
            order.lensStopped = hold.lensSent;
            order.cause = cause;
            order.timing = timing;
        } else {
            // A change from FocusNear to IrisOpen gives two orders, first None with lensStopped
            // FocusNear, then IrisOpen. The copy is made before order.lens is set, so it still
            // carries None.
            if (hold.lensSent != LensDrive::None) {
                LineOrder stop = order;
                stop.lensStopped = hold.lensSent;
                stop.cause = "lens drive changes";
                out.orders.push_back(stop);
            }
            order.lens = lens;
            order.cause = "hold";
        }
        out.orders.push_back(order);
        hold.lensSent = lens;
    }
    // Releases come before new presses, so a button that is no longer wanted is up before another
    // goes down.
    for (const std::string& id : hold.buttons) {
        if (buttons.count(id) == 0) {
            LineOrder order;
            order.kind = LineOrder::Kind::Aux;
            order.camera = camera;
            order.name = id;
            order.pressed = false;
            order.cause = cause;
            out.orders.push_back(order);
        }
    }
    // buttons is a set: two presses of the same button give one Aux order down, and its release
    // waits until both have ended.
    for (const std::string& id : buttons) {
        if (hold.buttons.count(id) == 0) {
            LineOrder order;
            order.kind = LineOrder::Kind::Aux;
            order.camera = camera;
            order.name = id;
            order.pressed = true;
            order.cause = "hold";
            out.orders.push_back(order);
        }
    }
    // Replaced only now, because both loops above compare the old set with the new one.
    hold.buttons = std::move(buttons);
    // The camera is freed when its last press of whatever kind is gone, not when it is idle:
    // presses that cancel each other out still keep other pages away.
    if (!any && hold.holder) {
        hold.holder.reset();
        out.holdersChanged.insert(camera);
    }
}

}  // namespace zelvo::panel
