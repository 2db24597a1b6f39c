// How far the line doctor's "sure" can be trusted, on the grid of
// line_doctor_grid.hpp: it is never sure and wrong; it names two causes
// together only for the pairs listed there, which these receivers make
// alike; and of the other cases it is sure and right in most.
#include <gtest/gtest.h>

#include "line_doctor_grid.hpp"

namespace zelvo::camsim::grid {
namespace {

#ifdef ZELVO_FULL_DOCTOR_GRID
constexpr bool kFullGrid = true;
#else
constexpr bool kFullGrid = false;
#endif

TEST(LineDoctorGrid, NeverSureAndWrongAndMostlySureAndRight) {
    const std::vector<Conditions> grid = conditionsGrid(kFullGrid);
    const int seeds = kFullGrid ? 2 : 1;
    int others = 0;
    int othersRight = 0;
    int pairsRight = 0;
    std::string wrong;  // the first few
    int wrongs = 0;
    std::map<std::string, int> unsure;
    for (const LineCase& c : lineCases()) {
        const bool inAPair = inAlikePair(c.truth);
        for (const Conditions& conditions : grid) {
            for (int seed = 0; seed < seeds; ++seed) {
                std::string why;
                const Outcome outcome = judge(
                    c.truth, sureDiagnoses(c, conditions, static_cast<std::uint32_t>(seed * 7919 + 11)), why);
                if (outcome == Outcome::Wrong && ++wrongs <= 10)
                    wrong += describe(c, conditions) + ": " + why + "\n";
                if (inAPair) {
                    pairsRight += outcome == Outcome::Right ? 1 : 0;
                } else {
                    ++others;
                    othersRight += outcome == Outcome::Right ? 1 : 0;
                    if (outcome == Outcome::Unsure)
                        ++unsure[std::string(c.name) + " " + std::to_string(c.senderBaud)];
                }
            }
        }
    }
    std::string unsureText;
    for (const auto& [what, times] : unsure) unsureText += what + " (" + std::to_string(times) + ")\n";
    EXPECT_EQ(wrongs, 0) << "sure and wrong, the first of them:\n" << wrong;
    // At least 90 cases of 100, on the whole grid and on the fifth of it.
    // What stays unsure is mostly swapped wires at 38400 to 115200 with
    // error bytes as 00, which look the same to the byte: every frame a
    // framing error and a break, both read as 00.
    const int least = 90;
    EXPECT_GE(othersRight * 100, others * least)
        << othersRight << " of " << others << " sure and right; unsure:\n"
        << unsureText;
    EXPECT_GT(pairsRight, 0);
}

// The port hands over what it has received in reads some time apart (a USB
// adapter's latency timer, a reader late on a loaded machine): the doctor
// may be unsure more often, as its reads bring several bursts at once, but
// it is never sure and wrong. On the fifth of the grid in every build.
TEST(LineDoctorGrid, ReadsAPortHandsOverLateAreNeverSureAndWrong) {
    struct ReadsCase {
        double every;  // seconds between reads
        int least;     // of 100 sure and right, measured with some margin
    };
    const ReadsCase cases[] = {{0.016, 85}, {0.1, 80}, {0.25, 65}};
    const std::vector<Conditions> grid = conditionsGrid(false);
    for (const ReadsCase& reads : cases) {
        int others = 0;
        int othersRight = 0;
        for (const LineCase& c : lineCases()) {
            for (const Conditions& conditions : grid) {
                std::string why;
                const Outcome outcome = judge(c.truth, sureDiagnoses(c, conditions, 11, reads.every), why);
                EXPECT_NE(outcome, Outcome::Wrong)
                    << "reads " << reads.every << " s apart, " << describe(c, conditions) << ": " << why;
                if (inAlikePair(c.truth)) continue;
                ++others;
                othersRight += outcome == Outcome::Right ? 1 : 0;
            }
        }
        EXPECT_GE(othersRight * 100, others * reads.least)
            << "reads " << reads.every << " s apart: " << othersRight << " of " << others;
    }
}

// What was seen before the doctor knew of other receivers: each is now
// right, or named with the cause that receivers make it alike to.
struct SeenCase {
    const char* name;
    LineCase line;
    Conditions conditions;
    // Few bytes outside frames, or error bytes as 00 (which tell little):
    // unsure is no error, sure and wrong is.
    bool mayStayUnsure;
};

TEST(LineDoctorGrid, TheCasesSeenBeforeAreRightOrNamedAsAPair) {
    const Receiver fourthOfEight = {8, 3, false};
    const Receiver fifthOfEight = {8, 4, false};
    const LineCase at19200 = {"straight", {Kind::Speed, 19200}, 19200};
    const LineCase at9600 = {"straight", {Kind::Speed, 9600}, 9600};
    const LineCase swapped9600 = {"swapped", {Kind::SwappedWires, 9600}, 9600, true};
    const LineCase noise = {"random levels", {Kind::Noise, 0}};
    const LineCase damaged = {"1 % of bits turned over", {Kind::Noise, 0}, kPort, false, 0.01};
    const SeenCase cases[] = {
        {"19200 into 4800", at19200, {fourthOfEight, 0.0, TestDelivery::Marks}, false},
        {"19200 into 4800, clock +2 %", at19200, {fourthOfEight, 0.02, TestDelivery::Marks}, false},
        {"19200 into 4800, clock +4 %", at19200, {fourthOfEight, 0.04, TestDelivery::Marks}, false},
        {"9600, clock right", at9600, {fourthOfEight, 0.0, TestDelivery::Marks}, false},
        {"9600 on swapped wires", swapped9600, {fourthOfEight, 0.0, TestDelivery::Marks}, false},
        {"9600 on swapped wires, clock +2 %", swapped9600, {fourthOfEight, 0.02, TestDelivery::Marks}, false},
        {"9600 on swapped wires, clock +4 %", swapped9600, {fourthOfEight, 0.04, TestDelivery::Marks}, false},
        {"9600 read at the 5th of 8 samples", at9600, {fifthOfEight, 0.0, TestDelivery::Marks}, false},
        {"9600, error bytes as 00", at9600, {fourthOfEight, 0.0, TestDelivery::Zero}, true},
        {"noise, error bytes as 00", noise, {fourthOfEight, 0.0, TestDelivery::Zero}, true},
        {"19200, error bytes as 00", at19200, {fourthOfEight, 0.0, TestDelivery::Zero}, true},
        {"1 % of bits turned over", damaged, {fourthOfEight, 0.0, TestDelivery::Marks}, true},
    };
    for (const SeenCase& c : cases) {
        for (std::uint32_t seed = 1; seed <= 6; ++seed) {
            std::string why;
            const Outcome outcome = judge(c.line.truth, sureDiagnoses(c.line, c.conditions, seed), why);
            EXPECT_NE(outcome, Outcome::Wrong) << c.name << ", seed " << seed << ": " << why;
            EXPECT_NE(outcome, Outcome::Pair) << c.name << ", seed " << seed;
            if (!c.mayStayUnsure) {
                EXPECT_NE(outcome, Outcome::Unsure) << c.name << ", seed " << seed;
            }
        }
    }
}

}  // namespace
}  // namespace zelvo::camsim::grid
