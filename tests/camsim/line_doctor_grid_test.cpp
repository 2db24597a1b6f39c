// How far the line doctor's "sure" can be trusted, on the grid of
// line_doctor_grid.hpp: it is never sure and wrong; it names two causes
// together only for the pairs listed there, which these receivers make
// alike; and of the other cases it is sure and right in most.
#include <gtest/gtest.h>

#include "line_doctor_grid.hpp"

namespace zelvo::camsim::grid {
namespace {

// The sample of the grid (the whole grid: zelvo_line_doctor_table).
constexpr bool kFullGrid = false;

TEST(LineDoctorGrid, NeverSureAndWrongAndMostlySureAndRight) {
    const std::vector<Conditions> grid = conditionsGrid(kFullGrid);
    const int seeds = kFullGrid ? 2 : 1;
    int others = 0;
    int othersRight = 0;
    std::map<int, std::pair<int, int>> byPort;  // right, of
    int pairsRight = 0;
    std::string wrong;  // the first few
    int wrongs = 0;
    int droppedRuns = 0;
    int droppedWrongs = 0;
    std::map<std::string, int> unsure;
    for (const Conditions& conditions : grid) {
        const bool dropped = conditions.delivery == TestDelivery::Drop;
        for (const LineCase& c : lineCases(conditions.port)) {
            const bool inAPair = inAlikePair(c.truth, conditions.port);
            for (int seed = 0; seed < seeds; ++seed) {
                std::string why;
                const Outcome outcome =
                    judge(c.truth, conditions.port,
                          sureDiagnoses(c, conditions, static_cast<std::uint32_t>(seed * 7919 + 11)), why);
                droppedRuns += dropped ? 1 : 0;
                if (outcome == Outcome::Wrong && dropped) {
                    ++droppedWrongs;
                } else if (outcome == Outcome::Wrong && ++wrongs <= 10) {
                    wrong += describe(c, conditions) + ": " + why + "\n";
                }
                if (inAPair) {
                    pairsRight += outcome == Outcome::Right ? 1 : 0;
                } else {
                    ++others;
                    othersRight += outcome == Outcome::Right ? 1 : 0;
                    byPort[conditions.port].first += outcome == Outcome::Right ? 1 : 0;
                    ++byPort[conditions.port].second;
                    if (outcome == Outcome::Unsure)
                        ++unsure[std::string(c.name) + " " + std::to_string(c.senderBaud) + " into " +
                                 std::to_string(conditions.port)];
                }
            }
        }
    }
    std::string unsureText;
    for (const auto& [what, times] : unsure) unsureText += what + " (" + std::to_string(times) + ")\n";
    EXPECT_EQ(wrongs, 0) << "sure and wrong, the first of them:\n" << wrong;
    // A receiver that drops the bytes it received with an error leaves
    // about one byte a frame of senders at twice the port's speed, and too
    // little tells those apart from faster ones: receivers that read early
    // in the bit are still sure and wrong in a fifth of those runs (see the
    // documentation), under 1 % of all runs with dropped bytes; never more.
    EXPECT_LE(droppedWrongs * 100, droppedRuns * 1) << droppedWrongs << " of " << droppedRuns;
    // At least 75 cases of 100, on the whole grid and on its sample. What
    // stays unsure is mostly swapped wires at 8 to 48 times the port's
    // speed with error bytes as 00 or dropped, which look the same to the
    // byte (every frame a framing error and a break), and senders 16 to 48
    // times as fast as a 2400-baud port.
    const int least = 75;
    EXPECT_GE(othersRight * 100, others * least)
        << othersRight << " of " << others << " sure and right; unsure:\n"
        << unsureText;
    // At a 4800-baud port, dropped error bytes and 16 ms reads among the
    // rest, at least 85 of 100 (89 measured); at 2400 and 9600 baud more
    // senders are 16 to 48 times as fast or slow as the port, 75 and 77
    // measured.
    for (const auto& [port, counts] : byPort) {
        EXPECT_GE(counts.first * 100, counts.second * (port == 4800 ? 85 : 72))
            << "port " << port << ": " << counts.first << " of " << counts.second << " sure and right";
    }
    EXPECT_GT(pairsRight, 0);
}

// The port hands over what it has received in reads further apart than a
// USB adapter's 16 ms (a reader late on a loaded machine): the doctor may
// be unsure more often, as its reads bring several bursts at once, but it
// is never sure and wrong. On the sample of the grid at 4800 baud in every
// build.
TEST(LineDoctorGrid, ReadsAPortHandsOverLateAreNeverSureAndWrong) {
    struct ReadsCase {
        double every;  // seconds between reads
        int least;     // of 100 sure and right, measured with some margin
    };
    const ReadsCase cases[] = {{0.1, 72}, {0.25, 65}};
    std::vector<Conditions> grid;
    for (const Conditions& conditions : conditionsGrid(false)) {
        if (conditions.port == 4800 && conditions.readEvery == 0 && conditions.delivery != TestDelivery::Drop)
            grid.push_back(conditions);
    }
    for (const ReadsCase& reads : cases) {
        int others = 0;
        int othersRight = 0;
        for (Conditions conditions : grid) {
            conditions.readEvery = reads.every;
            for (const LineCase& c : lineCases(conditions.port)) {
                std::string why;
                const Outcome outcome =
                    judge(c.truth, conditions.port, sureDiagnoses(c, conditions, 11), why);
                EXPECT_NE(outcome, Outcome::Wrong)
                    << "reads " << reads.every << " s apart, " << describe(c, conditions) << ": " << why;
                if (inAlikePair(c.truth, conditions.port)) continue;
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
    const LineCase damaged = {"1 % of bits turned over", {Kind::Noise, 0}, 4800, false, 0.01};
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
            const Outcome outcome =
                judge(c.line.truth, c.conditions.port, sureDiagnoses(c.line, c.conditions, seed), why);
            EXPECT_NE(outcome, Outcome::Wrong) << c.name << ", seed " << seed << ": " << why;
            EXPECT_NE(outcome, Outcome::Pair) << c.name << ", seed " << seed;
            if (!c.mayStayUnsure) {
                EXPECT_NE(outcome, Outcome::Unsure) << c.name << ", seed " << seed;
            }
        }
    }
}

// What a receiver written apart from the project (16 samples a bit, the
// majority of three around the middle) made the doctor sure of wrongly when
// it dropped the bytes it received with an error: each is now right, named
// with the cause receivers make it alike to, or left unsure.
TEST(LineDoctorGrid, ADroppingReceiverNoLongerMakesItSureAndWrong) {
    struct DroppedCase {
        const char* name;
        LineCase line;
        int port;
    };
    const DroppedCase cases[] = {
        {"19200 into 4800", {"straight", {Kind::Speed, 19200}, 19200}, 4800},
        {"swapped 19200 into 4800", {"swapped", {Kind::SwappedWires, 19200}, 19200, true}, 4800},
        {"swapped 9600 into 2400", {"swapped", {Kind::SwappedWires, 9600}, 9600, true}, 2400},
        {"swapped 9600 into 4800", {"swapped", {Kind::SwappedWires, 9600}, 9600, true}, 4800},
        {"1200 into 4800", {"straight", {Kind::Speed, 1200}, 1200}, 4800},
    };
    for (const DroppedCase& c : cases) {
        for (const double clock : {-0.035, -0.025, 0.0, 0.025, 0.035}) {
            const Conditions conditions{{16, 8, true}, clock, TestDelivery::Drop, c.port};
            for (std::uint32_t seed = 1; seed <= 4; ++seed) {
                std::string why;
                EXPECT_NE(judge(c.line.truth, c.port, sureDiagnoses(c.line, conditions, seed), why),
                          Outcome::Wrong)
                    << c.name << ", clock " << clock << ", seed " << seed << ": " << why;
            }
        }
    }
}

// Each statement after the first in a session keeps to what was said: it
// tells apart a pair said before, naming one of the two, or it says that it
// takes the earlier one back. Never "1200 baud, on straight or swapped A/B
// wires" and then, as if it followed, "1200 baud on swapped A/B wires".
TEST(LineDoctorGrid, ALaterStatementNarrowsOrWithdrawsAnEarlierOneNeverSilentlyContradictsIt) {
    const std::string prefix = "line doctor: ";
    const std::string apart = prefix + "now told apart: ";
    const std::string withdrawn = prefix + "earlier statement withdrawn: ";
    int narrowed = 0;
    for (const Conditions& conditions : conditionsGrid(false)) {
        for (const LineCase& c : lineCases(conditions.port)) {
            const std::vector<std::string> said = diagnoses(c, conditions, 11);
            for (std::size_t i = 1; i < said.size(); ++i) {
                const std::string where = describe(c, conditions) + ": " + said[i - 1] + " / " + said[i];
                const Named before = parse(said[i - 1], conditions.port);
                const Named now = parse(said[i], conditions.port);
                if (said[i].rfind(apart, 0) == 0) {
                    ++narrowed;
                    EXPECT_EQ(before.fits.size(), 2U) << where;
                    ASSERT_EQ(now.fits.size(), 1U) << where;
                    EXPECT_EQ(before.fits.count(*now.fits.begin()), 1U) << where;
                } else {
                    EXPECT_EQ(said[i].rfind(withdrawn, 0), 0U) << where;
                }
            }
        }
    }
    EXPECT_GT(narrowed, 0);
}

// A line that changes under the doctor: noise, a pause, then frames on
// swapped wires. What it said of the noise is taken back, in so many words.
TEST(LineDoctorGrid, AStatementTheLineNoLongerBearsOutIsWithdrawn) {
    const Conditions conditions{{16, 8, true}, 0.0, TestDelivery::Marks, 4800};
    const LineCase noise = {"random levels", {Kind::Noise, 0}};
    const LineCase swappedWires = {"swapped", {Kind::SwappedWires, 4800}, 4800, true};
    LineMonitor monitor({1}, 4800, {}, true, true);
    std::vector<CameraBus::Event> events;
    double offset = 0;
    for (const LineCase& c : {noise, swappedWires}) {
        std::mt19937 random(3);
        test::TestReceiverSetup setup;
        setup.baud = 4800;
        double last = offset;
        for (const test::TestCharacter& received :
             test::testReceive(lineFor(c, conditions.port, conditions.clockError, random), setup)) {
            const std::vector<std::uint8_t> bytes = test::delivered(received, conditions.delivery);
            last = offset + received.time;
            monitor.quiet(last, events);
            monitor.feed(bytes.data(), bytes.size(), last, events);
        }
        offset = last + 2.0;
    }
    monitor.end(CameraBus::End::InputEnded, events);
    std::vector<std::string> said;
    for (const CameraBus::Event& event : events) {
        if (event.kind == CameraBus::Event::Kind::Diagnosis) said.push_back(event.line);
    }
    ASSERT_EQ(said.size(), 2U);
    EXPECT_EQ(said[0].rfind("line doctor: noise, not frames", 0), 0U) << said[0];
    EXPECT_EQ(said[1].rfind("line doctor: earlier statement withdrawn: frames on swapped A/B wires", 0), 0U)
        << said[1];
}

}  // namespace
}  // namespace zelvo::camsim::grid
