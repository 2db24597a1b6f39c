// Host sessions of several calls, as rows of a table: each step is one call
// on one of the session's cameras, with the result it returns and exactly
// the frames and reports it causes. Steps on one camera never reach the
// others' callbacks.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "host_fixture.hpp"

namespace zelvo::test {
namespace {

enum class Call { move, execute, event };

// One call and all it may cause. x, y and z serve both move and execute, and name and value are
// used by events alone. The helpers below fill the members by position, so a change of order here
// must be made there too.
struct Step {
    int camera;
    Call call;
    std::int32_t x, y, z;              // move: pan, tilt, zoom; execute: command, value
    std::string name, value;           // event
    std::int32_t result;               // what move or execute returns
    std::vector<Bytes> frames;         // sent by this step, in order
    std::vector<std::string> reports;  // corrected values reported by this step
};

// The expected result is fixed at 0, whatever the speeds and whether or not a send callback is
// present.
Step move(int camera, std::int32_t pan, std::int32_t tilt, std::int32_t zoom, std::vector<Bytes> frames) {
    return {camera, Call::move, pan, tilt, zoom, {}, {}, 0, std::move(frames), {}};
}

// Frames default to none, which is what a refused command must cause; a row that expects a frame
// has to list it.
Step execute(int camera, std::int32_t command, std::int32_t value, std::int32_t result,
             std::vector<Bytes> frames = {}) {
    return {camera, Call::execute, command, value, 0, {}, {}, result, std::move(frames), {}};
}

// The result is a filler here, as the test does not compare one for events. An event is judged by
// its frames and reports alone.
Step event(int camera, std::string name, std::string value, std::vector<Bytes> frames = {},
           std::vector<std::string> reports = {}) {
    return {camera,
            Call::event,
            0,
            0,
            0,
            std::move(name),
            std::move(value),
            0,
            std::move(frames),
            std::move(reports)};
}

// How one instance is created: its initialisation text, where null leaves it at address 1, and
// which of the two callbacks the host supplies.
struct Camera {
    const char* init;
    bool sendCallback = true;
    bool reportCallback = true;
};

// One row of the table. A step's camera number is an index into cameras, so it counts from 0.
struct Session {
    const char* what;
    std::vector<Camera> cameras;
    std::vector<Step> steps;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Session.
// Without it a failing row would be shown as raw bytes.
void PrintTo(const Session& session, std::ostream* out) { *out << session.what; }

const char* const kAddress3 = "<parameter name='address'>3</parameter>";
const char* const kAddress4 = "<parameter name='address'>4</parameter>";
const char* const kAddress9 = "<parameter name='address'>9</parameter>";

// Addresses are held to 1 through 127, so 500 is reported as 127 and 0 as 1. In the motion row
// 0x32 sets one bit each for pan, tilt and zoom, followed by pan step 43 and tilt step 18. A speed
// of 100 is step 17 for pan but 18 for tilt, so the two step bytes cannot be swapped unnoticed.
const Session kSessions[] = {
    {"auxiliary buttons at address 1, repeated events repeat their frame",
     {{nullptr}},
     {
         event(0, "AUX1", "press", {Bytes{0xFF, 0x01, 0x00, 0x09, 0x00, 0x01, 0x0B}}),
         event(0, "AUX3", "press", {Bytes{0xFF, 0x01, 0x00, 0x09, 0x00, 0x03, 0x0D}}),
         event(0, "AUX3", "release", {Bytes{0xFF, 0x01, 0x00, 0x0B, 0x00, 0x03, 0x0F}}),
         event(0, "AUX3", "release", {Bytes{0xFF, 0x01, 0x00, 0x0B, 0x00, 0x03, 0x0F}}),
     }},
    {"later frames carry the new address",
     {{nullptr}},
     {
         event(0, "address", "9"),
         execute(0, ZELVODLL_CMD_GOTO_PRESET, 3, ZELVODLL_OK, {frameFor(9, 0x00, 0x07, 0, 3)}),
         event(0, "address", "500", {}, {"127"}),
         event(0, "AUX2", "press", {frameFor(127, 0x00, 0x09, 0, 2)}),
         event(0, "address", "0", {}, {"1"}),
         move(0, 0, 0, 0, {frameFor(1, 0, 0, 0, 0)}),
     }},
    {"motion keeps no state between calls",
     {{nullptr}},
     {
         move(0, 3000, -100, 1, {frameFor(1, 0x00, 0x32, 43, 18)}),
         move(0, 0, 0, 0, {frameFor(1, 0, 0, 0, 0)}),
         move(0, 3000, -100, 1, {frameFor(1, 0x00, 0x32, 43, 18)}),
     }},
    {"a refused command leaves the instance as it was",
     {{kAddress9}},
     {
         execute(0, ZELVODLL_CMD_SET_PRESET, 0, ZELVODLL_ERR_OUT_OF_RANGE),
         execute(0, 7, 1, ZELVODLL_ERR_UNKNOWN_COMMAND),
         execute(0, ZELVODLL_CMD_SET_PRESET, 2, ZELVODLL_OK, {frameFor(9, 0x00, 0x03, 0, 2)}),
     }},
    {"instances share nothing",
     {{kAddress3}, {kAddress4}},
     {
         event(0, "address", "200", {}, {"127"}),
         move(0, 100, 0, 0, {frameFor(127, 0x00, 0x02, 17, 0)}),
         execute(1, ZELVODLL_CMD_GOTO_PRESET, 2, ZELVODLL_OK, {frameFor(4, 0x00, 0x07, 0, 2)}),
         event(1, "AUX4", "press", {frameFor(4, 0x00, 0x09, 0, 4)}),
         move(0, 0, 0, 0, {frameFor(127, 0, 0, 0, 0)}),
     }},
    {"without a send callback requests still give their results",
     {{nullptr, false, true}},
     {
         move(0, 5, 5, 5, {}),
         execute(0, ZELVODLL_CMD_SET_PRESET, 9, ZELVODLL_OK),
         execute(0, ZELVODLL_CMD_SET_PRESET, 0, ZELVODLL_ERR_OUT_OF_RANGE),
         event(0, "AUX1", "press"),
         event(0, "address", "900", {}, {"127"}),
     }},
    {"without a report callback a correction is still applied",
     {{nullptr, true, false}},
     {
         event(0, "address", "300"),
         move(0, 0, 0, 0, {frameFor(127, 0, 0, 0, 0)}),
         event(0, "address", "-4"),
         move(0, 0, 0, 0, {frameFor(1, 0, 0, 0, 0)}),
     }},
};

// Words the step for the failure trace, showing only the members its kind of call uses.
std::string describe(const Step& step) {
    const std::string camera = "camera " + std::to_string(step.camera) + ": ";
    switch (step.call) {
        case Call::move:
            return camera + "move " + std::to_string(step.x) + " " + std::to_string(step.y) + " " +
                   std::to_string(step.z);
        case Call::execute:
            return camera + "execute " + std::to_string(step.x) + " " + std::to_string(step.y);
        case Call::event:
            return camera + "event '" + step.name + "' '" + step.value + "'";
    }
    // Reached only by a value outside the enumeration, as each case above returns.
    return camera;
}

// TEST_P needs a fixture that is both a test and has a parameter. HostTest brings the first, so
// only the parameter interface is added.
class SessionTest : public HostTest, public ::testing::WithParamInterface<Session> {};

TEST_P(SessionTest, EachStepSendsAndReportsExactlyThis) {
    const Session& session = GetParam();
    // The vector has its full size from the start and never grows, because the callbacks write
    // into these recorders and growing would move them.
    std::vector<Recorder> recorders(session.cameras.size());
    std::vector<ZelvoHandle> handles;
    for (std::size_t i = 0; i < session.cameras.size(); ++i) {
        const Camera& camera = session.cameras[i];
        // Handles are stored in the order of the cameras, so one index selects a camera's
        // description, recorder and handle.
        handles.push_back(create(recorders[i], camera.init, camera.sendCallback ? &Recorder::onSend : nullptr,
                                 camera.reportCallback ? &Recorder::onParameterChanged : nullptr));
        ASSERT_NE(handles.back(), nullptr);
    }

    for (std::size_t n = 0; n < session.steps.size(); ++n) {
        const Step& step = session.steps[n];
        SCOPED_TRACE("step " + std::to_string(n + 1) + ", " + describe(step));
        // Every recorder is emptied, not just the one for this step's camera, so that what is
        // found afterwards was caused by this step alone.
        for (Recorder& recorder : recorders) {
            recorder.frames.clear();
            recorder.reports.clear();
        }
        // A row that names a camera it does not have makes at() throw instead of reading past the
        // end.
        ZelvoHandle handle = handles.at(static_cast<std::size_t>(step.camera));
        // The host's own copy of the name, so a report can be checked to
        // pass this very pointer back.
        const std::string name = step.name;
        switch (step.call) {
            case Call::move:
                EXPECT_EQ(dll().movePtz(handle, step.x, step.y, step.z), step.result);
                break;
            case Call::execute:
                EXPECT_EQ(dll().execute(handle, step.x, step.y), step.result);
                break;
            case Call::event:
                dll().handleEvent(handle, name.c_str(), step.value.c_str());
                break;
        }

        // All cameras are checked after each step. When camera 0 is given address 200, its
        // recorder must hold the report 127 and that of camera 1 must stay empty.
        for (std::size_t i = 0; i < recorders.size(); ++i) {
            const bool mine = i == static_cast<std::size_t>(step.camera);
            EXPECT_EQ(recorders[i].frames, mine ? step.frames : std::vector<Bytes>{})
                << "frames of camera " << i;
            std::vector<std::string> reported;
            for (const Report& report : recorders[i].reports) {
                reported.push_back(report.value);
                EXPECT_EQ(report.name, name.c_str()) << "the report passes the host's name pointer back";
            }
            EXPECT_EQ(reported, mine ? step.reports : std::vector<std::string>{})
                << "reports of camera " << i;
        }
    }
}

// Each row becomes a test of its own with fresh instances, so no state passes from one session to
// the next.
INSTANTIATE_TEST_SUITE_P(Table, SessionTest, ::testing::ValuesIn(kSessions));

}  // namespace
}  // namespace zelvo::test
