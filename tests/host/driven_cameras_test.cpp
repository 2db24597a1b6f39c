// The cameras on one line with the built driver loaded by path: which frames
// go out, in which order, and which stops each camera is owed.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "driven_cameras.hpp"
#include "driver_library.hpp"
#include "driver_output.hpp"

namespace zelvo::host {
namespace {

// A line that keeps what it is given and can be made to fail.
class RecordingLine final : public line::Line {
public:
    Taken write(const std::uint8_t* bytes, std::size_t count) override {
        if (failWrites) {
            error_ = "cannot write to test-line: Input/output error";
            return Taken::Failed;
        }
        written.push_back(tools::frameText(bytes, count).line());
        return Taken::ByLine;
    }
    ReadResult read(std::uint8_t*, std::size_t, int) override {
        return {hungUp ? ReadStatus::Closed : ReadStatus::Timeout, 0};
    }
    const std::string& name() const override { return name_; }
    const std::string& error() const override { return error_; }

    std::vector<std::string> written;
    bool failWrites = false;
    bool hungUp = false;

private:
    std::string name_ = "test-line";
    std::string error_;
};

class RecordingObserver final : public CameraObserver {
public:
    void frameSent(const Camera& camera, const std::uint8_t* bytes, std::size_t count) override {
        seen.push_back(tools::frameText(bytes, count).line());
        // The frame is on the line before anyone hears of it.
        ASSERT_NE(line, nullptr);
        ASSERT_FALSE(line->written.empty());
        EXPECT_EQ(line->written.back(), seen.back());
        EXPECT_EQ(camera.address(), bytes[1]);
    }
    void parameterChanged(const Camera&, const std::string& name, const std::string& value) override {
        seen.push_back("parameter " + name + " = " + value);
    }
    void lineFailed(const std::string& port, const std::string& why) override {
        failures.push_back(port + ": " + why);
    }
    const RecordingLine* line = nullptr;
    std::vector<std::string> seen;
    std::vector<std::string> failures;
};

std::string stopAt(int address) {
    const std::uint8_t frame[] = {0xFF, static_cast<std::uint8_t>(address), 0, 0, 0,
                                  0,    static_cast<std::uint8_t>(address)};
    return tools::frameText(frame, sizeof frame).line();
}

class DrivenCamerasTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(library.loaded()) << library.error();
        observer.line = &line;
    }

    loader::DriverLibrary library{ZELVODLL_PATH};
    RecordingLine line;
    RecordingObserver observer;
    DrivenCameras cameras{library.exports(), &line, observer};
};

TEST_F(DrivenCamerasTest, FramesGoToTheLineAndThenTheObserverInOrder) {
    Camera* camera = cameras.addCamera(7);
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->address(), 7);
    EXPECT_EQ(camera->move(100, 0, 0), 0);
    EXPECT_EQ(camera->execute(102, 3), 0);
    // A recall while the camera moves: the stop first, then the recall.
    ASSERT_EQ(line.written.size(), 3U);
    EXPECT_NE(line.written[0].find("address 7: pan right"), std::string::npos);
    EXPECT_EQ(line.written[1], stopAt(7));
    EXPECT_NE(line.written[2].find("address 7: go to preset 3"), std::string::npos);
    EXPECT_FALSE(camera->moving());
    // Refused, a recall sends nothing, not even the stop.
    camera->move(100, 0, 0);
    EXPECT_EQ(camera->execute(102, 0), ZELVODLL_ERR_OUT_OF_RANGE);
    EXPECT_EQ(line.written.size(), 4U);
    EXPECT_TRUE(camera->moving());
}

TEST_F(DrivenCamerasTest, StopAllStopsEachMovingCameraAtItsOwnAddress) {
    Camera* one = cameras.addCamera(1);
    Camera* two = cameras.addCamera(2);
    Camera* five = cameras.addCamera(5);
    ASSERT_TRUE(one && two && five);
    one->move(100, 0, 0);
    five->execute(19, 1);  // focus near
    two->move(0, 100, 0);
    two->execute(102, 4);  // stopped, then recalled: no stop owed
    EXPECT_TRUE(one->moving());
    EXPECT_FALSE(two->moving());
    EXPECT_TRUE(five->moving());
    line.written.clear();
    cameras.stopAll();
    // The stop frame ends the focus drive too: one stop each.
    EXPECT_EQ(line.written, (std::vector<std::string>{stopAt(1), stopAt(5)}));
    EXPECT_FALSE(one->moving() || two->moving() || five->moving());
    line.written.clear();
    cameras.stopAll();
    EXPECT_EQ(line.written, std::vector<std::string>{});
}

TEST_F(DrivenCamerasTest, ReaddressingAMovingCameraStopsItWhereItWas) {
    Camera* camera = cameras.addCamera(3);
    ASSERT_NE(camera, nullptr);
    camera->move(-100, 0, 0);
    camera->event("address", "9");
    EXPECT_EQ(camera->address(), 9);
    EXPECT_FALSE(camera->moving());
    ASSERT_EQ(line.written.size(), 2U);
    EXPECT_EQ(line.written[1], stopAt(3));
    EXPECT_EQ(cameras.cameraAt(9), camera);
    EXPECT_EQ(cameras.cameraAt(3), nullptr);

    // A correction by the driver is what the camera then has; a plain
    // address after it is taken as given again.
    camera->event("address", "300");
    EXPECT_EQ(camera->address(), 127);
    EXPECT_EQ(observer.seen.back(), "parameter address = 127");
    camera->event("address", "12");
    EXPECT_EQ(camera->address(), 12);
    EXPECT_EQ(cameras.cameraAt(12), camera);
}

TEST_F(DrivenCamerasTest, AFailedLineSendsNothingMoreAndIsReportedOnce) {
    Camera* camera = cameras.addCamera(1);
    ASSERT_NE(camera, nullptr);
    camera->move(100, 0, 0);
    line.failWrites = true;
    camera->move(0, 100, 0);
    camera->move(0, 0, 1);
    cameras.stopAll();
    EXPECT_TRUE(cameras.lineFailed());
    EXPECT_EQ(observer.seen.size(), 1U);
    EXPECT_EQ(observer.failures,
              (std::vector<std::string>{"test-line: cannot write to test-line: Input/output error"}));
}

TEST_F(DrivenCamerasTest, AHangUpEndsTheWatchAtOnce) {
    const std::atomic<bool> interrupt{false};
    EXPECT_TRUE(cameras.watchLine(30, interrupt));
    line.hungUp = true;
    EXPECT_FALSE(cameras.watchLine(60000, interrupt));
    EXPECT_EQ(observer.failures,
              (std::vector<std::string>{"test-line: the line test-line is lost: it hung up"}));
}

TEST_F(DrivenCamerasTest, AnInitialisationTextLeavesTheAddressToTheFirstFrame) {
    Camera* camera = cameras.addCamera("<parameter name='address'>12</parameter>");
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->address(), std::nullopt);
    camera->execute(103, 1);
    EXPECT_EQ(camera->address(), 12);
}

}  // namespace
}  // namespace zelvo::host
