// The bench host's session: runs host commands against the cameras, puts
// their frames in front of the line (the line pacer takes them from there),
// prints every frame decoded once the line took it, or as not sent, and
// tells the program when the session must end (the line failed, standard
// output cannot be written). Without a port nothing waits for a line: every
// frame is printed as it is made, and waits are waited here.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "driven_cameras.hpp"
#include "frame_clock.hpp"
#include "host_commands.hpp"
#include "line_pacer.hpp"
#include "names_file.hpp"
#include "output_queue.hpp"
#include "recording.hpp"

namespace zelvo::host {

// What a session did, for its summary.
struct SessionSummary {
    bool port = false;  // without one frames are printed, not sent
    std::size_t sent = 0;
    std::size_t replaced = 0;
    std::size_t refused = 0;
    std::size_t notTaken = 0;
    std::size_t notKnown = 0;  // handed over, then the line failed
    struct CameraState {
        std::string address;  // "1", or "set by --init"
        bool mayBeMoving = false;
        std::string why;      // why it may be moving
        bool driven = false;  // a motion or stop of it was taken by the line
        // Its last frame stopped it and was taken by a device server's
        // system, which is no evidence that the server put it on its line.
        bool handedOver = false;
    };
    std::vector<CameraState> cameras;

    // The line's end failed (a device server that did not answer it): the
    // last frames taken are not known to have reached the cameras, so each
    // camera driven may be moving, for why.
    void lastFramesNotKnown(const std::string& why);
    // The device server closed in turn at the end: it had put every frame
    // on its line, so a stop handed over stopped its camera.
    void serverClosedInTurn();

    // "12 frames sent, 3 replaced while waiting, ...; camera 1 stopped"
    std::string text() const;
    std::string json() const;
    bool anyMayBeMoving() const;
};

class HostSession final : private CameraObserver, private PacerListener {
public:
    enum class Outcome {
        Done,
        Refused,   // the driver refused the request
        Rejected,  // the command cannot apply (no camera at that address, ...)
        Quit,      // quit or exit
    };

    // port may be null: frames are then only printed. What is printed goes
    // to out, which never holds the session; messages go the tools' way.
    // interrupt is polled during waits and timed drives; when set they end
    // at once. recording, when given, gets every frame sent.
    HostSession(const loader::DriverExports& driver, line::Line* port, tools::OutputQueue& out,
                bool timestamps, const std::atomic<bool>& interrupt,
                tools::RecordingWriter* recording = nullptr);

    // One camera per address, or one set up by the driver's initialisation
    // text (null: none). The first camera is the current one.
    bool addCameras(const std::vector<int>& addresses);
    bool addCamera(const char* init);

    Outcome run(const HostCommand& command);

    // --max-speed: move's pan and tilt are held to this percent of the
    // top speeds.
    void setMaxSpeed(int percent) { maxSpeed_ = percent; }

    // --names: 'camera NAME' and 'preset goto|set NAME' are looked up here
    // (null: no names, such a command is refused), and a readdress moves
    // the camera's names in the file.
    void setNames(tools::NamesFile* names) { names_ = names; }

    // Every camera that may be moving as the line will have it gets its
    // stop, once, each at its own address: one whose last motion may go or
    // may have gone out without a stop after it.
    void stopAll();
    // An ending (a signal, Ctrl-C at the prompt): the pauses, motion and
    // other frames that wait for the line go first, then stopAll.
    void stopNow();
    // Waits until the line took what waits for it (true), stop is set or
    // limitMs passed (negative: no limit). Without a port at once.
    bool waitForLine(const std::atomic<bool>& stop, std::int64_t limitMs = -1);
    // Waits while the line's queue is full (reading pauses meanwhile).
    void waitForRoom();
    // A suspension: the wait under way is over, every camera that may be
    // moving now gets its stop ahead of what waits, and the line takes only
    // those stops (up to limitMs), then nothing until resume(); what waits
    // goes on after it, in order, with its waits.
    void holdForSuspension(std::int64_t limitMs);
    void resume();

    // The line failed (said on the error stream) or standard output could
    // not be written: nothing more should run.
    bool ended() const { return lineFailed() || out_.failed(); }
    bool lineFailed() const { return cameras_.lineFailed() || lineLost_; }
    // Set once the line is lost, for a reader of commands to stop waiting.
    const std::atomic<bool>& lineLostFlag() const { return lineLost_; }

    // What the session did so far; the cameras' states are the line's.
    SessionSummary summary() const;

    // The lost line is left: its pacer ends, so that the line may go.
    void leaveLine() { pacer_.reset(); }
    // The lost line is back (the keeper's retry opened it again): a pacer
    // on it, the stop to every camera that may be moving, waited for up to
    // limitMs, then the line watched for what heldLeftMs says is left of
    // its time to hold (or until stop is set). True when it held; lost
    // again, the cameras whose stops went out are owed them still, for
    // the next try. The session ends all the same: the line failed once.
    bool takeLineBack(line::Line* back, std::int64_t limitMs, const std::function<int()>& heldLeftMs,
                      const std::atomic<bool>& stop);

    // The message of a line failure ends with "nothing more is sent"
    // unless the line is to be tried again.
    void setRetrying(bool retrying) { retrying_ = retrying; }

private:
    void frameSent(const Camera& camera, const std::uint8_t* bytes, std::size_t count) override;
    void parameterChanged(const Camera& camera, const std::string& name, const std::string& value) override;
    void lineFailed(const std::string& port, const std::string& why) override;
    void frameTaken(const PacedFrame& frame, const std::string& how) override;
    void frameNotTaken(const PacedFrame& frame, const std::string& why) override;
    void frameNotKnown(const PacedFrame& frame, const std::string& how) override;
    void lineLost(const std::string& why) override;

    void print(const std::string& text) { out_.put(text); }
    void error(const std::string& text);
    std::vector<int> addresses() const;
    void refused(const HostCommand& command, std::int32_t result);
    Outcome drive(const HostCommand& command);
    Outcome scan(const HostCommand& command);
    void printInfo();
    // The current camera was at before: its names go where it is now.
    void readdressed(std::optional<int> before);
    // Waits, watching the line; false when the wait was cut short.
    bool pause(std::int64_t milliseconds);

    // What the line did to a camera, as far as the session knows.
    struct LineState {
        bool mayBeMoving = false;
        bool driven = false;  // a motion or stop of it was taken
        bool handedOver = false;
        std::string why;
    };
    void listed(const Camera& camera, const std::uint8_t* bytes, std::size_t count, const std::string& after);

    line::Line* port_;
    DrivenCameras cameras_;
    Camera* current_ = nullptr;
    tools::OutputQueue& out_;
    bool timestamps_;
    tools::FrameClock clock_;
    const std::atomic<bool>& interrupt_;
    tools::RecordingWriter* recording_;
    int maxSpeed_ = 100;
    tools::NamesFile* names_ = nullptr;

    mutable std::mutex stateMutex_;        // the pacer's thread writes what follows
    std::map<int, LineState> lineStates_;  // by the address on the line
    std::size_t sent_ = 0;
    std::size_t notTaken_ = 0;
    std::size_t notKnown_ = 0;
    std::size_t replaced_ = 0;
    std::size_t refused_ = 0;
    std::atomic<bool> lineLost_{false};
    bool retrying_ = false;
    // Last: its thread calls back into the members above.
    std::unique_ptr<LinePacer> pacer_;
};

}  // namespace zelvo::host
