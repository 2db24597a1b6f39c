// Seeded sessions through the serial line model into the line doctor, as
// the simulator feeds it: every character, and the end of a run at each
// valid frame. Shared by the doctor's tests and the table of how soon it is
// right.
#pragma once

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "line_doctor.hpp"
#include "pelco_decoder.hpp"
#include "session_traffic.hpp"

namespace zelvo::camsim {

struct DoctorRun {
    std::optional<LineDoctor::Diagnosis> firstSure;  // the first diagnosis given as sure
    std::size_t bytesUntilSure = 0;                  // characters received until then
    std::size_t received = 0;                        // characters in all
    std::size_t frames = 0;                          // valid frames among them
    std::vector<LineDoctor::Diagnosis> said;         // all it said
};

struct RunSetup {
    int senderBaud = 4800;
    bool inverted = false;
    double clockError = 0;
    double phase = 0;
    int frames = 60;
};

inline DoctorRun runDoctor(LineDoctor& doctor, const RunSetup& setup, std::uint32_t seed) {
    std::mt19937 random(seed);
    tools::UartSignal::Sender sender;
    sender.baud = setup.senderBaud;
    sender.inverted = setup.inverted;
    sender.clockError = setup.clockError;
    tools::UartSignal signal(sender);
    putOnLine(signal, sessionTraffic(random, setup.frames));
    tools::UartReceiver receiver;
    receiver.baud = doctor.baud();
    receiver.phase = setup.phase;
    DoctorRun run;
    tools::FrameFinder finder;
    for (const tools::UartCharacter& character : tools::receive(signal, receiver)) {
        ++run.received;
        std::optional<LineDoctor::Diagnosis> said;
        if (finder.feed(character.byte).frame) {
            ++run.frames;
            said = doctor.frame();
        } else {
            said = doctor.character(character, character.time);
        }
        if (said) run.said.push_back(*said);
        if (said && said->sure && !run.firstSure) {
            run.firstSure = said;
            run.bytesUntilSure = run.received;
        }
    }
    doctor.end();
    return run;
}

}  // namespace zelvo::camsim
