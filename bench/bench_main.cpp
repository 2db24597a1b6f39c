// Benchmarks of the driver through its exported functions, side by side
// with the straightforward comparison implementation, followed by the
// ratios between them and the growth of creation with the text's length.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "driver_library.hpp"
#include "motion.hpp"
#include "straightforward.hpp"

namespace {

using zelvo::loader::DriverExports;

// Set in main after the library has loaded. It is borrowed from main's library object, which
// outlives the benchmark runs, so nothing that goes through the driver may run before that
// assignment.
const DriverExports* gDriver = nullptr;

// The context must point to a 64-bit counter, which goes up by one per frame. Byte 6 is the
// checksum, the last byte of the seven, and DoNotOptimize keeps the read from being dropped.
std::int32_t ignoreFrame(void* context, const std::uint8_t* data, std::int32_t) {
    benchmark::DoNotOptimize(data[6]);
    ++*static_cast<std::int64_t*>(context);
    return 0;
}

// Counts in the same counter as ignoreFrame, so the total mixes frames and reports. The value is
// the corrected address as text, such as "127".
std::int32_t ignoreReport(void* context, const char*, const char* value) {
    benchmark::DoNotOptimize(value[0]);
    ++*static_cast<std::int64_t*>(context);
    return 0;
}

// A camera for the request benchmarks.
struct Camera {
    // Declared before handle because members are initialised in order, so the count is zero before
    // init receives its address. The driver keeps that address as its callback context, so a
    // Camera must stay where it is; a copy would also release the handle twice.
    std::int64_t calls = 0;
    ZelvoHandle handle = gDriver->init(&calls, 0, nullptr, &ignoreFrame, &ignoreReport);
    ~Camera() { gDriver->release(handle); }
};

// Speeds spread over both tables, in both directions.
std::vector<std::int32_t> spreadSpeeds() {
    std::vector<std::int32_t> speeds;
    // The fixed seed gives the same sequence on every call, so the driver's and the comparison's
    // step searches see identical speeds. Magnitudes run from 0 to 8999 and odd positions are
    // negated. The length of 256 matters because callers wrap their index with & 255.
    std::mt19937 random(42);
    for (int i = 0; i < 256; ++i) {
        const auto speed = static_cast<std::int32_t>(random() % 9000);
        speeds.push_back((i & 1) != 0 ? -speed : speed);
    }
    return speeds;
}

void movePtz(benchmark::State& state) {
    Camera camera;
    const std::vector<std::int32_t> speeds = spreadSpeeds();
    std::size_t i = 0;
    for (auto _ : state) {
        // Signs alternate by position and the offsets 7 and 3 are odd, so pan runs against tilt
        // and zoom. At i = 0, pan comes from an even entry and is not negative, while entries 7
        // and 3 are not positive.
        gDriver->movePtz(camera.handle, speeds[i & 255], speeds[(i + 7) & 255], speeds[(i + 3) & 255]);
        ++i;
    }
}

void executePreset(benchmark::State& state) {
    Camera camera;
    std::int32_t preset = 0;
    for (auto _ : state) {
        // The mask keeps the preset between 1 and 128, so the low bound starts at 1 rather than 0.
        benchmark::DoNotOptimize(gDriver->execute(camera.handle, 102, 1 + (preset++ & 127)));
    }
}

void executeLens(benchmark::State& state) {
    Camera camera;
    std::int32_t value = 0;
    for (auto _ : state) {
        // The command alternates between 19 and 20 while the value cycles through -1, 0 and 1. The
        // pairs start (19, -1), (20, 0), (19, 1), (20, -1), and six iterations cover all six.
        benchmark::DoNotOptimize(gDriver->execute(camera.handle, 19 + (value & 1), (value % 3) - 1));
        ++value;
    }
}

void eventAuxiliaryPress(benchmark::State& state) {
    Camera camera;
    for (auto _ : state) {
        // "AUX3" matches the third entry of the button table, so each call includes two failed
        // comparisons, then builds and sends one frame.
        gDriver->handleEvent(camera.handle, "AUX3", "press");
    }
}

void eventAddressChange(benchmark::State& state) {
    Camera camera;
    // Half of these need correcting: "200" becomes 127 and "0" becomes 1, and both are reported
    // through ignoreReport. "12" and "127" are stored without a report.
    const char* values[] = {"200", "12", "0", "127"};
    std::size_t i = 0;
    for (auto _ : state) {
        gDriver->handleEvent(camera.handle, "address", values[i++ & 3]);
    }
}

const char kTypicalText[] =
    "<parameters><parameter name='address'>12</parameter><parameter "
    "name='protocol'>D</parameter></parameters>";

void createTypical(benchmark::State& state) {
    std::int64_t calls = 0;
    for (auto _ : state) {
        // The release is inside the timed loop, so the figure covers creation and freeing together
        // and no instances pile up.
        gDriver->release(gDriver->init(&calls, 0, kTypicalText, &ignoreFrame, &ignoreReport));
    }
    // The subtracted 1 leaves the terminating NUL out of the byte rate.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(sizeof kTypicalText - 1));
}

void straightforwardCreateTypical(benchmark::State& state) {
    for (auto _ : state) {
        zelvo::reference::straightforwardRelease(
            zelvo::reference::straightforwardCreate(nullptr, kTypicalText));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(sizeof kTypicalText - 1));
}

// A kind other than "lt-run" and "elements" gives random characters with codes 32 to 126. None is
// NUL, so the driver reads the text to its full size.
std::string makeText(const std::string& kind, std::size_t size) {
    std::string text;
    if (kind == "lt-run") {
        // Each character opens a candidate element that never matches, so the comparison calls
        // sscanf once per position.
        text.assign(size, '<');
    } else if (kind == "elements") {
        const std::string element = "<parameter name='address'>12</parameter>";
        while (text.size() < size) text += element;
    } else {
        std::mt19937 random(7);
        while (text.size() < size) text += static_cast<char>(32 + random() % 95);
    }
    // Whole elements can overshoot the size. For 1024, 26 elements of 40 characters make 1040, and
    // the cut leaves 25 complete ones and the first 24 characters of another.
    text.resize(size);
    return text;
}

void createText(benchmark::State& state, const std::string& text) {
    std::int64_t calls = 0;
    for (auto _ : state) {
        gDriver->release(gDriver->init(&calls, 0, text.c_str(), &ignoreFrame, &ignoreReport));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void straightforwardCreateText(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        zelvo::reference::straightforwardRelease(
            zelvo::reference::straightforwardCreate(nullptr, text.c_str()));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void nearestStep(benchmark::State& state) {
    const std::vector<std::int32_t> speeds = spreadSpeeds();
    std::size_t i = 0;
    for (auto _ : state) {
        // The mask makes negative speeds usable as lookup input without a branch: -100 becomes
        // 16284, and the result is between 0 and 16383. The comparison benchmark must use the same
        // mask for the ratio to mean anything.
        const std::int64_t speed = speeds[i++ & 255] & 0x3FFF;
        benchmark::DoNotOptimize(zelvo::nearestSpeedIndex(zelvo::kPanSpeedTable, speed));
    }
}

void straightforwardNearestStep(benchmark::State& state) {
    const std::vector<std::int32_t> speeds = spreadSpeeds();
    std::size_t i = 0;
    for (auto _ : state) {
        const std::int64_t speed = speeds[i++ & 255] & 0x3FFF;
        benchmark::DoNotOptimize(zelvo::reference::straightforwardNearest(zelvo::kPanSpeedTable, speed));
    }
}

// Keeps each run's time per iteration so the ratios can be printed after.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Aggregates such as means and failed runs are left out. With repetitions, each later
            // run overwrites the earlier one under the same name.
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                nanoseconds[run.benchmark_name()] =
                    run.GetAdjustedRealTime() * unitToNanoseconds(run.time_unit);
            }
        }
        // The base class still prints the usual table; without this call only the ratios would
        // appear.
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, double> nanoseconds;

private:
    static double unitToNanoseconds(benchmark::TimeUnit unit) {
        switch (unit) {
            case benchmark::kNanosecond:
                return 1.0;
            case benchmark::kMicrosecond:
                return 1e3;
            case benchmark::kMillisecond:
                return 1e6;
            default:
                return 1e9;
        }
    }
};

// printRatios looks up 65536 and 1048576 by name here, and 16384 and 65536 in the comparison's
// list. Removing one of them drops its growth line.
const std::vector<std::size_t> kDriverSizes = {1024, 16384, 65536, 262144, 1048576};
// The comparison re-reads the rest of the text at every '<', so its larger
// sizes would take minutes; it stops at 64 KiB.
const std::vector<std::size_t> kStraightforwardSizes = {1024, 16384, 65536};
// These strings choose the branch in makeText and also form part of the benchmark names.
const char* const kKinds[] = {"lt-run", "elements", "random"};

void printRatios(const std::map<std::string, double>& ns) {
    auto find = [&](const std::string& name) {
        const auto it = ns.find(name);
        // A negative time marks a benchmark that did not run, for example because a filter
        // excluded it. The callers test for values above 0, which also avoids dividing by zero.
        return it == ns.end() ? -1.0 : it->second;
    };
    std::printf("\nstraightforward / driver (time per call; above 1 means the driver is faster)\n");
    std::vector<std::pair<std::string, std::string>> pairs = {
        {"driver/create/typical", "straightforward/create/typical"},
        {"driver/nearest-step", "straightforward/nearest-step"},
    };
    for (const char* kind : kKinds) {
        for (const std::size_t size : kStraightforwardSizes) {
            const std::string suffix = std::string(kind) + "/" + std::to_string(size);
            pairs.emplace_back("driver/create/" + suffix, "straightforward/create/" + suffix);
        }
    }
    for (const auto& [driver, straightforward] : pairs) {
        const double d = find(driver);
        const double s = find(straightforward);
        if (d > 0 && s > 0) {
            // Adding 7 skips the "driver/" prefix, so one label stands for both sides.
            std::printf("  %-36s %12.1f ns  vs %14.1f ns  ratio %10.2f\n", driver.c_str() + 7, d, s, s / d);
        }
    }
    std::printf("\ngrowth of creation from 64 KiB to 1 MiB (16 for linear time)\n");
    for (const char* kind : kKinds) {
        // The text grows 16 times between these sizes, so linear work gives a ratio near 16 and
        // quadratic work one near 256.
        const double small = find("driver/create/" + std::string(kind) + "/65536");
        const double large = find("driver/create/" + std::string(kind) + "/1048576");
        if (small > 0 && large > 0) {
            std::printf("  driver %-10s %8.1f\n", kind, large / small);
        }
        const double s16 = find("straightforward/create/" + std::string(kind) + "/16384");
        // The comparison's sizes differ by a factor of 4, so quadratic work shows up here as about
        // 16.
        const double s64 = find("straightforward/create/" + std::string(kind) + "/65536");
        if (s16 > 0 && s64 > 0) {
            std::printf("  straightforward %-10s 16 KiB to 64 KiB: %8.1f (4 for linear time)\n", kind,
                        s64 / s16);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const zelvo::loader::DriverLibrary library(ZELVODLL_PATH);
    if (!library.loaded()) {
        std::fprintf(stderr, "zelvo_bench: %s\n", library.error().c_str());
        return 2;
    }
    gDriver = &library.exports();

    benchmark::RegisterBenchmark("driver/request/movePtz", movePtz);
    benchmark::RegisterBenchmark("driver/request/execute-preset", executePreset);
    benchmark::RegisterBenchmark("driver/request/execute-lens", executeLens);
    benchmark::RegisterBenchmark("driver/request/event-aux-press", eventAuxiliaryPress);
    benchmark::RegisterBenchmark("driver/request/event-address", eventAddressChange);
    benchmark::RegisterBenchmark("driver/nearest-step", nearestStep);
    benchmark::RegisterBenchmark("straightforward/nearest-step", straightforwardNearestStep);
    benchmark::RegisterBenchmark("driver/create/typical", createTypical);
    benchmark::RegisterBenchmark("straightforward/create/typical", straightforwardCreateTypical);
    static std::vector<std::string> texts;
    // Room for all 3 x 5 = 15 texts is taken first, so push_back never moves the earlier strings.
    texts.reserve(std::size(kKinds) * kDriverSizes.size());
    for (const char* kind : kKinds) {
        for (const std::size_t size : kDriverSizes) {
            texts.push_back(makeText(kind, size));
            const std::string& text = texts.back();
            const std::string suffix = std::string(kind) + "/" + std::to_string(size);
            benchmark::RegisterBenchmark(("driver/create/" + suffix).c_str(), createText, text);
            bool compare = false;
            // Only sizes in the comparison's list get a second benchmark; 262144 and 1048576 run
            // for the driver alone.
            for (const std::size_t s : kStraightforwardSizes) compare = compare || s == size;
            if (compare) {
                benchmark::RegisterBenchmark(("straightforward/create/" + suffix).c_str(),
                                             straightforwardCreateText, text);
            }
        }
    }

    // Initialize removes the flags it knows from argv, so whatever remains is unrecognised and
    // ends the program with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The reporter's map is filled during the run, so the ratios can only be printed after it.
    printRatios(reporter.nanoseconds);
    benchmark::Shutdown();
    return 0;
}
