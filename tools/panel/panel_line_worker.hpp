// The one thread that drives the cameras: it carries out the panel's line
// orders in the order given, so that a slow line never holds up the
// sockets, and watches the line for a hang-up while idle; a second thread
// tries a lost line again. What they see goes back as events, on the
// worker's thread: the caller hands them on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "line.hpp"
#include "line_queue.hpp"
#include "panel_cameras.hpp"
#include "panel_holds.hpp"

namespace zelvo::panel {

// What is known of a camera's motion from the frames the line took.
enum class CameraState {
    Undriven,  // no frame driven since the panel started
    Moving,    // its last motion frame taken was motion
    Stopped,   // its stop was taken
    Unknown,   // may be moving: motion went out and no stop could be written since
};
const char* cameraStateName(CameraState state);

// A camera as the frames the panel sent left it.
struct CameraView {
    std::size_t camera = 0;
    std::optional<int> address;
    CameraState state = CameraState::Undriven;
    std::string drive;                    // the drives in words, "" when idle
    std::vector<std::string> aux;         // buttons whose press the line took
    std::vector<std::string> auxUnknown;  // buttons whose press or release the line did not take
    std::string simulated;                // the simulated camera's state, "" on a real line
};

struct WorkerEvent {
    // LineGaveUp: the retry's time ran out; the line stays lost.
    enum class Kind { Frame, Parameter, Refused, Camera, StopTaken, LineFailed, LineBack, LineGaveUp };
    Kind kind = Kind::Frame;
    std::size_t camera = 0;
    std::string bytes;    // Frame: hex
    std::string meaning;  // Frame
    std::string cause;    // Frame, Refused
    std::string name;     // Parameter
    std::string value;    // Parameter
    std::string text;     // Refused, LineFailed, LineBack, LineGaveUp
    CameraView view;      // Camera
    StopTiming timing;    // StopTaken
    std::int64_t ms = 0;  // StopTaken
};

// Orders waiting at most: a bound the pages never reach, for a motion
// replaces the one of its camera still waiting.
constexpr std::size_t kQueueCapacity = 4096;
// Presses owed the news of their stop, kept per camera at most.
constexpr std::size_t kOwedStopsKept = 16;

struct BatchResult {
    std::vector<std::pair<std::string, std::string>> frames;  // bytes, meaning
    std::int32_t result = 0;                                  // the first refusal's
    bool lineFailed = false;  // the line failed during an order of the batch, or is down
    std::string refusal;      // refused before the line was asked, in the host's words
};

// How a lost line comes back: reopen tries the same port (the keeper's
// retry, with its back-off and time) until it is back (the new line),
// ended is set or the retry's time ran out (null; ranOut then says why);
// adopt puts the new line in the lost one's place and returns it. Empty: a
// lost line stays lost and the panel ends.
struct LineRetry {
    std::function<std::unique_ptr<line::Line>(const std::atomic<bool>& ended, std::string& ranOut)> reopen;
    std::function<line::Line*(std::unique_ptr<line::Line>)> adopt;
    std::string limitText = "until it is back";  // how long: "for 10 s"
};
// A line back that owed no stop counts as back once it held this long.
constexpr std::int64_t kBackWatchMs = 300;

// An order waiting for the line, with the batch it belongs to; noop: a
// batch of no orders, answered in its turn.
struct QueuedOrder {
    std::uint64_t batch = 0;
    LineOrder order;
    bool noop = false;
};

// How an order waits in the line queue: motion is replaced by a later
// motion or stop of its camera, a stop goes ahead of other cameras' frames,
// everything else keeps its place.
host::LineQueue<QueuedOrder>::Kind queueKind(const LineOrder& order);

class LineWorker {
public:
    using Events = std::function<void(WorkerEvent)>;
    using Done = std::function<void(BatchResult)>;

    // While the line is down the orders fail at once, and the port is
    // tried again on a thread of its own; once it is back, every camera
    // that may be moving gets its stop before any other order.
    LineWorker(PanelCameras& cameras, Events events, LineRetry retry = {});
    ~LineWorker();
    LineWorker(const LineWorker&) = delete;
    LineWorker& operator=(const LineWorker&) = delete;

    // Any thread. done (may be empty) comes once the orders were carried out.
    void submit(std::vector<LineOrder> orders, Done done = {});
    // Carries out what was submitted, stops every camera still moving and
    // ends the thread.
    void finish();

private:
    struct Pending {
        std::size_t remaining = 0;  // orders still queued or being carried out
        BatchResult result;         // the worker thread's
        Done done;
    };
    void run();
    // One order of the batch was carried out or replaced; the last one
    // answers the batch.
    void completeOne(std::uint64_t batch);
    void carryOut(const LineOrder& order, BatchResult& result);
    void observe(const Observation& seen);
    void report(std::size_t camera);
    void releaseButtons(std::size_t camera, BatchResult& result);
    // After order: each press whose stop the line took now is told so; a
    // stop the failed line could not take is owed until a later one is.
    void tellStops(const LineOrder& order);
    // After an order: what the line took, or did not, says each state.
    // failed: the line failed during order (may be null).
    void settleStates(const LineOrder* order, bool failed);
    void startRetry();
    // The port is open again: the stops first; once they were taken (or,
    // when none was owed, the line held through kBackWatchMs) the line is
    // told up. A line lost again meanwhile is never told up.
    void lineBack(std::unique_ptr<line::Line> back);
    // Watches the new line for up to kBackWatchMs; the watch ends early
    // when an order waits or the panel ends.
    void watchBack();

    PanelCameras& cameras_;
    Events events_;
    std::mutex mutex_;
    std::condition_variable wake_;
    host::LineQueue<QueuedOrder> queue_{kQueueCapacity};
    std::map<std::uint64_t, Pending> pending_;
    std::vector<std::uint64_t> dropped_;  // batches of replaced orders, for the worker to count
    std::uint64_t nextBatch_ = 1;
    bool finishing_ = false;
    bool lineFailedTold_ = false;
    LineRetry retry_;
    std::unique_ptr<line::Line> back_;  // the retry thread's new line, for the worker to adopt
    std::atomic<bool> retryEnded_{false};
    std::thread retryThread_;
    std::atomic<bool> retryOver_{false};  // its time ran out: not tried again

    // The worker thread's own.
    BatchResult* current_ = nullptr;
    const LineOrder* order_ = nullptr;
    std::string cause_;
    std::optional<HoldClock::time_point> firstFrame_;
    std::vector<CameraState> states_;
    std::vector<bool> motionTaken_;  // during the order being carried out
    // Presses whose stop the line could not take, by camera: told taken
    // once a later stop of the camera is (the line back, Stop all).
    std::vector<std::deque<StopTiming>> owedStops_;
    std::vector<std::vector<std::string>> aux_;
    std::vector<std::vector<std::string>> auxUnknown_;
    std::thread thread_;
};

}  // namespace zelvo::panel
