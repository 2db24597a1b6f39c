/*
 * Carries the panel's orders to the cameras on one thread and reports back what the line took of
 * them. submit counts a batch into pending_ and queue_ under mutex_; run takes one order at a
 * time, carryOut drives the camera, and completeOne answers the batch when its count reaches zero.
 * While a camera is driven, observe is called back with the frames and notes them in members such
 * as firstFrame_ and motionTaken_, which settleStates, tellStops and report then work from, in
 * that order. When the line is lost, a second thread reopens it and hands it over in back_, and
 * lineBack stops what may still move before queued orders go on.
 */
#include "panel_line_worker.hpp"

#include <algorithm>
#include <atomic>
#include <optional>

#include "driver_output.hpp"
#include "number_text.hpp"
#include "pelco_decoder.hpp"
#include "zelvodll.h"

namespace zelvo::panel {

namespace {

// How long the idle worker watches the line before it looks for orders.
constexpr std::int64_t kWatchSliceMs = 5;

// Whatever is not a focus drive maps to iris, None included, so a stop has to pass the drive it
// stops (lensStopped), not its own None.
std::int32_t lensCode(LensDrive drive) {
    return drive == LensDrive::FocusNear || drive == LensDrive::FocusFar ? ZELVODLL_CMD_FOCUS
                                                                         : ZELVODLL_CMD_IRIS;
}

// The driver's signs: focus >0 near, iris >0 close.
std::int32_t lensValue(LensDrive drive) {
    // None would come out as -1, a real drive; carryOut therefore sends the 0 of a stop itself and
    // never asks here for it.
    return drive == LensDrive::FocusNear || drive == LensDrive::IrisClose ? 1 : -1;
}

void add(std::vector<std::string>& list, const std::string& name) {
    if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
}

}  // namespace

const char* cameraStateName(CameraState state) {
    switch (state) {
        case CameraState::Undriven:
            return "undriven";
        case CameraState::Moving:
            return "moving";
        case CameraState::Stopped:
            return "stopped";
        case CameraState::Unknown:
            return "unknown";
    }
    return "?";
}

LineWorker::LineWorker(PanelCameras& cameras, Events events, LineRetry retry)
    : cameras_(cameras),
      events_(std::move(events)),
      retry_(std::move(retry)),
      states_(cameras.count(), CameraState::Undriven),
      motionTaken_(cameras.count(), false),
      owedStops_(cameras.count()),
      aux_(cameras.count()),
      auxUnknown_(cameras.count()) {
    // The observer is in place before the thread starts, so the first frame is already seen; both
    // come last because they use the members set up above.
    cameras_.setObserver([this](const Observation& seen) { observe(seen); });
    thread_ = std::thread([this] { run(); });
}

LineWorker::~LineWorker() {
    // The worker's closing stops still come back through observe, so the thread is joined before
    // the observer is taken away. A finish called earlier does no harm: the thread is then no
    // longer joinable.
    finish();
    cameras_.setObserver(nullptr);
}

host::LineQueue<QueuedOrder>::Kind queueKind(const LineOrder& order) {
    using Kind = host::LineQueue<QueuedOrder>::Kind;
    switch (order.kind) {
        case LineOrder::Kind::Move:
            return Kind::Motion;
        case LineOrder::Kind::StopMotion:
        case LineOrder::Kind::StopEvery:
            return Kind::Stop;
        // A press and its release, or two parameters, are separate requests: none may take the
        // place of another that still waits.
        case LineOrder::Kind::Lens:
        case LineOrder::Kind::Aux:
        case LineOrder::Kind::Preset:
        case LineOrder::Kind::Parameter:
            break;
    }
    return Kind::Other;
}

// The whole batch is queued under one lock, so the worker cannot count it down before it is
// complete. An order refused for a full queue leaves the rest of its batch in place, and the
// result then carries both the refusal and what was sent.
void LineWorker::submit(std::vector<LineOrder> orders, Done done) {
    if (orders.empty() && !done) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::uint64_t id = nextBatch_++;
        Pending& pending = pending_[id];
        pending.done = std::move(done);
        auto push = [&](QueuedOrder queued) {
            const std::size_t camera = queued.order.camera;
            const auto kind =
                queued.noop ? host::LineQueue<QueuedOrder>::Kind::Other : queueKind(queued.order);
            // A flood of requests that are never replaced stays bounded;
            // a stop always goes in (it replaces, it does not grow).
            if (queue_.full() && kind != host::LineQueue<QueuedOrder>::Kind::Stop && !queued.noop) {
                pending.result.refusal = "The line is busy: the request was not sent.";
                return;
            }
            // Counts queue entries, not orders: one StopEvery with three cameras makes remaining
            // 3. A replaced entry stays counted until the worker finds its batch in dropped_, also
            // when a later order of the same batch replaced it.
            ++pending.remaining;
            for (const QueuedOrder& replaced : queue_.push({kind, camera, {}, std::move(queued)}))
                dropped_.push_back(replaced.batch);
        };
        for (LineOrder& order : orders) {
            if (order.kind == LineOrder::Kind::StopEvery) {
                // One stop per camera, each ahead of the other cameras' backlog.
                for (std::size_t camera = 0; camera < cameras_.count(); ++camera) {
                    LineOrder each = order;
                    each.camera = camera;
                    push({id, std::move(each), false});
                }
            } else {
                push({id, std::move(order), false});
            }
        }
        // Nothing went in (no orders, or all refused): the empty entry still brings done, on the
        // worker's thread and in its turn.
        if (pending.remaining == 0) push({id, {}, true});
    }
    // This ends the wait of a worker whose line is down. With the line up the worker sits in
    // watchLine instead and finds the order when its slice is over.
    wake_.notify_one();
}

void LineWorker::completeOne(std::uint64_t batch) {
    Done done;
    BatchResult result;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = pending_.find(batch);
        // Replaced and carried-out orders count down alike; only the last one goes on to answer
        // and erase the batch.
        if (found == pending_.end() || --found->second.remaining > 0) return;
        done = std::move(found->second.done);
        result = std::move(found->second.result);
        pending_.erase(found);
    }
    result.lineFailed = result.lineFailed || cameras_.lineFailed();
    // Called without the lock, so that done may itself submit: mutex_ is not recursive and would
    // deadlock.
    if (done) done(std::move(result));
}

void LineWorker::finish() {
    {
        // finishing_ is set under the lock so that the worker cannot miss it between testing its
        // wait condition and falling asleep. Orders already queued are still carried out: run
        // leaves its loop only on a pass that found neither an order nor a dropped batch.
        std::lock_guard<std::mutex> lock(mutex_);
        finishing_ = true;
        retryEnded_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void LineWorker::startRetry() {
    {
        // Under the lock: a finish that came meanwhile is never undone.
        std::lock_guard<std::mutex> lock(mutex_);
        if (finishing_) return;
        retryEnded_ = false;
    }
    retryThread_ = std::thread([this] {
        std::string ranOut;
        // Runs without the lock, as it may take as long as the retry lasts; submit and the worker
        // go on meanwhile.
        std::unique_ptr<line::Line> back = retry_.reopen(retryEnded_, ranOut);
        if (!back && !ranOut.empty()) {
            // Set before the event, and what keeps run from starting another retry. The event goes
            // out on this thread, so events_ may be called here while the worker calls it too.
            retryOver_ = true;
            WorkerEvent event;
            event.kind = WorkerEvent::Kind::LineGaveUp;
            event.text = ranOut;
            events_(std::move(event));
        }
        if (!back) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            back_ = std::move(back);
        }
        wake_.notify_one();
    });
}

void LineWorker::lineBack(std::unique_ptr<line::Line> back) {
    // The thread has handed over its line and is about to end. Joining it also makes retryThread_
    // free again, which run needs to see before it starts a retry for a later loss.
    if (retryThread_.joinable()) retryThread_.join();
    line::Line* line = retry_.adopt(std::move(back));
    cameras_.switchLine(line);
    bool owed = false;
    for (std::size_t camera = 0; camera < cameras_.count(); ++camera) {
        // Only a camera that may be moving, or a button in doubt, is owed a stop: with states
        // Stopped and Unknown and no button in doubt, only the second camera gets one.
        if (states_[camera] != CameraState::Unknown && auxUnknown_[camera].empty()) continue;
        owed = true;
        LineOrder stop;
        // StopEvery rather than StopMotion: it is sent whatever drive the camera object holds, and
        // it releases the buttons too. Going straight to carryOut, it passes ahead of the queue.
        stop.kind = LineOrder::Kind::StopEvery;
        stop.camera = camera;
        stop.cause = "the line is back";
        BatchResult ignored;
        carryOut(stop, ignored);
    }
    if (!owed) watchBack();
    // Lost again: the pages still say down, and the next retry waits longer.
    if (cameras_.lineFailed()) return;
    // Cleared only now, so that a loss during the stops is not announced a second time, while the
    // next one is.
    lineFailedTold_ = false;
    WorkerEvent event;
    event.kind = WorkerEvent::Kind::LineBack;
    event.text = line->name() + " is back: the stops went out first.";
    events_(std::move(event));
}

void LineWorker::watchBack() {
    const auto until = HoldClock::now() + std::chrono::milliseconds(kBackWatchMs);
    while (!cameras_.lineFailed() && HoldClock::now() < until) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // A waiting order ends the watch early: carrying it out tries the line just as well,
            // and it should not wait out the 300 ms.
            if (finishing_ || !queue_.idle()) return;
        }
        cameras_.watchLine(kWatchSliceMs, retryEnded_);
    }
}

// Each pass does the first thing due: adopt a returned line, start a retry, answer replaced
// batches, carry out one order, and only then idle. The lock is held just to collect the work,
// never while a camera is driven or a callback runs.
void LineWorker::run() {
    const std::atomic<bool> never{false};
    for (;;) {
        std::optional<QueuedOrder> next;
        std::vector<std::uint64_t> dropped;
        BatchResult* result = nullptr;
        bool finishing = false;
        std::unique_ptr<line::Line> back;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            finishing = finishing_;
            // A line that is back takes its stops before any order.
            back = std::move(back_);
            if (!back) {
                dropped.swap(dropped_);
                auto taken = queue_.take(HoldClock::now());
                if (taken.frame) {
                    // The pointer is used outside the lock: a std::map leaves its entries where
                    // they are when submit adds others.
                    next = std::move(taken.frame->payload);
                    // The entry stays while its orders wait: only this thread erases it.
                    result = &pending_.at(next->batch).result;
                }
            }
        }
        if (back) {
            lineBack(std::move(back));
            continue;
        }
        // A thread still joinable means a retry is running, or its line has not been adopted yet,
        // so there is at most one at a time.
        if (retry_.reopen && cameras_.lineFailed() && !retryThread_.joinable() && !retryOver_) startRetry();
        // A motion replaced while it waited was never sent: its batch is
        // done with it.
        for (const std::uint64_t batch : dropped) completeOne(batch);
        if (next) {
            if (!next->noop) carryOut(next->order, *result);
            completeOne(next->batch);
            continue;
        }
        // The callbacks just run may have submitted more, so the queue is looked at again before
        // idling or ending.
        if (!dropped.empty()) continue;
        if (finishing) break;
        if (!cameras_.lineFailed()) {
            cameras_.watchLine(kWatchSliceMs, never);
        } else {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait_for(lock, std::chrono::milliseconds(50), [&] {
                return finishing_ || !queue_.idle() || !dropped_.empty() || back_ != nullptr;
            });
        }
    }
    // A line that came back as the panel ended still gets its stops.
    if (retryThread_.joinable()) retryThread_.join();
    std::unique_ptr<line::Line> back;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        back = std::move(back_);
    }
    if (back) lineBack(std::move(back));
    cause_ = "the panel ends";
    cameras_.stopAll();
}

// observe reads current_, cause_, firstFrame_ and order_ while the camera is being driven, so they
// are set before the switch and cleared after the reports. order_ and current_ point into data
// that run lets go of soon after, and must not outlive the call.
void LineWorker::carryOut(const LineOrder& order, BatchResult& result) {
    // The order is skipped, but run still counts it, so its batch is answered.
    if (order.camera >= cameras_.count()) return;
    current_ = &result;
    cause_ = order.cause;
    firstFrame_.reset();
    order_ = &order;
    host::Camera* camera = &cameras_.camera(order.camera);
    std::int32_t status = 0;
    switch (order.kind) {
        case LineOrder::Kind::Move:
            status = camera->move(order.motion.pan, order.motion.tilt, order.motion.zoom);
            break;
        case LineOrder::Kind::StopMotion:
            // An automatic stop keeps the rule: none for a camera the frames
            // sent left idle (after a recall, or stopped already).
            if (camera->drive().pan != 0 || camera->drive().tilt != 0 || camera->drive().zoom != 0) {
                status = camera->move(0, 0, 0);
            }
            break;
        case LineOrder::Kind::Lens:
            if (order.lens == LensDrive::None) {
                status = camera->execute(lensCode(order.lensStopped), 0);
            } else {
                status = camera->execute(lensCode(order.lens), lensValue(order.lens));
            }
            break;
        case LineOrder::Kind::Aux: {
            // observe adds each frame the line took to result.frames; a list that has not grown
            // means that nothing was taken.
            const std::size_t before = result.frames.size();
            camera->event(order.name, order.pressed ? "press" : "release");
            auto& pressed = aux_[order.camera];
            auto& unknown = auxUnknown_[order.camera];
            // The name leaves both lists and returns by outcome: a press taken goes to pressed, a
            // press or release lost with the line goes to unknown, and a release taken leaves it
            // in neither.
            std::erase(pressed, order.name);
            std::erase(unknown, order.name);
            if (result.frames.size() == before && cameras_.lineFailed()) {
                add(unknown, order.name);
            } else if (order.pressed && result.frames.size() > before) {
                pressed.push_back(order.name);
            }
            break;
        }
        case LineOrder::Kind::StopEvery:
            camera->stop();
            releaseButtons(order.camera, result);
            break;
        case LineOrder::Kind::Preset: {
            const std::int32_t code =
                order.name == "set" ? ZELVODLL_CMD_SET_PRESET : ZELVODLL_CMD_GOTO_PRESET;
            status = camera->execute(code, order.number);
            break;
        }
        case LineOrder::Kind::Parameter:
            camera->event(order.name, order.text);
            break;
    }
    if (status != 0) {
        // The batch keeps its first refusal; later ones still go out as events of their own.
        if (result.result == 0) result.result = status;
        WorkerEvent refused;
        refused.kind = WorkerEvent::Kind::Refused;
        refused.camera = order.camera;
        refused.cause = order.cause;
        refused.text = tools::driverResultMeaning(status);
        events_(std::move(refused));
    }
    // The order matters: tellStops and report both read the states settled here.
    settleStates(&order, false);
    // Said of the batch: the line may be back before its last order.
    if (cameras_.lineFailed()) result.lineFailed = true;
    tellStops(order);
    report(order.camera);
    current_ = nullptr;
    order_ = nullptr;
    cause_.clear();
}

void LineWorker::tellStops(const LineOrder& order) {
    std::deque<StopTiming>& owed = owedStops_[order.camera];
    // firstFrame_ is set once the line took a frame of the order.
    if (!firstFrame_) {
        // No frame and a working line means there was nothing to stop, so nothing is owed. On a
        // failed line the press is remembered, and past kOwedStopsKept the oldest is forgotten.
        if (order.timing && cameras_.lineFailed()) {
            owed.push_back(*order.timing);
            if (owed.size() > kOwedStopsKept) owed.pop_front();
        }
        return;
    }
    const auto tell = [&](const StopTiming& timing) {
        WorkerEvent taken;
        taken.kind = WorkerEvent::Kind::StopTaken;
        taken.camera = order.camera;
        taken.timing = timing;
        // From the end of the press to the first frame of the order: 40 ms and 52 ms on the clock
        // give 12.
        taken.ms = std::chrono::duration_cast<std::chrono::milliseconds>(*firstFrame_ - timing.since).count();
        events_(std::move(taken));
    };
    if (order.timing) tell(*order.timing);
    // A camera the line took moving again has left the presses owed behind.
    if (states_[order.camera] == CameraState::Moving) owed.clear();
    // While the state is Unknown the owed presses stay, waiting for a stop that the line does
    // take.
    if (states_[order.camera] != CameraState::Stopped) return;
    for (const StopTiming& timing : owed) tell(timing);
    owed.clear();
}

// Stop all releases every button whose press the line took, and those
// whose release it did not: none stays pressed, and no release is sent for
// ever after once it was taken.
void LineWorker::releaseButtons(std::size_t index, BatchResult& result) {
    // A copy, since the loop below changes both lists; add keeps a name found in both from being
    // released twice.
    std::vector<std::string> owed = aux_[index];
    for (const std::string& name : auxUnknown_[index]) add(owed, name);
    for (const std::string& name : owed) {
        const std::size_t before = result.frames.size();
        cameras_.camera(index).event(name, "release");
        std::erase(aux_[index], name);
        std::erase(auxUnknown_[index], name);
        // Only a release lost with the line is kept for the next stop; one that made no frame on a
        // working line is forgotten.
        if (result.frames.size() == before && cameras_.lineFailed()) add(auxUnknown_[index], name);
    }
}

// A motion frame that was taken decides first, even when the line failed afterwards. Without one,
// only a failure changes a state: if it cuts off a Move for camera 1, that camera becomes Unknown
// even if it was Stopped, a Moving camera 0 becomes Unknown too, and a Stopped camera 2 stays
// Stopped.
void LineWorker::settleStates(const LineOrder* order, bool failed) {
    for (std::size_t index = 0; index < cameras_.count(); ++index) {
        CameraState& state = states_[index];
        if (motionTaken_[index]) {
            state = cameras_.camera(index).moving() ? CameraState::Moving : CameraState::Stopped;
            // Used up here, so that the frame does not settle the state again after the next
            // order.
            motionTaken_[index] = false;
            continue;
        }
        if (!failed) continue;
        // A motion frame cut off by the failure may have gone out in part.
        const bool cutOff = order != nullptr && order->camera == index &&
                            (order->kind == LineOrder::Kind::Move ||
                             (order->kind == LineOrder::Kind::Lens && order->lens != LensDrive::None));
        if (state == CameraState::Moving || cutOff) state = CameraState::Unknown;
    }
}

void LineWorker::report(std::size_t index) {
    const host::Camera& camera = cameras_.camera(index);
    WorkerEvent event;
    event.kind = WorkerEvent::Kind::Camera;
    event.camera = index;
    event.view.camera = index;
    event.view.address = camera.address();
    event.view.state = states_[index];
    event.view.drive = camera.moving() ? tools::describeCommand(camera.drive()) : "";
    event.view.aux = aux_[index];
    event.view.auxUnknown = auxUnknown_[index];
    if (const camsim::CameraModel* model = cameras_.simulated(index))
        event.view.simulated = model->stateText();
    events_(std::move(event));
}

void LineWorker::observe(const Observation& seen) {
    WorkerEvent event;
    event.camera = seen.camera;
    switch (seen.kind) {
        case Observation::Kind::Frame: {
            // Only the first frame of an order sets the time; carryOut resets it before the next.
            if (!firstFrame_) firstFrame_ = HoldClock::now();
            if (const auto frame = tools::asFrame(seen.bytes.data(), seen.bytes.size());
                frame && seen.camera < motionTaken_.size()) {
                const auto kind = tools::decodeCommand(*frame).kind;
                // A recall counts as well, for it ends the motion it finds; settleStates then asks
                // the camera whether it still moves. Other kinds of frame leave the state alone.
                if (kind == tools::PelcoCommand::Kind::Motion ||
                    kind == tools::PelcoCommand::Kind::GoToPreset)
                    motionTaken_[seen.camera] = true;
            }
            event.kind = WorkerEvent::Kind::Frame;
            tools::FrameText text = tools::frameText(seen.bytes.data(), seen.bytes.size());
            event.bytes = std::move(text.bytes);
            event.meaning = std::move(text.meaning);
            event.cause = cause_;
            // Null between orders and during the closing stops: those frames go out as events but
            // belong to no batch.
            if (current_ != nullptr) current_->frames.emplace_back(event.bytes, event.meaning);
            break;
        }
        case Observation::Kind::Parameter:
            event.kind = WorkerEvent::Kind::Parameter;
            event.name = seen.name;
            event.value = seen.value;
            break;
        case Observation::Kind::LineFailed:
            if (lineFailedTold_) return;
            lineFailedTold_ = true;
            // Each camera as the lost line leaves it: what may move.
            settleStates(order_, true);
            // The cameras' new states go out ahead of the LineFailed event itself. order_ is null
            // when the loss was noticed while idle, and then only cameras that were Moving turn
            // Unknown.
            for (std::size_t each = 0; each < cameras_.count(); ++each) report(each);
            event.kind = WorkerEvent::Kind::LineFailed;
            event.text = seen.text;
            break;
    }
    events_(std::move(event));
}

}  // namespace zelvo::panel
