// Many threads, each with instances and host contexts of its own, issuing
// requests at once: every frame must come back through its own instance's
// callback, with its own context and its own address. Run under
// ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "built_driver.hpp"

namespace zelvo::test {
namespace {

// 8 threads with 4 instances each make 32 instances, and 8 times 20000 makes 160000 requests in
// all.
constexpr int kThreads = 8;
constexpr int kInstancesPerThread = 4;
constexpr int kRequestsPerThread = 20000;

// One host context per instance; written only by the thread that owns it.
struct Camera {
    // onFrame compares this value to notice a context pointer that does not lead to a Camera.
    std::uint32_t magic = 0x5A454C56;
    std::uint8_t address = 0;
    long frames = 0;
    long wrongFrames = 0;
    long reports = 0;
    ZelvoHandle handle = nullptr;
};

// Checks the frame against the context it came with and counts the result in that Camera. The
// counters are plain numbers, which is enough while a Camera is used by one thread at a time.
std::int32_t onFrame(void* context, const std::uint8_t* data, std::int32_t length) {
    auto* camera = static_cast<Camera*>(context);
    // The checksum covers bytes 1 to 5 and wraps at 256, so the sum is cut back to 8 bits at each
    // step.
    std::uint8_t sum = 0;
    for (int i = 1; i < 6; ++i) sum = static_cast<std::uint8_t>(sum + data[i]);
    const bool good = camera->magic == 0x5A454C56 && length == 7 && data[0] == 0xFF &&
                      data[1] == camera->address && data[6] == sum;
    ++camera->frames;
    if (!good) ++camera->wrongFrames;
    return 0;
}

std::int32_t onReport(void* context, const char*, const char*) {
    ++static_cast<Camera*>(context)->reports;
    return 0;
}

TEST(Concurrency, InstancesOnManyThreadsShareNothing) {
    ASSERT_TRUE(builtDriver().loaded()) << builtDriver().error();
    const loader::DriverExports& dll = builtDriver().exports();
    // All cameras exist before the first thread starts and the vectors never grow, so the pointers
    // given to init stay good until the release.
    std::vector<std::vector<Camera>> cameras(kThreads, std::vector<Camera>(kInstancesPerThread));
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<Camera>& mine = cameras[static_cast<std::size_t>(t)];
            for (int i = 0; i < kInstancesPerThread; ++i) {
                Camera& camera = mine[static_cast<std::size_t>(i)];
                // Start addresses differ across all threads: thread 0 has 1 to 4, and thread 7
                // ends with 1 + 7 * 4 + 3 = 32.
                camera.address = static_cast<std::uint8_t>(1 + t * kInstancesPerThread + i);
                const std::string text =
                    "<parameter name='address'>" + std::to_string(camera.address) + "</parameter>";
                camera.handle = dll.init(&camera, t, text.c_str(), &onFrame, &onReport);
            }
            // Each thread reports ready and waits for the others, so the requests overlap instead
            // of running one thread after another.
            ++ready;
            while (ready < kThreads) std::this_thread::yield();
            // Seeded with the thread's number, so each thread makes the same requests on every
            // run; only their interleaving changes.
            std::mt19937 random(static_cast<std::uint32_t>(t));
            for (int r = 0; r < kRequestsPerThread; ++r) {
                Camera& camera = mine[random() % kInstancesPerThread];
                const auto value = static_cast<std::int32_t>(random());
                switch (random() % 5) {
                    case 0:
                        dll.movePtz(camera.handle, value, value >> 3, value >> 7);
                        break;
                    case 1:
                        // The mask leaves 0 to 127 even for a negative value, so the argument runs
                        // from 1 to 128.
                        dll.execute(camera.handle, 102, 1 + (value & 0x7F));
                        break;
                    case 2:
                        dll.execute(camera.handle, 19 + (value & 1), value);
                        break;
                    case 3:
                        dll.handleEvent(camera.handle, "AUX3", (value & 1) != 0 ? "press" : "release");
                        break;
                    // The remainder is taken unsigned because a negative value would give a
                    // negative one. For -1 it is 4294967295 % 127 = 15, hence address 16.
                    default: {
                        // A new address in range: taken without a report.
                        const int address = 1 + static_cast<int>(static_cast<std::uint32_t>(value) % 127U);
                        dll.handleEvent(camera.handle, "address", std::to_string(address).c_str());
                        // Changed after the event has returned. No other thread uses this
                        // instance, so its next frame already meets the new address.
                        camera.address = static_cast<std::uint8_t>(address);
                        break;
                    }
                }
            }
            for (Camera& camera : mine) dll.release(camera.handle);
        });
    }
    // The counters are not atomic; joining first makes the threads' last writes visible to the
    // sums below.
    for (std::thread& thread : threads) thread.join();

    long frames = 0;
    for (const auto& mine : cameras) {
        for (const Camera& camera : mine) {
            EXPECT_EQ(camera.wrongFrames, 0);
            EXPECT_EQ(camera.reports, 0);
            frames += camera.frames;
        }
    }
    // Without this the test would also pass if no callback ever ran. Address events send nothing
    // and commands can be refused, so only more than half, 80000 of 160000, is asked for.
    EXPECT_GT(frames, kThreads * kRequestsPerThread / 2);
}

}  // namespace
}  // namespace zelvo::test
