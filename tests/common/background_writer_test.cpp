// The shared background writer as a unit: a sink held shut stands for a
// reader or a disk that does not take the bytes.
#include "background_writer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

using zelvo::tools::BackgroundWriter;
using namespace std::chrono_literals;

// A sink that takes nothing until opened; what it took, in order. Shared
// with the sink, since the writer's thread may outlive the test's writer.
struct Gate : std::enable_shared_from_this<Gate> {
    // Guards open and taken, which the writer's thread and the test's thread both use.
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    std::string taken;

    BackgroundWriter::Sink sink() {
        // The sink holds a shared_ptr to the gate, so a Gate has to be made with make_shared; on a
        // plain local, shared_from_this would throw.
        return [self = shared_from_this()](const std::string& piece, const BackgroundWriter::Quit& quit) {
            std::unique_lock<std::mutex> lock(self->mutex);
            while (!self->open) {
                if (quit.asked()) return ECANCELED;
                // Nothing notifies opened when quit is asked, so the wait ends after 5 ms to look
                // again. It releases the mutex meanwhile, which lets the test's thread into let
                // and written.
                self->opened.wait_for(lock, 5ms);
            }
            self->taken += piece;
            return 0;
        };
    }
    void let() {
        const std::lock_guard<std::mutex> lock(mutex);
        open = true;
        opened.notify_all();
    }
    std::string written() {
        const std::lock_guard<std::mutex> lock(mutex);
        return taken;
    }
};

BackgroundWriter::Setup setup(std::size_t capacity, BackgroundWriter::WhenFull whenFull,
                              const std::atomic<bool>* stop = nullptr) {
    return {capacity, whenFull, stop, false};
}

TEST(BackgroundWriter, WritesEverythingInOrderOnceTheSinkTakesIt) {
    const auto gate = std::make_shared<Gate>();
    BackgroundWriter writer(setup(1024, BackgroundWriter::WhenFull::DropAndCount), gate->sink());
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(writer.put(std::to_string(i) + "\n"), BackgroundWriter::Put::Queued);
    gate->let();
    EXPECT_TRUE(writer.flush(2000ms));
    EXPECT_EQ(gate->written(), "0\n1\n2\n3\n4\n5\n6\n7\n8\n9\n");
    EXPECT_EQ(writer.dropped(), 0u);
}

TEST(BackgroundWriter, DropsWhatDoesNotFitAndCountsItsUnitsWithoutBlocking) {
    const auto gate = std::make_shared<Gate>();
    BackgroundWriter writer(setup(10, BackgroundWriter::WhenFull::DropAndCount), gate->sink());
    EXPECT_EQ(writer.put("aaaa\n"), BackgroundWriter::Put::Queued);  // taken by the sink, held
    EXPECT_EQ(writer.put("bbbb\n"), BackgroundWriter::Put::Queued);
    const auto before = std::chrono::steady_clock::now();
    // Two pieces of 5 bytes fill the 10, the one held in the sink included: were that not counted,
    // the 2 bytes of "e\n" would still fit. This piece counts as the 2 units given and the next as
    // 1, which makes the 3 below.
    EXPECT_EQ(writer.put("cc\ndd\n", 2), BackgroundWriter::Put::Dropped);
    EXPECT_EQ(writer.put("e\n"), BackgroundWriter::Put::Dropped);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 50ms);
    EXPECT_EQ(writer.dropped(), 3u);
    gate->let();
    EXPECT_TRUE(writer.flush(2000ms));
    EXPECT_EQ(gate->written(), "aaaa\nbbbb\n");
}

TEST(BackgroundWriter, WaitingForRoomKeepsEveryPiece) {
    const auto gate = std::make_shared<Gate>();
    BackgroundWriter writer(setup(10, BackgroundWriter::WhenFull::Wait), gate->sink());
    // The second put already has to wait, as 7 bytes and 7 more exceed 10. The test's thread is
    // then held inside put, so another thread must open the gate.
    std::thread opener([&] {
        std::this_thread::sleep_for(100ms);
        gate->let();
    });
    std::string expected;
    for (int i = 0; i < 20; ++i) {
        const std::string piece = "line " + std::to_string(i) + "\n";
        expected += piece;
        EXPECT_EQ(writer.put(piece), BackgroundWriter::Put::Queued);
    }
    opener.join();
    EXPECT_TRUE(writer.flush(2000ms));
    EXPECT_EQ(gate->written(), expected);
    EXPECT_EQ(writer.dropped(), 0u);
}

TEST(BackgroundWriter, APieceLargerThanTheQueueGoesOnceTheQueueIsEmpty) {
    const auto gate = std::make_shared<Gate>();
    gate->let();
    BackgroundWriter writer(setup(4, BackgroundWriter::WhenFull::Wait), gate->sink());
    // These 13 bytes can never fit a capacity of 4, so waiting for enough room would not end; an
    // empty queue has to do.
    EXPECT_EQ(writer.put("a long piece\n"), BackgroundWriter::Put::Queued);
    EXPECT_TRUE(writer.flush(2000ms));
    EXPECT_EQ(gate->written(), "a long piece\n");
}

TEST(BackgroundWriter, AStopEndsTheWaitForRoomWithin100Ms) {
    const auto gate = std::make_shared<Gate>();
    std::atomic<bool> stop{false};
    BackgroundWriter writer(setup(10, BackgroundWriter::WhenFull::Wait, &stop), gate->sink());
    EXPECT_EQ(writer.put("held\n"), BackgroundWriter::Put::Queued);
    EXPECT_EQ(writer.put("full\n"), BackgroundWriter::Put::Queued);
    std::chrono::steady_clock::time_point asked;
    std::thread stopper([&] {
        std::this_thread::sleep_for(100ms);
        // Set before stop and read only after the join, so the two threads never touch asked at
        // the same time.
        asked = std::chrono::steady_clock::now();
        stop = true;
    });
    // The two pieces of 5 bytes fill the queue and the gate stays shut, so only stop can end this
    // wait; the piece is then dropped and counted.
    EXPECT_EQ(writer.put("waits\n"), BackgroundWriter::Put::Dropped);
    // Taken before the join, so that the time the join needs is not measured.
    const auto ended = std::chrono::steady_clock::now();
    stopper.join();
    EXPECT_LT(ended - asked, 100ms);
    EXPECT_EQ(writer.dropped(), 1u);
    // This flush is given the flag instead of a time: with stop already set and the sink still
    // shut, it gives up.
    EXPECT_FALSE(writer.flush(stop));
}

TEST(BackgroundWriter, AFailedWriteEndsTheQueueAndKeepsItsErrno) {
    int calls = 0;
    BackgroundWriter writer(setup(1024, BackgroundWriter::WhenFull::Wait),
                            [&calls](const std::string&, const BackgroundWriter::Quit&) {
                                ++calls;
                                return ENOSPC;
                            });
    writer.put("first\n");
    EXPECT_FALSE(writer.flush(2000ms));
    EXPECT_EQ(writer.error(), ENOSPC);
    EXPECT_EQ(writer.put("after\n"), BackgroundWriter::Put::Closed);
    // close reports true even though the write failed. It also comes before the reading of calls,
    // a plain int that the sink increments.
    EXPECT_TRUE(writer.close(1000ms));
    EXPECT_EQ(calls, 1);
}

TEST(BackgroundWriter, CloseWritesWhatIsQueuedThenRunsDone) {
    const auto gate = std::make_shared<Gate>();
    gate->let();
    // Declared before the writer and so destroyed after it, since the callback holds a reference
    // to it.
    std::atomic<bool> done{false};
    BackgroundWriter writer(setup(1024, BackgroundWriter::WhenFull::DropAndCount), gate->sink(),
                            [&done] { done = true; });
    writer.put("one\n");
    writer.put("two\n");
    EXPECT_TRUE(writer.close(2000ms));
    EXPECT_TRUE(done);
    EXPECT_EQ(gate->written(), "one\ntwo\n");
    EXPECT_EQ(writer.put("late\n"), BackgroundWriter::Put::Closed);
}

TEST(BackgroundWriter, CloseGivesUpOnASinkTheReaderNeverEmpties) {
    const auto gate = std::make_shared<Gate>();  // never opened
    BackgroundWriter writer(setup(1024, BackgroundWriter::WhenFull::DropAndCount), gate->sink());
    writer.put("stuck\n");
    EXPECT_TRUE(writer.close(1000ms));  // the sink sees quit and gives the piece up
    // The gate answered quit with ECANCELED, which is not kept as an error the way ENOSPC is
    // above. The true from close thus means that the writer ended, not that the bytes arrived.
    EXPECT_EQ(writer.error(), 0);
    EXPECT_EQ(gate->written(), "");
}

}  // namespace
