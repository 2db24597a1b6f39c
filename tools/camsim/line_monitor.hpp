// What the simulator does with the bytes of its line: undoes the port's
// error marks, hands the bytes to the cameras and the characters that hold
// no frame to the line doctor, and gives back one event per line to print,
// each with the time of its own bytes (a torn frame found only when the next
// frame comes keeps the time it came).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "camera_bus.hpp"
#include "error_marks.hpp"
#include "line_doctor.hpp"

namespace zelvo::camsim {

class LineMonitor {
public:
    // marked: the bytes carry the port's error marks; errorsReported: the
    // port can have errors to mark (a pseudo-terminal cannot).
    LineMonitor(const std::vector<int>& addresses, int baud, const tools::UartFraming& framing, bool marked,
                bool errorsReported);

    // Bytes as they came off the line at time (seconds on any steady clock).
    void feed(const std::uint8_t* bytes, std::size_t count, double time, std::vector<CameraBus::Event>& out);
    // Nothing came for a while: skipped bytes are shown, a run may end.
    void quiet(double time, std::vector<CameraBus::Event>& out);
    void end(CameraBus::End why, std::vector<CameraBus::Event>& out);

    // The line's speed or marking changed (the speed search).
    void setLine(int baud, bool marked, bool errorsReported);

    CameraBus& bus() { return bus_; }
    // Valid frames so far.
    std::size_t frames() const { return frames_; }

private:
    void doctorSaid(const std::optional<LineDoctor::Diagnosis>& said, std::vector<CameraBus::Event>& out);
    // Gives the events from `from` on their times: those with bytes their
    // first byte's, the others `now`.
    void timeEvents(std::vector<CameraBus::Event>& out, std::size_t from, double now);

    CameraBus bus_;
    tools::UartFraming framing_;
    bool marked_;
    std::unique_ptr<LineDoctor> doctor_;
    ErrorMarkReader marks_;
    std::vector<tools::UartCharacter> characters_;
    // When each byte the bus holds (not yet in an event) came; the bus gives
    // every byte back once, in order.
    std::deque<double> byteTimes_;
    double now_ = 0;
    std::size_t frames_ = 0;
};

}  // namespace zelvo::camsim
