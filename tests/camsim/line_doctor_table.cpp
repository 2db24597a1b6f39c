// Prints the documentation's table of the line doctor, from the grid of its
// tests (line_doctor_grid.hpp): for a port at 4800 baud and each camera line
// of the grid, what the doctor says, and for each way the port delivers
// error bytes the bytes it needs (the median, in a run without frames,
// until it is sure) and how often it is sure and right, over every receiver
// and clock of the grid. zelvo_line_doctor_table [SEEDS]
//
// zelvo_line_doctor_table --session BAUD [swapped]: writes the bytes a
// 4800-baud adapter receives from a seeded session at BAUD, for the worked
// examples: ... | zelvo-camsim
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "line_doctor_grid.hpp"
#include "session_traffic.hpp"

namespace {

using namespace zelvo::camsim::grid;

std::string says(const LineCase& c) {
    if (c.truth.kind == Kind::Noise) return "noise";
    const std::string speed = std::to_string(c.truth.baud);
    std::string text = c.truth.kind == Kind::SwappedWires
                           ? (c.truth.baud == kPort ? "swapped wires" : speed + ", swapped")
                           : speed;
    std::string alike;
    for (const auto& pair : kAlike) {
        if (pair.count(key(c.truth)) == 0) continue;
        for (const auto& [kind, baud] : pair) {
            if (std::make_pair(kind, baud) == key(c.truth)) continue;
            alike += (alike.empty() ? "" : ", ") + std::to_string(baud) +
                     (kind == static_cast<int>(Kind::SwappedWires) ? " swapped" : "");
        }
    }
    return alike.empty() ? text : text + " (or " + alike + ")";
}

std::string cell(const LineCase& c, TestDelivery delivery, int seeds) {
    std::vector<int> bytes;
    int runs = 0;
    int right = 0;
    for (const Conditions& conditions : conditionsGrid(true)) {
        if (conditions.delivery != delivery) continue;
        for (int seed = 0; seed < seeds; ++seed) {
            const std::vector<std::string> said =
                sureDiagnoses(c, conditions, static_cast<std::uint32_t>(seed * 7919 + 11));
            std::string why;
            ++runs;
            if (judge(c.truth, said, why) != Outcome::Right) continue;
            ++right;
            int after = 0;
            const std::size_t at = said.front().rfind(" after ");
            if (at != std::string::npos) after = std::atoi(said.front().c_str() + at + 7);
            bytes.push_back(after);
        }
    }
    if (bytes.empty()) return "unsure";
    std::sort(bytes.begin(), bytes.end());
    return std::to_string(bytes[bytes.size() / 2]) + ", " + std::to_string(right * 100 / runs) + " %";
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
    const int seeds = argc > 1 ? std::atoi(argv[1]) : 2;
    std::printf("| camera line | the doctor says | error bytes marked | as 00 | as their value |\n");
    std::printf("|---|---|---|---|---|\n");
    for (const LineCase& c : lineCases()) {
        const std::string line = c.senderBaud == 0 ? std::string(c.name)
                                 : c.flip > 0      ? std::to_string(c.senderBaud) + ", " + c.name
                                 : c.swapped       ? std::to_string(c.senderBaud) + ", swapped"
                                                   : std::to_string(c.senderBaud);
        std::printf("| %s | %s | %s | %s | %s |\n", line.c_str(), says(c).c_str(),
                    cell(c, TestDelivery::Marks, seeds).c_str(), cell(c, TestDelivery::Zero, seeds).c_str(),
                    cell(c, TestDelivery::Value, seeds).c_str());
    }
    return 0;
}
