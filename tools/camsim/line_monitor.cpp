/*
 * Each character goes to the bus first, and the events the bus appends decide which one call the
 * line doctor gets: a valid frame, a Pelco P frame or a plain character. What the doctor says
 * joins the same output list. Arrival times wait in a queue beside the bytes the bus still holds,
 * and are handed out once the events of a step are complete. Feeding, quiet and end therefore
 * share one order: note the list's length, run bus and doctor, then time what was added.
 */
#include "line_monitor.hpp"

#include <algorithm>

namespace zelvo::camsim {

namespace {

using Kind = CameraBus::Event::Kind;

bool isFrame(const CameraBus::Event& event) {
    // The kinds are sorted out before the copy, which writes into a fixed-size array and must not
    // get an event with more bytes than a frame.
    if (event.kind != Kind::Acted && event.kind != Kind::Refused && event.kind != Kind::Unknown &&
        event.kind != Kind::OtherAddress) {
        return false;
    }
    tools::PelcoBytes bytes{};
    std::copy(event.bytes.begin(), event.bytes.end(), bytes.begin());
    return tools::plausibleFrame(bytes);
}

}  // namespace

LineMonitor::LineMonitor(const std::vector<int>& addresses, int baud, const tools::UartFraming& framing,
                         bool marked, bool errorsReported)
    : bus_(addresses),
      framing_(framing),
      marked_(marked),
      doctor_(std::make_unique<LineDoctor>(baud, framing, errorsReported)) {}

// The new doctor starts without a run or earlier statements. The bus and the queue of times stay,
// since bytes it still holds must find their times later.
void LineMonitor::setLine(int baud, bool marked, bool errorsReported) {
    marked_ = marked;
    marks_ = ErrorMarkReader();
    doctor_ = std::make_unique<LineDoctor>(baud, framing_, errorsReported);
}

void LineMonitor::feed(const std::uint8_t* bytes, std::size_t count, double time,
                       std::vector<CameraBus::Event>& out) {
    characters_.clear();
    for (std::size_t i = 0; i < count; ++i) {
        if (marked_) {
            marks_.feed(bytes[i], time, characters_);
        } else {
            characters_.push_back({bytes[i], tools::UartCharacter::Flag::None, time});
        }
    }
    for (const tools::UartCharacter& character : characters_) {
        const std::size_t before = out.size();
        now_ = character.time;
        byteTimes_.push_back(character.time);
        bus_.feed(&character.byte, 1, out);
        bool frame = false;
        bool pelcoP = false;
        for (std::size_t i = before; i < out.size(); ++i) {
            frame = frame || isFrame(out[i]);
            pelcoP = pelcoP || out[i].kind == Kind::PelcoP;
        }
        if (frame) {
            ++frames_;
            // A valid frame wins over Pelco P if one character yields both, so the doctor hears of
            // a character only once.
            doctorSaid(doctor_->frame(), out);
        } else if (pelcoP) {
            doctorSaid(doctor_->pelcoPFrame(), out);
        } else {
            doctorSaid(doctor_->character(character, time), out);
        }
        timeEvents(out, before, character.time);
    }
}

void LineMonitor::timeEvents(std::vector<CameraBus::Event>& out, std::size_t from, double now) {
    for (std::size_t i = from; i < out.size(); ++i) {
        CameraBus::Event& event = out[i];
        // For example, two skipped bytes followed by a seven-byte frame use up nine times: the
        // frame's time is the third. An event without bytes takes none from the queue.
        event.time = byteTimes_.empty() || event.bytes.empty() ? now : byteTimes_.front();
        event.byteTimes.clear();
        for (std::size_t k = 0; k < event.bytes.size(); ++k) {
            event.byteTimes.push_back(byteTimes_.empty() ? event.time : byteTimes_.front());
            if (!byteTimes_.empty()) byteTimes_.pop_front();
        }
    }
}

void LineMonitor::quiet(double time, std::vector<CameraBus::Event>& out) {
    const std::size_t before = out.size();
    // Never steps back, as end() has no time of its own and uses this one.
    now_ = std::max(now_, time);
    bus_.quiet(out);
    doctorSaid(doctor_->quiet(time), out);
    timeEvents(out, before, now_);
}

void LineMonitor::end(CameraBus::End why, std::vector<CameraBus::Event>& out) {
    const std::size_t before = out.size();
    bus_.end(why, out);
    doctorSaid(doctor_->end(), out);
    timeEvents(out, before, now_);
    byteTimes_.clear();
}

void LineMonitor::doctorSaid(const std::optional<LineDoctor::Diagnosis>& said,
                             std::vector<CameraBus::Event>& out) {
    if (!said) return;
    // Bytes skipped so far come first, so that the diagnosis follows them.
    bus_.quiet(out);
    CameraBus::Event event;
    event.kind = Kind::Diagnosis;
    event.line = said->text;
    out.push_back(std::move(event));
}

}  // namespace zelvo::camsim
