// The panel's line worker in-process, on a line of the test's own: what it
// sends in what order when the orders wait for a busy line, and how a retry
// of a lost line ends when the panel does.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "built_driver.hpp"
#include "line.hpp"
#include "panel_cameras.hpp"
#include "panel_line_worker.hpp"

namespace zelvo::panel {
namespace {

using Clock = std::chrono::steady_clock;

// A line whose writes can be held up (the line busy with a frame) and which
// hangs up on demand; it keeps every frame it took, in hex.
class TestLine final : public line::Line {
public:
    Taken write(const std::uint8_t* bytes, std::size_t count) override {
        std::unique_lock<std::mutex> lock(mutex_);
        ++started_;
        opened_.wait(lock, [&] { return !held_ || hungUp_; });
        if (hungUp_) {
            error_ = "it hung up";
            return Taken::Failed;
        }
        std::string hex;
        for (std::size_t i = 0; i < count; ++i) {
            static const char digits[] = "0123456789ABCDEF";
            hex += std::string(i == 0 ? "" : " ") + digits[bytes[i] >> 4] + digits[bytes[i] & 15];
        }
        frames_.push_back(hex);
        ++writes_;
        return Taken::ByLine;
    }
    ReadResult read(std::uint8_t*, std::size_t, int timeoutMs) override {
        std::unique_lock<std::mutex> lock(mutex_);
        if (opened_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return hungUp_; }))
            return {ReadStatus::Closed, 0};
        return {ReadStatus::Timeout, 0};
    }
    const std::string& name() const override { return name_; }
    const std::string& error() const override { return error_; }

    void hold(bool held) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            held_ = held;
        }
        opened_.notify_all();
    }
    void hangUp() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            hungUp_ = true;
        }
        opened_.notify_all();
    }
    // Waits until n frames were taken (or begun) in all.
    bool waitForWrites(std::size_t n, bool begun = false) {
        const auto until = Clock::now() + std::chrono::seconds(3);
        while (Clock::now() < until) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if ((begun ? started_ : writes_) >= n) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    std::vector<std::string> frames() {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_;
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool held_ = false;
    bool hungUp_ = false;
    std::size_t writes_ = 0;
    std::size_t started_ = 0;
    std::vector<std::string> frames_;
    std::string name_ = "test line";
    std::string error_;
};

LineOrder order(LineOrder::Kind kind, std::string name = {}, int number = 0) {
    LineOrder made;
    made.kind = kind;
    made.camera = 0;
    made.name = std::move(name);
    made.number = number;
    made.cause = "test";
    return made;
}

LineOrder move(std::int32_t pan) {
    LineOrder made = order(LineOrder::Kind::Move);
    made.motion.pan = pan;
    return made;
}

// Lets the line go on however the test ends, before the worker finishes.
struct Unhold {
    TestLine& line;
    ~Unhold() { line.hold(false); }
};

struct WorkerFixture {
    TestLine line;
    PanelCameras cameras{test::builtDriver().exports(), &line};
    WorkerFixture() { EXPECT_TRUE(cameras.addCamera(1)); }
};

// A lost line's retry that brings a new line back once the test says so.
struct Comeback {
    std::atomic<bool> now{false};
    std::unique_ptr<TestLine> waiting = std::make_unique<TestLine>();
    TestLine* line = waiting.get();
    std::unique_ptr<line::Line> adopted;
    LineRetry retry() {
        LineRetry made;
        made.reopen = [this](const std::atomic<bool>& ended, std::string&) -> std::unique_ptr<line::Line> {
            while (!now && !ended) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (ended) return nullptr;
            return std::move(waiting);
        };
        made.adopt = [this](std::unique_ptr<line::Line> back) {
            adopted = std::move(back);
            return adopted.get();
        };
        return made;
    }
};

// The events a worker gives, kept for the test; one can be waited for.
class Events {
public:
    LineWorker::Events sink() {
        return [this](WorkerEvent event) {
            std::lock_guard<std::mutex> lock(mutex_);
            events_.push_back(std::move(event));
            seen_.notify_all();
        };
    }
    bool waitFor(WorkerEvent::Kind kind) {
        std::unique_lock<std::mutex> lock(mutex_);
        return seen_.wait_for(lock, std::chrono::seconds(3), [&] {
            return std::any_of(events_.begin(), events_.end(),
                               [&](const WorkerEvent& e) { return e.kind == kind; });
        });
    }
    // The presses told their stop was taken, in order.
    std::vector<std::int64_t> stopsTaken() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::int64_t> presses;
        for (const WorkerEvent& event : events_)
            if (event.kind == WorkerEvent::Kind::StopTaken) presses.push_back(event.timing.press);
        return presses;
    }

private:
    std::mutex mutex_;
    std::condition_variable seen_;
    std::vector<WorkerEvent> events_;
};

// Submits the orders and waits for their answer.
BatchResult carryOut(LineWorker& worker, std::vector<LineOrder> orders) {
    std::promise<BatchResult> answered;
    worker.submit(std::move(orders), [&](BatchResult result) { answered.set_value(std::move(result)); });
    auto answer = answered.get_future();
    if (answer.wait_for(std::chrono::seconds(3)) != std::future_status::ready) {
        ADD_FAILURE() << "the orders were not answered";
        std::abort();  // the worker still holds the promise
    }
    return answer.get();
}

LineOrder stopOf(std::int64_t press) {
    LineOrder stop = order(LineOrder::Kind::StopMotion);
    stop.timing = StopTiming{1, press, HoldClock::now()};
    return stop;
}

LineOrder button(bool pressed) {
    LineOrder made = order(LineOrder::Kind::Aux, "AUX2");
    made.pressed = pressed;
    return made;
}

constexpr const char* kMove3000 = "FF 01 00 02 2B 00 2E";
constexpr const char* kStop = "FF 01 00 00 00 00 01";
constexpr const char* kAux2Off = "FF 01 00 0B 00 02 0E";

// The line is busy and the queue full of orders that keep their place: a
// release's stop and Stop all still go in, ahead of the backlog, and are
// never refused as "the line is busy".
class PanelWorkerFullQueue : public testing::TestWithParam<LineOrder::Kind> {};

TEST_P(PanelWorkerFullQueue, AStopIsNeverRefusedAsBusy) {
    WorkerFixture fixture;
    LineWorker worker(fixture.cameras, [](WorkerEvent) {});
    fixture.line.hold(true);
    const Unhold unhold{fixture.line};
    worker.submit({move(3000)});
    ASSERT_TRUE(fixture.line.waitForWrites(1, true));
    std::promise<BatchResult> filled;
    worker.submit(
        std::vector<LineOrder>(kQueueCapacity + 1, order(LineOrder::Kind::Parameter, "no such parameter")),
        [&](BatchResult result) { filled.set_value(std::move(result)); });
    std::promise<BatchResult> stopped;
    worker.submit({order(GetParam())}, [&](BatchResult result) { stopped.set_value(std::move(result)); });
    fixture.line.hold(false);
    auto stopAnswer = stopped.get_future();
    auto fillAnswer = filled.get_future();
    ASSERT_EQ(stopAnswer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    ASSERT_EQ(fillAnswer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_FALSE(fillAnswer.get().refusal.empty()) << "the queue never filled";
    const BatchResult result = stopAnswer.get();
    EXPECT_EQ(result.refusal, "");
    EXPECT_EQ(result.frames.size(), 1U);
    worker.finish();
    EXPECT_EQ(fixture.line.frames(), (std::vector<std::string>{kMove3000, kStop}));
}

INSTANTIATE_TEST_SUITE_P(ReleaseAndStopAll, PanelWorkerFullQueue,
                         testing::Values(LineOrder::Kind::StopMotion, LineOrder::Kind::StopEvery));

// A button's release the lost line did not take leaves the output maybe
// on: the line back releases it with the stops, though nothing moved.
TEST(PanelWorker, AReleaseTheLostLineDidNotTakeGoesOutWhenItIsBack) {
    WorkerFixture fixture;
    Comeback comeback;
    Events events;
    LineWorker worker(fixture.cameras, events.sink(), comeback.retry());
    carryOut(worker, {button(true)});
    fixture.line.hangUp();
    ASSERT_TRUE(events.waitFor(WorkerEvent::Kind::LineFailed));
    EXPECT_TRUE(carryOut(worker, {button(false)}).lineFailed);
    comeback.now = true;
    ASSERT_TRUE(events.waitFor(WorkerEvent::Kind::LineBack));
    worker.finish();
    EXPECT_EQ(comeback.line->frames(), (std::vector<std::string>{kStop, kAux2Off}));
}

// A release's stop the lost line could not take is owed its news; once the
// camera was driven again on the line back, a later stop says nothing of it.
TEST(PanelWorker, AStopOwedIsNotToldTakenOnceTheCameraWasDrivenAgain) {
    WorkerFixture fixture;
    Comeback comeback;
    Events events;
    LineWorker worker(fixture.cameras, events.sink(), comeback.retry());
    carryOut(worker, {move(3000), order(LineOrder::Kind::StopMotion)});
    fixture.line.hangUp();
    ASSERT_TRUE(events.waitFor(WorkerEvent::Kind::LineFailed));
    carryOut(worker, {stopOf(1)});
    comeback.now = true;
    ASSERT_TRUE(events.waitFor(WorkerEvent::Kind::LineBack));
    carryOut(worker, {move(3000)});
    carryOut(worker, {stopOf(2)});
    worker.finish();
    EXPECT_EQ(comeback.line->frames(), (std::vector<std::string>{kMove3000, kStop}));
    EXPECT_EQ(events.stopsTaken(), (std::vector<std::int64_t>{2}));
}

// A page presses and lets go at once while the line is still busy with a
// recall's frames: its move waits, and its stop replaces the move. The
// frames sent left the camera idle (the recall): no stop goes out after
// the recall to cut the travel to the preset short.
TEST(PanelWorker, NoStopGoesToACameraARecallLeftIdle) {
    WorkerFixture fixture;
    LineWorker worker(fixture.cameras, [](WorkerEvent) {});
    worker.submit({move(3000)});
    ASSERT_TRUE(fixture.line.waitForWrites(1));
    // The line is busy with the recall's first frame: a moving camera is
    // stopped before its recall.
    fixture.line.hold(true);
    const Unhold unhold{fixture.line};
    worker.submit({order(LineOrder::Kind::Preset, "goto", 2)});
    ASSERT_TRUE(fixture.line.waitForWrites(2, true));
    worker.submit({move(2000)});
    LineOrder stop = order(LineOrder::Kind::StopMotion);
    stop.timing = StopTiming{1, 2, HoldClock::now()};
    std::promise<BatchResult> answered;
    worker.submit({stop}, [&](BatchResult result) { answered.set_value(std::move(result)); });
    fixture.line.hold(false);
    auto answer = answered.get_future();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    EXPECT_TRUE(answer.get().frames.empty());
    worker.finish();
    EXPECT_EQ(fixture.line.frames(), (std::vector<std::string>{"FF 01 00 02 2B 00 2E", "FF 01 00 00 00 00 01",
                                                               "FF 01 00 07 00 02 0A"}));
}

// The panel ends while the lost line is being tried again: the retry is
// ended by the worker's own flag (nothing else tells it), within 100 ms.
TEST(PanelWorker, FinishEndsTheRetryOfALostLineWithin100Ms) {
    WorkerFixture fixture;
    std::atomic<bool> trying{false};
    std::atomic<bool> giveUp{false};  // the test's own way out, should the flag not end it
    LineRetry retry;
    retry.reopen = [&](const std::atomic<bool>& ended, std::string&) -> std::unique_ptr<line::Line> {
        trying = true;
        while (!ended && !giveUp) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return nullptr;
    };
    retry.adopt = [](std::unique_ptr<line::Line> back) { return back.release(); };
    LineWorker worker(
        fixture.cameras, [](WorkerEvent) {}, retry);
    fixture.line.hangUp();
    const auto until = Clock::now() + std::chrono::seconds(3);
    while (!trying && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(trying) << "the lost line was not tried again";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = Clock::now();
    auto finished = std::async(std::launch::async, [&] { worker.finish(); });
    const bool inTime = finished.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready;
    giveUp = true;
    finished.wait();
    EXPECT_TRUE(inTime) << "finish took "
                        << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()
                        << " ms";
}

// A request whose orders straddle the line's coming back (the first one
// while it is down, the next on the new line) did not all go out, and is
// answered so.
TEST(PanelWorker, ABatchPartlySentBeforeTheLineCameBackSaysTheLineFailed) {
    TestLine first;
    PanelCameras cameras{test::builtDriver().exports(), &first};
    ASSERT_TRUE(cameras.addCamera(1));
    ASSERT_TRUE(cameras.addCamera(2));
    std::atomic<bool> comeBack{false};
    std::atomic<bool> armed{false};
    std::unique_ptr<line::Line> adopted;
    LineRetry retry;
    retry.reopen = [&](const std::atomic<bool>& ended, std::string&) -> std::unique_ptr<line::Line> {
        while (!comeBack && !ended) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return ended ? nullptr : std::make_unique<TestLine>();
    };
    retry.adopt = [&](std::unique_ptr<line::Line> back) {
        adopted = std::move(back);
        return adopted.get();
    };
    // The first order was carried out on the lost line: the port is back
    // before the worker takes the next one.
    const auto events = [&](WorkerEvent event) {
        if (event.kind != WorkerEvent::Kind::Camera || event.camera != 0 || !armed.exchange(false)) return;
        comeBack = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    };
    LineWorker worker(cameras, events, retry);
    first.hangUp();
    const auto until = Clock::now() + std::chrono::seconds(3);
    while (!cameras.lineFailed() && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(cameras.lineFailed());
    armed = true;
    LineOrder second = order(LineOrder::Kind::Preset, "goto", 2);
    second.camera = 1;
    std::promise<BatchResult> answered;
    worker.submit({order(LineOrder::Kind::Preset, "goto", 2), second},
                  [&](BatchResult result) { answered.set_value(std::move(result)); });
    auto answer = answered.get_future();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    const BatchResult result = answer.get();
    worker.finish();
    ASSERT_NE(adopted, nullptr) << "the line did not come back";
    EXPECT_EQ(result.frames.size(), 1U);  // the second camera's recall, on the new line
    EXPECT_TRUE(result.lineFailed);
}

}  // namespace
}  // namespace zelvo::panel
