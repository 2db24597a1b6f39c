/*
 * Runs the bench host's commands on a set of cameras and keeps account of what became of every
 * frame they cause. A command calls the current camera, whose driver hands its frames back through
 * frameSent; with a port they wait in the pacer, which reports each one as taken, not taken or not
 * known, and without a port they count as taken at once. Those reports keep the counters and a
 * state for each address under stateMutex_, and summary() reads both to say which cameras may
 * still be moving. Stopping, suspending and taking a line back choose their stop frames by what
 * the line carried, where that is known, rather than by what the driver made. A camera has to be
 * added before commands that drive one are run.
 */
#include "host_session.hpp"

#include <algorithm>
#include <chrono>

#include "capability_info.hpp"
#include "driver_output.hpp"
#include "number_text.hpp"
#include "pelco_decoder.hpp"
#include "stop_request.hpp"
#include "tool_messages.hpp"

namespace zelvo::host {

namespace {

// A scan's jog: slow enough to see, fast enough to notice.
constexpr std::int32_t kScanPanSpeed = 2000;

// The text for an unknown address must hold something other than digits: json() tells a number
// from it by that alone and writes null for it.
std::string addressText(const Camera& camera) {
    return camera.address() ? std::to_string(*camera.address()) : std::string("set by --init");
}

}  // namespace

HostSession::HostSession(const loader::DriverExports& driver, line::Line* port, tools::OutputQueue& out,
                         bool timestamps, const std::atomic<bool>& interrupt,
                         tools::RecordingWriter* recording)
    : port_(port),
      // The pacer writes to the line: the cameras hand their frames here.
      cameras_(driver, nullptr, *this),
      out_(out),
      timestamps_(timestamps),
      interrupt_(interrupt),
      recording_(recording) {
    // Done in the body, once every member is initialised, because the pacer's reports use the
    // counters, the mutex and the cameras.
    PacerListener& listener = *this;
    if (port_ != nullptr) pacer_ = std::make_unique<LinePacer>(*port_, listener);
}

// One frame sent to a camera at address 1, and that a stop, reads "1 frame sent, 0 replaced while
// waiting, 0 refused by the driver, 0 not taken by the line; camera 1 stopped" on a serial port.
// The count of frames not known appears only above 0, and "may be moving" wins over a stop handed
// over.
std::string SessionSummary::text() const {
    const char* frames = sent == 1 ? " frame" : " frames";
    std::string text = std::to_string(sent) + frames + (port ? " sent, " : " printed (no port), ") +
                       std::to_string(replaced) + " replaced while waiting, " + std::to_string(refused) +
                       " refused by the driver, " + std::to_string(notTaken) + " not taken by the line";
    if (notKnown > 0) text += ", " + std::to_string(notKnown) + " not known to have reached it";
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        text += (i == 0 ? "; camera " : ", camera ") + cameras[i].address +
                (cameras[i].mayBeMoving  ? " may be moving"
                 : cameras[i].handedOver ? " stop handed to the device server"
                                         : " stopped");
    }
    return text;
}

// Built from numbers and fixed words only, so nothing needs escaping; the free text in why is left
// out for that reason too. Unlike text(), it gives notKnown even at 0.
std::string SessionSummary::json() const {
    std::string text = "{\"port\":" + std::string(port ? "true" : "false") +
                       ",\"sent\":" + std::to_string(sent) + ",\"replaced\":" + std::to_string(replaced) +
                       ",\"refused\":" + std::to_string(refused) +
                       ",\"notTaken\":" + std::to_string(notTaken) +
                       ",\"notKnown\":" + std::to_string(notKnown) + ",\"cameras\":[";
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        // Only an address made of digits goes in as a bare number: "12" gives {"address":12,...},
        // "set by --init" gives {"address":null,...}.
        const bool known = !cameras[i].address.empty() &&
                           cameras[i].address.find_first_not_of("0123456789") == std::string::npos;
        text += std::string(i == 0 ? "" : ",") + "{\"address\":" + (known ? cameras[i].address : "null") +
                ",\"state\":\"" +
                (cameras[i].mayBeMoving  ? "may be moving"
                 : cameras[i].handedOver ? "handedOver"
                                         : "stopped") +
                "\"}";
    }
    return text + "]}\n";
}

// For when the last frames may not have arrived after all: a camera that was driven and counted as
// stopped becomes one that may be moving. One already in doubt keeps its own, more exact reason,
// and one never driven is left alone.
void SessionSummary::lastFramesNotKnown(const std::string& why) {
    for (CameraState& camera : cameras) {
        if (!camera.driven || camera.mayBeMoving) continue;
        camera.mayBeMoving = true;
        camera.why = why;
    }
}

// Once the server has closed its side in turn, a stop handed to it counts as a plain stop, so
// text() and json() say "stopped".
void SessionSummary::serverClosedInTurn() {
    for (CameraState& camera : cameras) camera.handedOver = false;
}

bool SessionSummary::anyMayBeMoving() const {
    for (const CameraState& camera : cameras) {
        if (camera.mayBeMoving) return true;
    }
    return false;
}

SessionSummary HostSession::summary() const {
    SessionSummary summary;
    summary.port = port_ != nullptr;
    // Held to the end, so that the counts and the camera states belong to the same moment while
    // frames are still being reported.
    const std::lock_guard<std::mutex> lock(stateMutex_);
    summary.sent = sent_;
    summary.replaced = replaced_;
    summary.refused = refused_;
    summary.notTaken = notTaken_;
    summary.notKnown = notKnown_;
    std::vector<int> listed;
    for (const auto& camera : cameras_.cameras()) {
        SessionSummary::CameraState state;
        state.address = addressText(*camera);
        if (camera->address()) {
            listed.push_back(*camera->address());
            // find, not operator[]: asking for a summary must not add an entry for an address no
            // frame went to. Without an entry the state keeps its defaults.
            if (const auto found = lineStates_.find(*camera->address()); found != lineStates_.end()) {
                state.mayBeMoving = found->second.mayBeMoving;
                state.why = found->second.why;
                state.driven = found->second.driven;
                state.handedOver = found->second.handedOver;
            }
        }
        summary.cameras.push_back(std::move(state));
    }
    // An address a camera left, still owed a stop the line did not take.
    for (const auto& [address, state] : lineStates_) {
        // A camera readdressed from 3 to 5 whose stop at 3 was not taken gives two entries: camera
        // 5 with its own state, and camera 3 as one that may be moving. Addresses listed above are
        // skipped, so none appears twice on this account.
        if (!state.mayBeMoving || std::find(listed.begin(), listed.end(), address) != listed.end()) continue;
        summary.cameras.push_back({std::to_string(address), true, state.why});
    }
    return summary;
}

void HostSession::stopAll() {
    // On a lost line an owed stop waits for the line to come back: sent now
    // it would only be listed as not sent once more.
    const bool asTheLine = pacer_ && !pacer_->lost();
    for (const auto& camera : cameras_.cameras()) {
        // Without a working line, or for a camera whose address is unknown, only the drive state
        // can decide. Otherwise the pacer does, and the stop then goes out even if the driver's
        // last frame was a stop already, since that frame may have been dropped.
        if (!asTheLine || !camera->address()) {
            camera->stopIfMoving();
        } else if (pacer_->mayMove(*camera->address())) {
            camera->stop();
        } else {
            // Its motion was dropped before it went out: nothing moves it.
            camera->lineStopped();
        }
    }
}

void HostSession::stopNow() {
    if (pacer_) {
        // The waiting frames go first, so that stopAll asks the pacer about motion that got out,
        // and no stop waits behind a motion nobody wants any more. The dropped frames count as
        // replaced.
        const std::size_t dropped = pacer_->endAll();
        // Released before stopAll: its stops come back through frameSent on this same thread,
        // which takes this mutex and would deadlock.
        const std::lock_guard<std::mutex> lock(stateMutex_);
        replaced_ += dropped;
    }
    stopAll();
}

// True once the pacer has nothing left to send, or when there is none; false on a stop, a lost
// line, a failed output or the end of the time. A negative limit waits without one.
bool HostSession::waitForLine(const std::atomic<bool>& stop, std::int64_t limitMs) {
    if (!pacer_) return true;
    // In slices, so that a failed standard output (its writer says so
    // later) ends the wait too.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        std::int64_t slice = 50;
        if (limitMs >= 0) {
            // Rounded up, so that a remainder below a millisecond still waits 1 ms instead of
            // ending early. A limit of 120 ms gives slices of about 50, 50 and 20.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
                    .count();
            if (left <= 0) return false;
            slice = std::min<std::int64_t>(slice, left);
        }
        if (pacer_->waitIdle(stop, slice)) return true;
        if (stop || pacer_->lost() || out_.failed()) return false;
    }
}

void HostSession::holdForSuspension(std::int64_t limitMs) {
    if (!pacer_) {
        cameras_.stopAll();
        return;
    }
    // Comes before the stops, so that the frames already waiting stay behind for resume() and the
    // stops can go ahead of them.
    pacer_->suspend();
    if (!pacer_->lost()) {
        for (const auto& camera : cameras_.cameras()) {
            // mayMove is about the camera as it is now, mayMoveAtLast below about it after the
            // waiting frames. A running camera whose stop still waits needs a stop now, yet is at
            // rest in the end, so its drive state is cleared as well.
            const bool moving = camera->address() ? pacer_->mayMove(*camera->address()) : camera->moving();
            if (moving) camera->stopAhead();
            // Nothing waits to move it again after the suspension.
            if (camera->address() && !pacer_->mayMoveAtLast(*camera->address())) camera->lineStopped();
        }
    }
    pacer_->waitStops(limitMs);
}

void HostSession::resume() {
    if (pacer_) pacer_->resume();
}

// Stops every camera the lost line left in doubt, then watches the new line until heldLeftMs says
// it has held long enough. The result is false only if the line was lost again; a stop request
// that cuts the watch short still gives true.
bool HostSession::takeLineBack(line::Line* back, std::int64_t limitMs, const std::function<int()>& heldLeftMs,
                               const std::atomic<bool>& stop) {
    pacer_.reset();  // the lost line's pacer is over
    port_ = back;
    PacerListener& listener = *this;
    pacer_ = std::make_unique<LinePacer>(*port_, listener);
    lineLost_ = false;
    std::vector<int> owed;
    for (const auto& camera : cameras_.cameras()) {
        // lineStates_ is kept by address, so nothing can be looked up for a camera without one.
        if (!camera->address()) continue;
        bool mayBeMoving = false;
        {
            // The lock covers the lookup alone: camera->stop() below reaches frameSent, which
            // takes the same mutex.
            const std::lock_guard<std::mutex> lock(stateMutex_);
            const auto found = lineStates_.find(*camera->address());
            mayBeMoving = found != lineStates_.end() && found->second.mayBeMoving;
        }
        if (!mayBeMoving) continue;
        owed.push_back(*camera->address());
        camera->stop();
    }
    // The owed stops are waited for even when a stop was requested, so the caller's flag is not
    // passed here; the time limit, a lost line or a failed output still ends the wait.
    const std::atomic<bool> never{false};
    waitForLine(never, limitMs);
    // The time left is asked for anew after each slice, and the slices are short so that a stop
    // request is noticed soon.
    for (int left = heldLeftMs(); left > 0 && !stop && !pacer_->lost(); left = heldLeftMs()) {
        pacer_->waitLost(std::min<std::int64_t>(left, tools::kStopSliceMs));
    }
    const bool held = !pacer_->lost();
    if (!held) {
        // A line that closes this soon was never back: a stop it took may
        // have gone nowhere.
        const std::lock_guard<std::mutex> lock(stateMutex_);
        // frameTaken may have marked these addresses as stopped when the new line took their
        // stops; that is taken back here, so the summary names them again.
        for (const int address : owed) {
            LineState& state = lineStates_[address];
            state.mayBeMoving = true;
            state.why = "its stop is not known to have reached it (the line was lost again)";
        }
    }
    // Set whichever way it went: the return value, not this flag, tells whether the line held.
    lineLost_ = true;
    return held;
}

void HostSession::waitForRoom() {
    if (pacer_) pacer_->waitForRoom(interrupt_);
}

bool HostSession::addCameras(const std::vector<int>& addresses) {
    for (const int address : addresses) {
        Camera* camera = cameras_.addCamera(address);
        if (camera == nullptr) {
            error("the driver could not create an instance");
            return false;
        }
        // The first camera added becomes the one commands go to, and later ones leave it so. When
        // an instance fails, the cameras made before it stay in the set.
        if (current_ == nullptr) current_ = camera;
    }
    return true;
}

bool HostSession::addCamera(const char* init) {
    // Replaces the current camera, with null on failure. The commands that drive a camera
    // dereference current_, so none of them may be run after a false result.
    current_ = cameras_.addCamera(init);
    if (current_ == nullptr) error("the driver could not create an instance");
    return current_ != nullptr;
}

void HostSession::error(const std::string& text) { tools::report({}, text); }

std::vector<int> HostSession::addresses() const {
    std::vector<int> addresses;
    for (const auto& camera : cameras_.cameras()) {
        if (camera->address()) addresses.push_back(*camera->address());
    }
    return addresses;
}

void HostSession::frameSent(const Camera& camera, const std::uint8_t* bytes, std::size_t count) {
    if (pacer_) {
        // Only queued here: sent_ grows when the pacer reports the frame as taken. The mutex is
        // taken after push has returned, so that a report made meanwhile can take it.
        const std::size_t replaced = pacer_->push(camera, bytes, count);
        const std::lock_guard<std::mutex> lock(stateMutex_);
        replaced_ += replaced;
        return;
    }
    // No pacer means no port, so the frame is listed and counted at once and no line state is
    // kept.
    frameTaken(PacedFrame{&camera, std::vector<std::uint8_t>(bytes, bytes + count)}, {});
}

// The stamp is the time of the report, when the line took or lost the frame, not the time the
// driver made it.
void HostSession::listed(const Camera&, const std::uint8_t* bytes, std::size_t count,
                         const std::string& after) {
    print((timestamps_ ? clock_.stamp() : std::string()) + tools::frameText(bytes, count).line() + after +
          "\n");
}

void HostSession::frameTaken(const PacedFrame& frame, const std::string& how) {
    const std::uint8_t* bytes = frame.bytes.data();
    const std::size_t count = frame.bytes.size();
    // Only frames that were taken are recorded; those not sent or not known to have arrived are
    // listed but never written to the recording.
    if (recording_ != nullptr) recording_->frame(recording_->now(), bytes, count);
    {
        const std::lock_guard<std::mutex> lock(stateMutex_);
        ++sent_;
        if (const auto decoded = tools::asFrame(bytes, count); decoded && port_ != nullptr) {
            const tools::PelcoCommand command = tools::decodeCommand(*decoded);
            // Filed under the address in the frame itself, not the camera's present one: a frame
            // may have waited while its camera was given another address, and it still acts on the
            // old one.
            LineState& state = lineStates_[(*decoded)[1]];
            // A device server's system takes bytes its program may never read.
            const bool handed = !port_->serialPort();
            if (command.kind == tools::PelcoCommand::Kind::Motion) {
                state.driven = true;
                state.mayBeMoving = command.moving();
                state.handedOver = handed && !state.mayBeMoving;
                state.why = state.mayBeMoving ? "no stop has been sent since its last motion" : "";
            } else if (command.kind == tools::PelcoCommand::Kind::GoToPreset) {
                // A preset recall ends continuous motion, so the whole state is reset, an old
                // reason included, before the new flags are set. Other kinds of command leave the
                // state as it was.
                state = LineState{};
                state.driven = true;
                state.handedOver = handed;
            }
        }
    }
    listed(*frame.camera, bytes, count, how.empty() ? "" : "  (" + how + ")");
}

void HostSession::frameNotTaken(const PacedFrame& frame, const std::string& why) {
    const std::uint8_t* bytes = frame.bytes.data();
    const std::size_t count = frame.bytes.size();
    {
        const std::lock_guard<std::mutex> lock(stateMutex_);
        ++notTaken_;
        const auto decoded = tools::asFrame(bytes, count);
        const bool motion =
            decoded && tools::decodeCommand(*decoded).kind == tools::PelcoCommand::Kind::Motion;
        // Bytes that are no frame go under -1. They are never taken as motion, so that entry is
        // never marked as moving here and no summary lists it.
        LineState& state = lineStates_[decoded ? (*decoded)[1] : -1];
        // A frame cut before any of it went leaves the camera as it was;
        // one the line failed on may have reached it in part.
        if (motion && (state.mayBeMoving || why != "a stop request came first")) {
            state.mayBeMoving = true;
            state.why = "its last frame was not sent (" + why + ")";
        }
    }
    listed(*frame.camera, bytes, count, "  (not sent: " + why + ")");
}

void HostSession::frameNotKnown(const PacedFrame& frame, const std::string& how) {
    const std::uint8_t* bytes = frame.bytes.data();
    const std::size_t count = frame.bytes.size();
    {
        const std::lock_guard<std::mutex> lock(stateMutex_);
        // Counted apart from sent_ and notTaken_, so that each reported frame falls under one of
        // the three.
        ++notKnown_;
        const auto decoded = tools::asFrame(bytes, count);
        if (decoded && tools::decodeCommand(*decoded).kind == tools::PelcoCommand::Kind::Motion) {
            // A move may have started it; a stop may not have stopped it.
            LineState& state = lineStates_[(*decoded)[1]];
            state.mayBeMoving = true;
            state.why = "its last frame is not known to have reached it (the line failed)";
        }
    }
    listed(*frame.camera, bytes, count, "  (" + how + ")");
}

void HostSession::lineLost(const std::string& why) {
    lineLost_ = true;
    lineFailed(port_ != nullptr ? port_->name() : std::string(), why);
}

void HostSession::parameterChanged(const Camera&, const std::string& name, const std::string& value) {
    print("parameter " + name + " changed to " + value + "\n");
}

// While the port is being retried the line may come back, so the message then leaves out that
// nothing more is sent.
void HostSession::lineFailed(const std::string& port, const std::string& why) {
    error("the line failed (" + lineFailureReason(port, why) + ")" +
          (retrying_ ? std::string() : std::string("; nothing more is sent")));
}

void HostSession::refused(const HostCommand& command, std::int32_t result) {
    {
        const std::lock_guard<std::mutex> lock(stateMutex_);
        ++refused_;
    }
    error("'" + command.line + "' refused: " + std::to_string(result) + " (" +
          tools::driverResultMeaning(result) + ")");
}

// False when the session ended or was interrupted. With a pacer the pause goes to it, so a caller
// that must know the line has got that far calls waitForLine afterwards, as scan does.
bool HostSession::pause(std::int64_t milliseconds) {
    if (pacer_) {
        // On the line's clock: from the time the line took the frame before.
        if (!ended()) pacer_->pause(milliseconds);
        return !ended() && !interrupt_;
    }
    // In slices, so that a failed standard output (its writer says so
    // later) ends the wait too, within a slice.
    constexpr std::int64_t kSlice = 50;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        if (ended() || interrupt_) return false;
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) return true;
        cameras_.watchLine(left < kSlice ? left : kSlice, interrupt_);
    }
}

HostSession::Outcome HostSession::drive(const HostCommand& command) {
    Camera& camera = *current_;
    const auto capped = [&](std::int32_t speed, std::int32_t top) {
        // maxSpeed_ is a percentage of the limit: at 50, pan 6000 becomes 8000 * 50 / 100 = 4000,
        // and -6000 becomes -4000. It must not be negative, or the clamp's bounds would cross.
        // Zoom is passed as is, being only a direction.
        const std::int32_t most = top * maxSpeed_ / 100;
        return std::clamp(speed, -most, most);
    };
    const std::int32_t result =
        command.kind == HostCommand::Kind::Move
            ? camera.move(capped(command.pan, kPanLimit), capped(command.tilt, kTiltLimit), command.zoom)
            : camera.execute(command.code, command.value);
    if (result != ZELVODLL_OK) {
        refused(command, result);
        return Outcome::Refused;
    }
    // -1 leaves the camera running; 0 still drives it and stops it straight after.
    if (command.runFor >= 0) {
        // Run, wait, stop; cut short, the stop goes out at once.
        pause(command.runFor);
        camera.stopIfMoving();
    }
    return Outcome::Done;
}

HostSession::Outcome HostSession::scan(const HostCommand& command) {
    Camera& camera = *current_;
    // The scan probes addresses; afterwards the commands go where they went.
    const std::optional<int> before = camera.address();
    Outcome outcome = Outcome::Done;
    for (std::int32_t address = command.address; address <= command.lastAddress; ++address) {
        // The event first stops a moving camera at the address it has, so no probed address is
        // left running.
        camera.event("address", std::to_string(address));
        // The driver may correct the address it is given. Jogging then would move some other
        // camera than the one reported, so the scan ends; an address still unknown counts as
        // different too.
        if (camera.address() != address) {
            error("scan ends: the driver keeps this camera at address " + addressText(camera) + ", not " +
                  std::to_string(address));
            outcome = Outcome::Rejected;
            break;
        }
        camera.move(kScanPanSpeed, 0, 0);
        bool whole = pause(command.milliseconds);
        // Sent whether or not the pause ran its full time, so that an interrupted jog is stopped
        // as well.
        camera.stopIfMoving();
        // The jog is over once the line took its stop: the operator sees
        // which camera moved before the next address.
        whole = whole && waitForLine(interrupt_);
        if (whole) print("address " + std::to_string(address) + ": jogged\n");
        // The tests run in order: a jog cut short skips the pause and the last wait. Only an
        // interrupt is told here; a lost line or failed output just ends the loop.
        if (!whole || !pause(kScanPause) || !waitForLine(interrupt_)) {
            if (interrupt_)
                print("scan stopped at address " + std::to_string(address) +
                      (whole ? "\n" : ", during its jog\n"));
            break;
        }
    }
    // Reached on every way out of the loop. A camera whose address was unknown before stays at the
    // last one tried. The names book is not touched, since no camera was really moved.
    if (before) camera.event("address", std::to_string(*before));
    return outcome;
}

HostSession::Outcome HostSession::run(const HostCommand& given) {
    if (ended()) return Outcome::Done;
    // A copy, because resolving a name writes the address or value into the command.
    HostCommand command = given;
    if (!command.named.empty()) {
        // A preset name belongs to a camera, so the current address goes along, or 0 when there is
        // none yet.
        const std::optional<int> address = current_ != nullptr ? current_->address() : std::nullopt;
        std::string why;
        if (!resolveName(command, names_ != nullptr ? &names_->book() : nullptr, address ? *address : 0,
                         why)) {
            error(why);
            return Outcome::Rejected;
        }
    }
    switch (command.kind) {
        case HostCommand::Kind::Info:
            printInfo();
            return Outcome::Done;
        case HostCommand::Kind::Move:
        case HostCommand::Kind::Execute:
            return drive(command);
        case HostCommand::Kind::Event: {
            // The driver's own address event is a readdress too, refused the same way.
            if (const auto to = tools::parseInt32(command.text); command.name == "address" && to) {
                if (const Camera* other = cameras_.cameraAt(*to); other != nullptr && other != current_) {
                    error(addressTakenMessage(*to));
                    return Outcome::Rejected;
                }
            }
            // Read before the event, which changes it; readdressed() needs both the old address
            // and the one the driver settled on.
            const std::optional<int> before = current_->address();
            current_->event(command.name, command.text);
            readdressed(before);
            return Outcome::Done;
        }
        case HostCommand::Kind::Address:
            if (const Camera* other = cameras_.cameraAt(command.address);
                other != nullptr && other != current_) {
                error(addressTakenMessage(command.address));
                return Outcome::Rejected;
            }
            {
                const std::optional<int> before = current_->address();
                current_->event("address", std::to_string(command.address));
                readdressed(before);
            }
            return Outcome::Done;
        case HostCommand::Kind::Camera:
            if (Camera* camera = cameras_.cameraAt(command.address)) {
                // Only the target of later commands changes. A camera left moving runs on, and
                // stopAll still reaches it.
                current_ = camera;
                return Outcome::Done;
            }
            error(noCameraMessage(command.address, addresses()));
            return Outcome::Rejected;
        case HostCommand::Kind::Wait:
            pause(command.milliseconds);
            return Outcome::Done;
        case HostCommand::Kind::Scan:
            return scan(command);
        case HostCommand::Kind::Summary:
            // After what waits for the line, so that its counts are the line's.
            waitForLine(interrupt_);
            tools::report("summary", summary().text());
            return Outcome::Done;
        case HostCommand::Kind::Help:
            print(commandHelp());
            return Outcome::Done;
        case HostCommand::Kind::Quit:
            // Nothing is stopped here: the caller winds the session down on this outcome.
            return Outcome::Quit;
    }
    return Outcome::Done;
}

// Lets the names follow a camera: after a change from 3 to 5, what the book holds for 3 moves to
// 5. It compares with the address the driver really kept, and does nothing when that is unchanged
// or unknown. A problem in the book is reported, but the camera keeps its new address.
void HostSession::readdressed(std::optional<int> before) {
    const std::optional<int> after = current_->address();
    if (names_ == nullptr || !before || !after || before == after) return;
    std::string why;
    names_->moveCamera(*before, *after, why);
    if (!why.empty()) error(why);
}

void HostSession::printInfo() {
    const loader::DriverExports& driver = cameras_.driver();
    std::string text;
    // The list ends with a null pointer and may itself be null, which prints no models.
    const char* const* models = driver.getModelList(nullptr);
    for (std::size_t i = 0; models != nullptr && models[i] != nullptr; ++i) {
        text += std::string("model: ") + models[i] + "\n";
    }
    const char* document = driver.getCapabilities(nullptr);
    const tools::CapabilityInfo info = tools::readCapabilities(document != nullptr ? document : "");
    text += "presets: " + info.presetRange + "\n";
    for (const auto& parameter : info.parameters) {
        text += "parameter: " + parameter.name + " (default " + parameter.defaultValue + ")\n";
    }
    for (const auto& button : info.buttons) {
        text += "button: " + button.id + " (" + button.label + ")\n";
    }
    text += "line: " + info.lineType + " " + info.lineSettings + "\n";
    for (const auto& camera : cameras_.cameras()) {
        text += "camera: address " + addressText(*camera) + ", " +
                (camera->moving() ? tools::describeCommand(camera->drive()) : std::string("stopped")) +
                (camera.get() == current_ ? " (commands go here)" : "") + "\n";
    }
    // Gathered into one text and printed in one call, so that the report stays in one piece among
    // the listed frames.
    print(text);
}

}  // namespace zelvo::host
