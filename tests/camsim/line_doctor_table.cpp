// Prints the documentation's tables of the line doctor, from the whole grid
// of its tests (line_doctor_grid.hpp): for each port speed and each camera
// line of the grid, what the doctor says, and for each way the port hands
// over error bytes, each character as it comes and in 16 ms reads, the bytes
// it needs (the median, in a run without frames, until it is sure) and how
// often it is sure and right, over every receiver and clock of the grid.
// Says on standard error how many runs were sure and wrong, and exits 1 if
// any were. zelvo_line_doctor_table [SEEDS]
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

std::string says(const LineCase& c, int port) {
    if (c.truth.kind == Kind::Noise) return "noise";
    const std::string speed = std::to_string(c.truth.baud);
    std::string text = c.truth.kind == Kind::SwappedWires
                           ? (c.truth.baud == port ? "swapped wires" : speed + ", swapped")
                           : speed;
    std::string alike;
    for (const auto& pair : alikeAt(port)) {
        if (pair.count(key(c.truth)) == 0) continue;
        for (const auto& [kind, baud] : pair) {
            if (std::make_pair(kind, baud) == key(c.truth)) continue;
            alike += (alike.empty() ? "" : ", ") + std::to_string(baud) +
                     (kind == static_cast<int>(Kind::SwappedWires) ? " swapped" : "");
        }
    }
    return alike.empty() ? text : text + " (or " + alike + ")";
}

struct Tally {
    int runs = 0;
    int wrong = 0;
};

// A cell: the median bytes until sure and the share of runs sure and right;
// "unsure" where the doctor is seldom sure.
std::string cell(const std::vector<Conditions>& grid, const LineCase& c, int port, TestDelivery delivery,
                 double readEvery, int seeds, Tally& tally) {
    std::vector<int> bytes;
    int runs = 0;
    int right = 0;
    for (const Conditions& conditions : grid) {
        if (conditions.port != port || conditions.delivery != delivery || conditions.readEvery != readEvery)
            continue;
        for (int seed = 0; seed < seeds; ++seed) {
            const std::vector<std::string> said =
                sureDiagnoses(c, conditions, static_cast<std::uint32_t>(seed * 7919 + 11));
            std::string why;
            ++runs;
            ++tally.runs;
            const Outcome outcome = judge(c.truth, port, said, why);
            if (outcome == Outcome::Wrong) {
                ++tally.wrong;
                std::fprintf(stderr, "sure and wrong: %s: %s\n", describe(c, conditions).c_str(),
                             why.c_str());
            }
            if (outcome != Outcome::Right) continue;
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
    const std::vector<Conditions> grid = conditionsGrid(true);
    const TestDelivery deliveries[] = {TestDelivery::Marks, TestDelivery::Zero, TestDelivery::Value,
                                       TestDelivery::Drop};
    Tally tally;
    for (const int port : kPorts) {
        std::printf("%sPort at %d baud:\n\n", port == kPorts[0] ? "" : "\n", port);
        std::printf(
            "| camera line | the doctor says | marked | as 00 | as their value | dropped | marked, 16 ms "
            "reads "
            "| as 00, 16 ms | as their value, 16 ms | dropped, 16 ms |\n");
        std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
        for (const LineCase& c : lineCases(port)) {
            const std::string line = c.senderBaud == 0 ? std::string(c.name)
                                     : c.flip > 0      ? std::to_string(c.senderBaud) + ", " + c.name
                                     : c.swapped       ? std::to_string(c.senderBaud) + ", swapped"
                                                       : std::to_string(c.senderBaud);
            std::string row = "| " + line + " | " + says(c, port) + " |";
            for (const double readEvery : {0.0, kUsbReads}) {
                for (const TestDelivery delivery : deliveries)
                    row += " " + cell(grid, c, port, delivery, readEvery, seeds, tally) + " |";
            }
            std::printf("%s\n", row.c_str());
            std::fflush(stdout);
        }
    }
    std::fprintf(stderr, "%d runs, %d sure and wrong\n", tally.runs, tally.wrong);
    return tally.wrong == 0 ? 0 : 1;
}
