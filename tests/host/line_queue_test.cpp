// The line queue on a line of its own making: (time, command) tables played
// on a millisecond clock against a line that takes one frame per 10 ms, and
// judged by what the line took and when.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "line_queue.hpp"

namespace zelvo::host {
namespace {

using Queue = LineQueue<std::string>;
constexpr int kFrameMs = 10;

struct Step {
    int at;  // ms
    // "move a 1", "stop a", "other a preset", "pause 50", "end all" (an
    // ending), "suspend" (its pause cut) and "first a" (its stop)
    std::string command;
};

Queue::Entry entryFor(const std::string& command) {
    std::istringstream words(command);
    std::string verb;
    std::string camera;
    words >> verb >> camera;
    Queue::Entry entry;
    entry.camera = camera.empty() ? 0 : static_cast<std::size_t>(camera[0] - 'a');
    entry.payload = command;
    if (verb == "move") {
        entry.kind = Queue::Kind::Motion;
    } else if (verb == "stop" || verb == "first") {
        entry.kind = Queue::Kind::Stop;
    } else if (verb == "pause") {
        entry.kind = Queue::Kind::Pause;
        entry.pause = std::chrono::milliseconds(std::stoi(camera));
    } else {
        entry.kind = Queue::Kind::Other;
    }
    return entry;
}

struct Played {
    std::string line;  // "0 move a 1; 10 stop a" : when the line began each frame
    std::size_t replaced = 0;
    std::size_t largest = 0;  // the most entries that waited at once
};

// Plays the steps until the queue is idle and the last step is past.
Played play(const std::vector<Step>& steps, std::size_t capacity = 64) {
    Queue queue(capacity);
    Played played;
    const auto start = Queue::Clock::time_point{};
    int lineFreeAt = 0;
    std::size_t next = 0;
    for (int t = 0; t < 100000; ++t) {
        for (; next < steps.size() && steps[next].at == t; ++next) {
            const std::string& command = steps[next].command;
            if (command == "end all") {
                played.replaced += queue.endAll().size();
            } else if (command == "suspend") {
                queue.endPause();
            } else if (command.rfind("first ", 0) == 0) {
                played.replaced += queue.pushFirst(entryFor(command)).size();
            } else {
                played.replaced += queue.push(entryFor(command)).size();
            }
        }
        played.largest = std::max(played.largest, queue.size());
        if (t >= lineFreeAt) {
            const Queue::Next taken = queue.take(start + std::chrono::milliseconds(t));
            if (taken.frame) {
                played.line +=
                    (played.line.empty() ? "" : "; ") + std::to_string(t) + " " + taken.frame->payload;
                lineFreeAt = t + kFrameMs;
            }
        }
        if (next == steps.size() && queue.idle() && t >= lineFreeAt) break;
    }
    return played;
}

struct Case {
    const char* name;
    std::vector<Step> steps;
    const char* line;
    std::size_t replaced;
};

// Steps that repeat one command every `every` ms, count times from `from`.
std::vector<Step> repeated(const std::string& command, int from, int every, int count) {
    std::vector<Step> steps;
    for (int i = 0; i < count; ++i) steps.push_back({from + i * every, command});
    return steps;
}

std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class LineQueueTable : public ::testing::TestWithParam<Case> {};

TEST_P(LineQueueTable, TheLineTakesWhatTheRulesLeave) {
    const Case& c = GetParam();
    const Played played = play(c.steps);
    EXPECT_EQ(played.line, c.line);
    EXPECT_EQ(played.replaced, c.replaced);
}

const Case kCases[] = {
    {"an_idle_line_sends_each_move",
     {{0, "move a 1"}, {20, "move a 2"}, {40, "stop a"}},
     "0 move a 1; 20 move a 2; 40 stop a",
     0},
    // 200 moves at once, then a stop: the stop waits only for the frame
    // on the line.
    {"a_stop_behind_a_burst_of_moves", repeated("move a 1", 0, 0, 200) + std::vector<Step>{{1, "stop a"}},
     "0 move a 1; 10 stop a", 199},
    {"a_later_motion_replaces_the_waiting_one",
     {{0, "move a 1"}, {1, "move a 2"}, {2, "move a 3"}, {3, "move a 4"}},
     "0 move a 1; 10 move a 4",
     2},
    {"motion_keeps_its_place_among_other_cameras",
     {{0, "move c 1"}, {1, "move a 1"}, {1, "move b 1"}, {2, "move a 2"}},
     "0 move c 1; 10 move a 2; 20 move b 1",
     1},
    {"no_motion_replaced_across_a_pause",
     {{0, "move a 1"}, {0, "pause 50"}, {0, "move a 2"}, {0, "move a 3"}},
     "0 move a 1; 60 move a 3",
     1},
    {"no_motion_replaced_across_a_frame_of_its_camera",
     {{0, "move a 1"}, {1, "move a 2"}, {1, "other a preset"}, {1, "move a 3"}},
     "0 move a 1; 10 move a 2; 20 other a preset; 30 move a 3",
     0},
    {"another_cameras_frame_does_not_hold_back_a_replacement",
     {{0, "move a 1"}, {1, "move a 2"}, {1, "other b aux"}, {1, "move a 3"}},
     "0 move a 1; 10 move a 3; 20 other b aux",
     1},
    {"a_stop_goes_ahead_of_other_cameras_frames",
     {{0, "other b p1"}, {0, "other b p2"}, {0, "other c p3"}, {1, "move a 1"}, {1, "stop a"}},
     "0 other b p1; 10 stop a; 20 other b p2; 30 other c p3",
     1},
    {"a_stop_never_crosses_a_frame_of_its_camera",
     {{0, "other b p1"}, {0, "other a p2"}, {0, "move a 1"}, {0, "stop a"}},
     "0 other b p1; 10 other a p2; 20 stop a",
     1},
    // 'move ... for 50' then 'stop': the stop keeps the pause's meaning.
    {"a_stop_waits_out_the_pause_before_it",
     {{0, "move a 1"}, {0, "pause 50"}, {0, "stop a"}},
     "0 move a 1; 60 stop a",
     0},
    {"a_stop_replaces_the_motion_behind_a_pause",
     {{0, "move a 1"}, {0, "pause 50"}, {0, "move a 2"}, {0, "stop a"}},
     "0 move a 1; 60 stop a",
     1},
    {"a_stop_read_ahead_leaves_the_motion_before_a_pause",
     {{0, "other a p1"}, {0, "move a 1"}, {0, "pause 50"}, {0, "stop a"}},
     "0 other a p1; 10 move a 1; 70 stop a",
     0},
    {"stops_keep_their_order",
     {{0, "move c 1"}, {1, "move a 1"}, {1, "move b 1"}, {2, "stop b"}, {2, "stop a"}},
     "0 move c 1; 10 stop b; 20 stop a",
     2},
    {"a_second_stop_is_the_first",
     {{0, "move a 1"}, {1, "stop a"}, {1, "stop a"}, {1, "stop a"}},
     "0 move a 1; 10 stop a",
     2},
    {"a_move_after_a_waiting_stop_still_goes_after_it",
     {{0, "move a 1"}, {1, "stop a"}, {2, "move a 2"}},
     "0 move a 1; 10 stop a; 20 move a 2",
     0},
    // A suspension: the pause under way is over and its stop goes first;
    // what waits behind goes on in order, with its own pause.
    {"a_suspension_cuts_the_pause_and_keeps_what_follows",
     {{0, "move a 1"},
      {0, "pause 1000"},
      {0, "move a 2"},
      {0, "pause 50"},
      {0, "other a p1"},
      {30, "suspend"},
      {30, "first a"}},
     "0 move a 1; 30 first a; 40 move a 2; 100 other a p1",
     0},
    // A timed drive's stop is at the front once its pause is cut: the
    // suspension's stop of that camera is it; another camera's goes next.
    {"a_suspensions_stops_go_behind_the_stops_at_the_front_one_per_camera",
     {{0, "move a 1"},
      {0, "pause 1000"},
      {0, "stop a"},
      {0, "other a p1"},
      {30, "suspend"},
      {30, "first b"},
      {30, "first a"}},
     "0 move a 1; 30 first a; 40 first b; 50 other a p1",
     1},
    {"an_ending_signal_leaves_only_the_stops",
     {{0, "move a 1"}, {0, "pause 1000"}, {0, "stop b"}, {0, "other b p1"}, {0, "move a 2"}, {30, "end all"}},
     "0 move a 1; 30 stop b",
     2},
    // Nothing is left between a camera's stops once the rest went: one goes.
    {"an_ending_signal_leaves_one_stop_per_camera",
     {{0, "move a 1"},
      {0, "move b 1"},
      {0, "pause 1000"},
      {0, "stop a"},
      {0, "other a p1"},
      {0, "move a 2"},
      {0, "pause 100"},
      {0, "stop b"},
      {0, "stop a"},
      {30, "end all"}},
     "0 move a 1; 10 move b 1; 30 stop a; 40 stop b",
     3},
    {"a_pause_counts_from_the_frame_taken_before_it",
     {{0, "other a p1"}, {0, "other a p2"}, {0, "pause 30"}, {0, "other a p3"}},
     "0 other a p1; 10 other a p2; 50 other a p3",
     0},
};

INSTANTIATE_TEST_SUITE_P(Cases, LineQueueTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& c) { return std::string(c.param.name); });

// Moves at any rate for a long time, then a stop: the stop is on the line
// within two frame times, and the queue never holds more than one entry.
TEST(LineQueue, AnEndlessStreamOfMovesStaysBoundedAndAStopJumpsIt) {
    for (const int every : {0, 1, 5, 9, 11}) {
        std::vector<Step> steps = repeated("move a 1", 0, every, 3000);
        const int stopAt = every * 3000 + 1;
        steps.push_back({stopAt, "stop a"});
        const Played played = play(steps);
        EXPECT_LE(played.largest, 1u) << "every " << every << " ms";
        const std::size_t last = played.line.rfind("; ");
        ASSERT_NE(last, std::string::npos);
        const int stopSent = std::stoi(played.line.substr(last + 2));
        EXPECT_EQ(played.line.substr(played.line.size() - 6), "stop a");
        EXPECT_LE(stopSent - stopAt, kFrameMs) << "every " << every << " ms";
    }
}

TEST(LineQueue, MovesAndStopsOfManyCamerasStayBounded) {
    std::vector<Step> steps;
    for (int i = 0; i < 5000; ++i) {
        const std::string camera(1, static_cast<char>('a' + i % 4));
        steps.push_back({i / 10, "move " + camera + " 1"});
        if (i % 3 == 0) steps.push_back({i / 10, "stop " + camera});
    }
    EXPECT_LE(play(steps).largest, 8u);
}

TEST(LineQueue, FullOnlyForWhatKeepsItsPlace) {
    Queue queue(3);
    for (int i = 0; i < 10; ++i) queue.push(entryFor("move a 1"));
    EXPECT_FALSE(queue.full());
    queue.push(entryFor("other a p1"));
    queue.push(entryFor("other a p2"));
    EXPECT_TRUE(queue.full());
    // A stop is taken when full, and replaces rather than grows.
    queue.push(entryFor("move a 2"));
    EXPECT_EQ(queue.push(entryFor("stop a")).size(), 1u);
    EXPECT_EQ(queue.size(), 4u);
}

}  // namespace
}  // namespace zelvo::host
