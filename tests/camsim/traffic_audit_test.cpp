// The audit of a host's traffic, as a pure unit: a session is a table of
// (time, what came), and each rule must say its finding once when it starts
// and once when it ends, at the right times, and nothing for traffic that
// keeps the rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "camsim_fixture.hpp"
#include "traffic_audit.hpp"

namespace zelvo::camsim {
namespace {

// One row of a session: at `time`, a frame (hex), "bad" (a frame with a bad
// checksum), "skip N" (N bytes that hold no frame) or "" (time passes).
struct Row {
    // Seconds from the start of the session, on the same scale as endAt. Rows may be written in
    // any order, since run sorts them before use.
    double time;
    // Matched literally: a string that is not empty, not exactly "bad" and does not begin with
    // "skip " is parsed as a frame, so a misspelt keyword ends up in frameOf.
    std::string what;
};

// Takes as many bytes as a PelcoBytes holds. A shorter string makes at() throw and the test fail,
// while bytes beyond that are ignored. The checksum is copied as written, not computed, so each
// literal must carry its own right one.
tools::PelcoBytes frameOf(const std::string& hex) {
    const std::string bytes = test::bytesOf(hex);
    tools::PelcoBytes frame{};
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(bytes.at(i));
    return frame;
}

// The findings of a session, its rows taken in time order.
std::vector<TrafficAudit::Finding> run(std::vector<Row> rows, double endAt, AuditLimits limits = {},
                                       const std::vector<int>& addresses = {1, 2}) {
    // Tables are often joined from several series with operator+, which leaves them out of order.
    // The sort is stable, so rows with equal times keep the order in which they were written.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.time < b.time; });
    TrafficAudit audit(addresses, limits);
    std::vector<TrafficAudit::Finding> findings;
    // Called after each row and once more after the end, so the result lists the findings in the
    // order the audit hands them over, batch by batch.
    const auto take = [&] {
        for (auto& finding : audit.take()) findings.push_back(std::move(finding));
    };
    for (const Row& row : rows) {
        if (row.what.empty()) {
            // A row without traffic only moves the clock. It lets a limit run out between frames:
            // a frame at 12 s and an empty row at 42.1 s bring up a 30 s runaway with no further
            // frame.
            audit.advance(row.time);
        } else if (row.what == "bad") {
            audit.badChecksum(row.time);
        } else if (row.what.rfind("skip ", 0) == 0) {
            // The count starts after the five characters of "skip ", so "skip 3" gives 3. A count
            // that is not a number makes stoul throw.
            audit.skipped(row.time, std::stoul(row.what.substr(5)));
        } else {
            audit.frame(row.time, frameOf(row.what));
        }
        take();
    }
    // Findings still open are closed here, at endAt, so the take that follows is needed or their
    // ends would be lost.
    audit.end(endAt);
    take();
    return findings;
}

// Frames `hex` every `step` seconds from `from` up to (not including) `to`.
std::vector<Row> every(double from, double to, double step, const std::string& hex) {
    std::vector<Row> rows;
    // The margin absorbs the rounding error of adding step again and again. Ten additions of 0.1
    // give slightly less than 1, so a plain t < to would add an eleventh row at the excluded end
    // of a series from 0 to 1.
    for (double t = from; t < to - 1e-9; t += step) rows.push_back({t, hex});
    return rows;
}

// The same, alternating between two frames, so that none is a repeat.
std::vector<Row> alternating(double from, double to, double step, const std::string& a,
                             const std::string& b) {
    std::vector<Row> rows = every(from, to, step, a);
    // Rows with an odd index get b, so the series starts with a, and each frame comes back only
    // every 2 * step seconds.
    for (std::size_t i = 1; i < rows.size(); i += 2) rows[i].what = b;
    return rows;
}

// Rows moved early and late by up to `by`, in turn, as a host's timer is.
std::vector<Row> jittered(std::vector<Row> rows, double by) {
    const double shifts[] = {0, by, -by, by / 2, -by / 2};
    // The shifts repeat every five rows and add up to zero, so the series does not drift. With
    // step 0.1 and by 0.012 the times are 0, 0.112, 0.188, 0.306, 0.394, 0.5, which makes gaps
    // from 76 to 118 ms. The floor at 0 keeps an early first row from going negative.
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i].time = std::max(0.0, rows[i].time + shifts[i % 5]);
    return rows;
}

// Back to back at the line's rate (4800 baud), the frames in turn.
std::vector<Row> roundRobin(double from, double to, const std::vector<std::string>& frames);

// Only appends, without merging by time; the result is in order again once run has sorted it.
std::vector<Row> operator+(std::vector<Row> a, const std::vector<Row>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// In each of these frames the last byte is the sum, modulo 256, of the five bytes after FF: here
// 01 + 00 + 02 + 20 + 00 = 23. Changing a speed or an address means changing that byte too.
const std::string kPanRight = "FF 01 00 02 20 00 23";
const std::string kPanRight33 = "FF 01 00 02 21 00 24";
const std::string kTiltUp2At33 = "FF 02 00 08 00 21 2B";
const std::string kStop1 = "FF 01 00 00 00 00 01";
const std::string kTiltUp2 = "FF 02 00 08 00 20 2A";
const std::string kStop2 = "FF 02 00 00 00 00 02";
const std::string kPreset1 = "FF 01 00 07 00 01 09";

struct Expected {
    std::string rule;
    // The time the finding itself carries, not the time it was discovered. With frames at 0 and 50
    // s only, a runaway is discovered at 50 but starts at 30.
    double start;
    double end;
    std::string startText;  // a part of it
    std::string endText;
};

struct AuditCase {
    const char* name;
    std::vector<Row> rows;
    // At or after the last row in each case of the table; it is also the expected end of a finding
    // that no row closes.
    double endAt;
    std::vector<Expected> expected;  // in the order they start
};

// GoogleTest finds this overload by the parameter's type and prints the case's name in a failure,
// instead of a dump of the struct.
void PrintTo(const AuditCase& c, std::ostream* os) { *os << c.name; }

class AuditRules : public ::testing::TestWithParam<AuditCase> {};

TEST_P(AuditRules, EachFindingStartsAndEndsOnceAtItsTime) {
    const AuditCase& c = GetParam();
    AuditLimits limits;
    // The table's runaway times are worked out from this value: a last frame at 12 s gives a start
    // at 42.
    limits.runawaySeconds = 30;
    const auto findings = run(c.rows, c.endAt, limits);
    std::vector<const TrafficAudit::Finding*> starts;
    std::vector<const TrafficAudit::Finding*> ends;
    // Both branches are vectors of the same type, so the conditional picks the vector itself, not
    // a copy. The pointers stay valid because findings is const and outlives them.
    for (const auto& finding : findings) (finding.ended ? ends : starts).push_back(&finding);
    // Must stop the test on a mismatch, since the loop below indexes starts by the position in
    // expected. The message lists the whole session's findings and is built only on failure.
    ASSERT_EQ(starts.size(), c.expected.size()) << [&] {
        std::string all;
        for (const auto& finding : findings)
            all += std::to_string(finding.time) + (finding.ended ? " end " : " start ") + finding.text + "\n";
        return all;
    }();
    // A finding that started and never ended, or ended twice, shows up here.
    ASSERT_EQ(ends.size(), c.expected.size());
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
        const Expected& want = c.expected[i];
        SCOPED_TRACE(want.rule);
        EXPECT_EQ(starts[i]->rule, want.rule);
        // The tolerance is a little more than one frame time, because back-to-back rows do not
        // fall on round seconds: around 2.0 s they come at 1.998 and 2.0125, and either is
        // accepted.
        EXPECT_NEAR(starts[i]->time, want.start, 0.02);
        EXPECT_NE(starts[i]->text.find(want.startText), std::string::npos) << starts[i]->text;
        // The k-th start of a rule goes with its k-th end.
        const auto kth =
            std::count_if(c.expected.begin(), c.expected.begin() + static_cast<std::ptrdiff_t>(i),
                          [&](const Expected& e) { return e.rule == want.rule; });
        // Ends need not come in the order of the starts, so they are matched by rule. The counter
        // rises only on a matching rule: for the second "checksum" row kth is 1, the first such
        // end brings seen to 0 and the next to 1, which stops the search.
        auto end = ends.begin();
        for (auto seen = -1; end != ends.end(); ++end) {
            if ((*end)->rule == want.rule && ++seen == kth) break;
        }
        // Guards the dereferences below when no end of that rule is left.
        ASSERT_NE(end, ends.end());
        EXPECT_NEAR((*end)->time, want.end, 0.02);
        EXPECT_NE((*end)->text.find(want.endText), std::string::npos) << (*end)->text;
    }
}

// 4800 baud 8N1: a frame takes 14.6 ms, the line carries 68 a second.
const double kFrame = 7 * 10 / 4800.0;

std::vector<Row> roundRobin(double from, double to, const std::vector<std::string>& frames) {
    std::vector<Row> rows;
    std::size_t i = 0;
    // The index runs on over the whole series, so a list of seven frames is one turn of seven
    // slots, and naming a frame five times gives it five of them. The list must not be empty, as
    // its size is the divisor.
    for (double t = from; t < to - 1e-9; t += kFrame) rows.push_back({t, frames[i++ % frames.size()]});
    return rows;
}

// How the numbers follow: a runaway starts 30 s after the address's last frame, and its end text
// counts from that frame, so 12 to 96 gives 84 s. Runs of bad checksums, skipped bytes or unknown
// addresses end 5 s after their last event, but their text spans first to last event: bad frames
// at 1 and 1.5 end at 6.5 and say 0.5 s. Healthy back-to-back series stop at 1.9 s, just short of
// the 2 s at which a busy line is reported.
INSTANTIATE_TEST_SUITE_P(
    Sessions, AuditRules,
    ::testing::Values(
        AuditCase{"a host that stops its camera in time says nothing",
                  {{0, kPanRight}, {10, ""}, {29.9, ""}, {29.95, kStop1}, {100, ""}},
                  100,
                  {}},
        AuditCase{"motion left running past the limit, ended by a later stop",
                  {{12, kPanRight}, {30, ""}, {42.1, ""}, {60, ""}, {96, kStop1}, {200, ""}},
                  200,
                  {{"runaway", 42, 96, "address 1 still moving 30 s after the host's last frame",
                    "address 1 moving for 84 s since the host's last frame"}}},
        AuditCase{"runaway found late, when the next frame comes, keeps its time",
                  {{0, kTiltUp2}, {50, kStop2}},
                  60,
                  {{"runaway", 30, 50, "address 2 still moving", "address 2 moving for 50 s"}}},
        AuditCase{"a recall ends continuous motion, so no runaway",
                  {{0, "FF 01 00 03 00 01 05"}, {1, kPanRight}, {2, kPreset1}, {100, ""}},
                  100,
                  {}},
        AuditCase{"an address repeating its frame keeps only that address's camera in check",
                  every(0, 40, 5, kStop2) + std::vector<Row>{{1, kPanRight}, {45, ""}},
                  45,
                  {{"runaway", 31, 45, "address 1 still moving", "address 1 moving for 44 s"}}},
        AuditCase{"repeats at 5 a second are a host's habit, not a finding",
                  every(0, 10, 0.2, kPanRight) + std::vector<Row>{{10, kStop1}},
                  11,
                  {}},
        AuditCase{"a keep-alive: the same frame 10 times a second, its timer 12 ms early and late",
                  jittered(every(0, 8, 0.1, kPanRight), 0.012) + std::vector<Row>{{8.05, kStop1}},
                  9,
                  {}},
        AuditCase{"keep-alives for two cameras, 20 a second each",
                  every(0, 5, 0.05, kPanRight) + every(0.02, 5, 0.05, kTiltUp2) +
                      std::vector<Row>{{5, kStop1}, {5.02, kStop2}},
                  6,
                  {}},
        AuditCase{"round-robin at the line's rate: each camera's frame again in its turn",
                  roundRobin(0, 1.9, {kPanRight, kTiltUp2}) + std::vector<Row>{{2.5, kStop1}, {2.6, kStop2}},
                  3,
                  {}},
        AuditCase{"one camera's frame back to back with no other camera's: the line is busy, none waits",
                  every(0, 3, kFrame, kPanRight) + std::vector<Row>{{3.5, kStop1}},
                  4,
                  {{"busy", 2.0, 3.0, "line busy back to back for 2.0 s with frames for address 1",
                    "line busy back to back for 3.0 s"}}},
        AuditCase{"a preset tour, each recall sent three times",
                  every(0, 10, 2, "FF 01 00 07 00 01 09") + every(0.05, 10, 2, "FF 01 00 07 00 01 09") +
                      every(0.1, 10, 2, "FF 01 00 07 00 01 09") + every(1, 10, 2, "FF 01 00 07 00 02 0A") +
                      every(1.05, 10, 2, "FF 01 00 07 00 02 0A") + every(1.1, 10, 2, "FF 01 00 07 00 02 0A"),
                  11,
                  {}},
        AuditCase{"joystick traffic back to back: the speeds change from frame to frame",
                  alternating(0, 1.9, kFrame, kPanRight, kPanRight33) + std::vector<Row>{{2.5, kStop1}},
                  3,
                  {}},
        AuditCase{
            "one frame repeated back to back, another camera's frames waiting between",
            roundRobin(0, 3,
                       {kPanRight, kPanRight, kPanRight, kTiltUp2, kPanRight, kPanRight, kTiltUp2At33}) +
                std::vector<Row>{{3.5, kStop1}, {3.6, kStop2}},
            4,
            {{"repeat", 0, 3.0, "address 1: the same frame FF 01 00 02 20 00 23 again and again, 4",
              " times in 3.0 s on a busy line"},
             {"busy", 2.0, 3.0, "line busy back to back for 2.0 s with frames for addresses 1, 2",
              "line busy back to back for 3.0 s"}}},
        AuditCase{"the line back to back for 3 s with two addresses",
                  alternating(0, 1.5, kFrame * 2, kPanRight, kPanRight33) +
                      alternating(kFrame, 1.5, kFrame * 2, kTiltUp2, kTiltUp2At33) +
                      alternating(1.5, 3, kFrame, kPanRight, kStop1) + std::vector<Row>{{5, kStop2}},
                  6,
                  {{"busy", 2.0, 3.0, "line busy back to back for 2.0 s with frames for addresses 1, 2",
                    "line busy back to back for 3.0 s"}}},
        AuditCase{"a host 30 % slower than the line is not back to back",
                  alternating(0, 5, kFrame * 1.6, kPanRight, kPanRight33) + std::vector<Row>{{5, kStop1}},
                  6,
                  {}},
        AuditCase{
            "frames faster than the line carries (a socket, not a wire)",
            alternating(0, 1.2, kFrame / 2, kPanRight, kStop1) + std::vector<Row>{{2, ""}},
            3,
            {{"overrun", 0, 1.2, "faster than the line carries: 137 a second, the line carries 69 a second",
              "faster than the line carries for 1.2 s"}}},
        AuditCase{
            "frames for an address nobody simulates, until they stop for 5 s",
            {{1, "FF 09 00 00 00 00 09"}, {2, "FF 09 00 00 00 00 09"}, {3, "FF 09 00 00 00 00 09"}, {20, ""}},
            20,
            {{"unknown address", 1, 8, "frames for address 9, which no camera here has (--address 1, 2)",
              "3 frames for address 9 in 2.0 s"}}},
        AuditCase{
            "bad checksums in one run, then another run after a quiet spell",
            {{1, "bad"}, {1.5, "bad"}, {2, ""}, {10, ""}, {11, "bad"}, {30, ""}},
            30,
            {{"checksum", 1, 6.5, "frames with a bad checksum", "2 frames with a bad checksum in 0.5 s"},
             {"checksum", 11, 16, "frames with a bad checksum", "1 frame with a bad checksum in 0.0 s"}}},
        AuditCase{"skipped bytes, counted over the run",
                  {{1, "skip 3"}, {2, "skip 4"}, {3, kStop1}, {9, ""}},
                  9,
                  {{"skipped", 1, 7, "bytes that hold no frame",
                    "7 bytes that held no frame, in 2 runs over 1.0 s"}}},
        AuditCase{"the end of the run ends what is still open",
                  {{0, kPanRight}, {40, ""}},
                  41,
                  {{"runaway", 30, 41, "address 1 still moving", "address 1 moving for 41 s"}}}));

TEST(AuditTraffic, ALateEventKeepsItsOwnTimeAndEndsNothingBeforeItsTime) {
    // A torn frame's bytes from 29.9 s, known only when the next frame came
    // at 40 s, while a runaway found at 30 s is open.
    TrafficAudit audit({1}, AuditLimits{});
    audit.frame(0, frameOf(kPanRight));
    audit.advance(31);
    // Reported after the clock has reached 31 but dated 29.9, so it must come out ahead of the
    // runaway already found at 30. Its end is 5 s after its own time, 34.9, although no call comes
    // between 31 and 40.
    audit.skipped(29.9, 6);
    audit.frame(40, frameOf(kStop1));
    audit.end(50);
    std::vector<std::string> said;
    // The findings are taken once, after the end, so this checks the order within a single batch.
    for (const auto& finding : audit.take()) {
        char time[32];
        std::snprintf(time, sizeof time, "%.1f ", finding.time);
        said.push_back(time + std::string(finding.ended ? "end " : "start ") + finding.rule);
    }
    // The inner parentheses keep the macro from splitting the braced list at its commas. Comparing
    // text with one decimal avoids exact comparison of doubles.
    EXPECT_EQ(said, (std::vector<std::string>{"29.9 start skipped", "30.0 start runaway", "34.9 end skipped",
                                              "40.0 end runaway"}));
}

TEST(AuditTraffic, AnEndlessHealthyStreamKeepsNothingButCounts) {
    // A day of a well-behaved host at 10 frames a second: no finding.
    TrafficAudit audit({1}, AuditLimits{});
    std::size_t findings = 0;
    // 24 hours of 3600 seconds at 10 frames each make 864000. The time is computed from i rather
    // than summed, so no rounding error builds up over the day.
    for (int i = 0; i < 864000; ++i) {
        // Right and left alternate, so no two frames in a row are the same.
        audit.frame(i * 0.1, frameOf(i % 2 == 0 ? kPanRight : "FF 01 00 04 20 00 25"));
        findings += audit.take().size();
    }
    // The camera is stopped 0.15 s after the last loop frame at 86399.9, so no motion is left
    // running when the session ends.
    audit.frame(86400.05, frameOf(kStop1));
    audit.end(86401);
    // Counts whatever the stop and the end of the session brought up, which the loop could not
    // see.
    findings += audit.take().size();
    EXPECT_EQ(findings, 0U);
}

}  // namespace
}  // namespace zelvo::camsim
