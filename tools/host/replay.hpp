// zelvo-host --replay: sends a recording's frames onto the line, one write
// each, in their order and with their recorded spacing (divided by a
// factor), printing them as a session does. However it ends, the cameras
// the frames sent so far leave moving get a stop each, made by the driver
// at their address; a camera left still gets none.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "driven_cameras.hpp"
#include "frame_clock.hpp"
#include "output_queue.hpp"
#include "pelco_decoder.hpp"
#include "recording.hpp"

namespace zelvo::host {

// The factor --replay-speed takes: 2 replays twice as fast; none when the
// text is not a number in range.
std::optional<double> parseReplaySpeed(const std::string& text);

// The line settings a replay's port is opened at: the recording's header
// names them, --line overrides them; a recording of the simulator's speed
// search (auto) names none, and the driver's are used.
struct ReplayLine {
    std::string settings;  // the recording's, which the port must take; empty: --line's or the driver's
    std::string note;      // what the user is told about them, if anything
    std::string error;     // the header's settings are not line settings
};
ReplayLine replayLine(const std::string& recorded, const std::string& given, const std::string& documented,
                      const std::string& port);

// The error for a port that did not take the recording's settings.
std::string untakenReplayLine(const std::string& port, const std::string& settings);

class Replay final : private CameraObserver {
public:
    enum class Result { Done, Stopped, LineFailed };

    // port may be null: the frames are then only printed, at their times.
    Replay(const loader::DriverExports& driver, line::Line* port, tools::OutputQueue& out, bool timestamps,
           const std::atomic<bool>& interrupt, tools::RecordingWriter* recording);

    // Sends the frames reader gives (runs of bytes holding no frame are not
    // sent). When interrupt cuts a wait, pause is asked: true when the
    // replay goes on (a suspension is over), its timing taken up from there.
    Result run(tools::RecordingReader& reader, double speed, const std::function<bool()>& pause);

    // Stops every camera the frames sent leave moving.
    void stopMoving();

    std::size_t framesSent() const { return sent_; }

private:
    using Clock = std::chrono::steady_clock;

    void frameSent(const Camera& camera, const std::uint8_t* bytes, std::size_t count) override;
    void parameterChanged(const Camera& camera, const std::string& name, const std::string& value) override;
    void lineFailed(const std::string& port, const std::string& why) override;

    bool failed() const { return lineFailed_ || cameras_.lineFailed() || out_.failed(); }
    bool waitUntil(Clock::time_point when);
    void sent(const std::uint8_t* bytes, std::size_t count);

    DrivenCameras cameras_;
    line::Line* port_;
    tools::OutputQueue& out_;
    bool timestamps_;
    tools::FrameClock clock_;
    const std::atomic<bool>& interrupt_;
    tools::RecordingWriter* recording_;
    // The drives each address's last frame left, as the camera keeps them.
    std::map<int, tools::PelcoCommand> drives_;
    bool lineFailed_ = false;
    std::size_t sent_ = 0;
};

}  // namespace zelvo::host
