// Prints how soon the line doctor is right, for a port at 4800 baud and a
// camera line at each standard speed, rightly wired and on swapped wires:
// the median number of bytes received until its first sure diagnosis over
// seeded sessions, with the sender's clock right, 2 % fast, and with the
// receiver's sampling at another phase. zelvo_line_doctor_table [SESSIONS]
//
// zelvo_line_doctor_table --session BAUD [swapped]: writes the bytes a
// 4800-baud adapter receives from a seeded session at BAUD, for the README's
// worked examples: ... | zelvo-camsim
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "line_doctor_runs.hpp"

using zelvo::camsim::LineDoctor;
using Fit = LineDoctor::Fit;

namespace {

std::string cell(LineDoctor& doctor, zelvo::camsim::RunSetup setup, const Fit& expected, int sessions) {
    std::vector<std::size_t> right;
    int wrong = 0;
    std::string wrongAs;
    int never = 0;
    for (int i = 0; i < sessions; ++i) {
        const zelvo::camsim::DoctorRun run = runDoctor(doctor, setup, static_cast<std::uint32_t>(1000 + i));
        if (!run.firstSure) {
            ++never;
        } else if (run.firstSure->fit == expected) {
            right.push_back(run.bytesUntilSure);
        } else {
            ++wrong;
            const Fit& fit = run.firstSure->fit;
            const std::string as = fit.kind == Fit::Kind::Noise   ? "noise"
                                   : fit.kind == Fit::Kind::NoFit ? "no fit"
                                   : fit.kind == Fit::Kind::Speed ? std::to_string(fit.baud)
                                                                  : std::to_string(fit.baud) + " swapped";
            if (wrongAs.find(as) == std::string::npos) wrongAs += (wrongAs.empty() ? "" : "/") + as;
        }
    }
    std::string text;
    if (!right.empty()) {
        std::sort(right.begin(), right.end());
        text = std::to_string(right[right.size() / 2]);
    } else {
        text = "-";
    }
    if (wrong > 0) text += ", " + std::to_string(wrong) + " wrong (" + wrongAs + ")";
    if (never > 0) text += ", " + std::to_string(never) + " unsure";
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "--session") {
        std::mt19937 random(42);
        zelvo::tools::UartSignal::Sender sender;
        sender.baud = std::atoi(argv[2]);
        sender.inverted = argc > 3 && std::string(argv[3]) == "swapped";
        zelvo::tools::UartSignal signal(sender);
        putOnLine(signal, zelvo::camsim::sessionTraffic(random, 40));
        zelvo::tools::UartReceiver receiver;
        receiver.baud = 4800;
        for (const zelvo::tools::UartCharacter& character : zelvo::tools::receive(signal, receiver)) {
            std::putchar(character.byte);
        }
        return 0;
    }
    const int sessions = argc > 1 ? std::atoi(argv[1]) : 20;
    const int port = 4800;
    LineDoctor doctor(port, {}, false);
    LineDoctor marked(port, {}, true);
    std::printf("| camera line | expected | bytes | clock +2 %% | phase 0.5 | with error marks |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const bool inverted : {false, true}) {
        for (const int speed : zelvo::camsim::kStandardSpeeds) {
            if (!inverted && speed == port) continue;
            const Fit expected = {inverted ? Fit::Kind::SwappedWires : Fit::Kind::Speed, speed};
            zelvo::camsim::RunSetup setup;
            setup.senderBaud = speed;
            setup.inverted = inverted;
            setup.phase = 0.25;
            const std::string plain = cell(doctor, setup, expected, sessions);
            setup.clockError = 0.02;
            const std::string clock = cell(doctor, setup, expected, sessions);
            setup.clockError = 0;
            setup.phase = 0.5;
            const std::string phase = cell(doctor, setup, expected, sessions);
            setup.phase = 0.25;
            const std::string marks = cell(marked, setup, expected, sessions);
            std::printf("| %d%s | %s | %s | %s | %s | %s |\n", speed, inverted ? ", swapped" : "",
                        inverted ? (speed == port ? "swapped wires" : "speed, swapped") : "speed",
                        plain.c_str(), clock.c_str(), phase.c_str(), marks.c_str());
        }
    }
    return 0;
}
