// The host's session in-process on a line of the test's own that fails on
// demand: what the summary says of each camera from what the line took, or
// did not.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "driver_library.hpp"
#include "host_session.hpp"
#include "output_queue.hpp"

namespace zelvo::host {
namespace {

// Takes every frame until it is told to fail; then every write fails.
class FailingLine final : public line::Line {
public:
    Taken write(const std::uint8_t*, std::size_t) override { return failing ? Taken::Failed : Taken::ByLine; }
    ReadResult read(std::uint8_t*, std::size_t, int timeoutMs) override {
        // As a port with nothing to read: the wait, up to a short slice.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeoutMs, 5)));
        return {ReadStatus::Timeout, 0};
    }
    bool serialPort() const override { return true; }
    const std::string& name() const override { return name_; }
    const std::string& error() const override { return failing ? failed_ : none_; }

    std::atomic<bool> failing{false};

private:
    std::string name_ = "test-line";
    std::string failed_ = "cannot write to test-line: Input/output error";
    std::string none_;
};

struct SessionFixture {
    loader::DriverLibrary library{ZELVODLL_PATH};
    FailingLine line;
    int sink = ::open("/dev/null", O_WRONLY);
    tools::OutputQueue out{sink};
    std::atomic<bool> interrupt{false};
    HostSession session{library.exports(), &line, out, false, interrupt};

    ~SessionFixture() {
        if (sink >= 0) ::close(sink);
    }
    void run(const std::string& text) {
        const ParsedLine parsed = parseCommandLine(text);
        ASSERT_TRUE(parsed.command) << text << ": " << parsed.error;
        session.run(*parsed.command);
    }
};

struct LossCase {
    const char* name;
    std::vector<const char*> taken;  // run while the line takes every frame
    const char* failedOn;            // run once the line fails
    const char* summary;             // how the summary ends
};

void PrintTo(const LossCase& given, std::ostream* out) { *out << given.name; }

class HostSessionLoss : public testing::TestWithParam<LossCase> {};

TEST_P(HostSessionLoss, TheSummarySaysWhatTheLineLeft) {
    const LossCase& given = GetParam();
    SessionFixture fixture;
    ASSERT_TRUE(fixture.library.loaded()) << fixture.library.error();
    ASSERT_TRUE(fixture.session.addCameras({1}));
    for (const char* text : given.taken) {
        fixture.run(text);
        ASSERT_TRUE(fixture.session.waitForLine(fixture.interrupt, 3000)) << text;
    }
    fixture.line.failing = true;
    fixture.run(given.failedOn);
    EXPECT_FALSE(fixture.session.waitForLine(fixture.interrupt, 3000)) << "the line did not fail";
    const std::string text = fixture.session.summary().text();
    EXPECT_EQ(text.substr(text.find(';')), given.summary) << text;
}

INSTANTIATE_TEST_SUITE_P(
    LineLosses, HostSessionLoss,
    testing::Values(
        // The failed write may have reached the camera in part.
        LossCase{
            "AMoveAfterAStop", {"move 2000 0 0", "move 0 0 0"}, "move 2000 0 0", "; camera 1 may be moving"},
        LossCase{"AStopAfterAMove", {"move 2000 0 0"}, "move 0 0 0", "; camera 1 may be moving"},
        // A frame that drives nothing leaves the stop as it was taken.
        LossCase{
            "APresetSetAfterAStop", {"move 2000 0 0", "move 0 0 0"}, "preset set 1", "; camera 1 stopped"},
        // The stop at the address left is still owed when the line fails on it.
        LossCase{"AReaddressOfAMovingCamera",
                 {"move 2000 0 0"},
                 "address 3",
                 "; camera 3 stopped, camera 1 may be moving"}),
    [](const testing::TestParamInfo<LossCase>& each) { return std::string(each.param.name); });

// The line's end failed (a device server that did not answer it): only the
// cameras driven may be moving; one never driven is no concern.
TEST(HostSessionSummary, LastFramesNotKnownNamesOnlyTheCamerasDriven) {
    SessionFixture fixture;
    ASSERT_TRUE(fixture.library.loaded()) << fixture.library.error();
    ASSERT_TRUE(fixture.session.addCameras({1, 2}));
    fixture.run("move 2000 0 0");
    fixture.run("move 0 0 0");
    ASSERT_TRUE(fixture.session.waitForLine(fixture.interrupt, 3000));
    SessionSummary summary = fixture.session.summary();
    summary.lastFramesNotKnown("its last frames are not known to have reached the line");
    const std::string text = summary.text();
    EXPECT_EQ(text.substr(text.find(';')), "; camera 1 may be moving, camera 2 stopped") << text;
}

}  // namespace
}  // namespace zelvo::host
