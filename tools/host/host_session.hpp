// The bench host's session: runs host commands against the cameras on the
// line, prints every frame decoded once it has gone out on the line, and
// tells the program when the session must end (the line failed, standard
// output cannot be written).
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "driven_cameras.hpp"
#include "frame_clock.hpp"
#include "host_commands.hpp"
#include "output_queue.hpp"
#include "recording.hpp"

namespace zelvo::host {

class HostSession final : private CameraObserver {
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

    // Every camera left moving, each at its own address.
    void stopAll() { cameras_.stopAll(); }

    // The line failed (said on the error stream) or standard output could
    // not be written: nothing more should run.
    bool ended() const { return cameras_.lineFailed() || out_.failed(); }
    bool lineFailed() const { return cameras_.lineFailed(); }

private:
    void frameSent(const Camera& camera, const std::uint8_t* bytes, std::size_t count) override;
    void parameterChanged(const Camera& camera, const std::string& name, const std::string& value) override;
    void lineFailed(const std::string& port, const std::string& why) override;

    void print(const std::string& text) { out_.put(text); }
    void error(const std::string& text);
    std::vector<int> addresses() const;
    void refused(const HostCommand& command, std::int32_t result);
    Outcome drive(const HostCommand& command);
    Outcome scan(const HostCommand& command);
    void printInfo();
    // Waits, watching the line; false when the wait was cut short.
    bool pause(std::int64_t milliseconds);

    DrivenCameras cameras_;
    Camera* current_ = nullptr;
    tools::OutputQueue& out_;
    bool timestamps_;
    tools::FrameClock clock_;
    const std::atomic<bool>& interrupt_;
    tools::RecordingWriter* recording_;
    int maxSpeed_ = 100;
};

}  // namespace zelvo::host
