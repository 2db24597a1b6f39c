// Fuzzes a host session: a byte-driven sequence of requests on a few
// instances. Every frame is checked as it arrives; results are only 0, -1
// and -2, and each request sends what its result says.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "fuzz_checks.hpp"

namespace {

// Reading past the end yields 0 instead of failing, so an input cut off in the middle of a request
// still forms a complete one.
class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    // Big-endian: bytes 00 00 01 2C give 300. It is built unsigned so that shifting into the top
    // bit is well defined.
    std::int32_t int32() {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value = (value << 8) | byte();
        return static_cast<std::int32_t>(value);
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

constexpr int kCameras = 3;

// Mixes the recognised names with near misses (wrong case, AUX5, empty), which must send nothing.
const char* const kNames[] = {"AUX1", "AUX2", "AUX3", "AUX4", "address", "aux1", "AUX5", ""};
const char* const kValues[] = {"press", "release", "0", "127", "200", "-1", "64", "x", "2147483648", ""};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zelvo;
    Bytes in(data, size);
    fuzz::CheckedHost hosts[kCameras];
    ZelvoHandle handles[kCameras] = {};
    for (int i = 0; i < kCameras; ++i) {
        hosts[i].expectedAddress = 1;
        handles[i] = zelvodll_init(&hosts[i], i, nullptr, &fuzz::checkFrame, &fuzz::checkReport);
        fuzz::require(handles[i] != nullptr, "init gives an instance");
    }
    while (!in.empty()) {
        // One byte picks both camera and request: 7 gives camera 1 (7 % 3) and case 2 (7 / 3 % 5).
        // Each round uses at least this byte, so the loop ends.
        const std::uint8_t op = in.byte();
        const int camera = op % kCameras;
        fuzz::CheckedHost& host = hosts[camera];
        const int framesBefore = host.frames;
        switch ((op / kCameras) % 5) {
            case 0: {
                // Read in separate statements because the evaluation order of call arguments is
                // unspecified; a saved input must replay identically.
                const std::int32_t pan = in.int32();
                const std::int32_t tilt = in.int32();
                const std::int32_t zoom = in.int32();
                fuzz::require(zelvodll_movePtz(handles[camera], pan, tilt, zoom) == 0, "motion returns 0");
                fuzz::require(host.frames == framesBefore + 1, "motion sends one frame");
                break;
            }
            case 1: {
                // Covers -8 to 247, so negative codes occur too; byte 110 gives 102, recalling a
                // preset.
                const std::int32_t command = static_cast<std::int32_t>(in.byte()) - 8;
                const std::int32_t value = in.int32();
                const std::int32_t result = zelvodll_execute(handles[camera], command, value);
                fuzz::require(result == 0 || result == -1 || result == -2, "results are 0, -1 or -2");
                // Commands 32 and 33 succeed without sending, hence their exclusion from the
                // expected count.
                fuzz::require(
                    host.frames == framesBefore + (result == 0 && command != 32 && command != 33 ? 1 : 0),
                    "a command sends a frame exactly when it succeeds and has an effect");
                break;
            }
            case 2: {
                const char* name = kNames[in.byte() % (sizeof kNames / sizeof *kNames)];
                const char* value = kValues[in.byte() % (sizeof kValues / sizeof *kValues)];
                const int reportsBefore = host.reports;
                zelvodll_handleEvent(handles[camera], name, value);
                // Other events leave the address alone. The new expectation is tested by
                // checkFrame on this camera's next frame.
                if (std::strcmp(name, "address") == 0) {
                    host.expectedAddress = fuzz::addressAfterEvent(host, reportsBefore, value);
                }
                break;
            }
            case 3: {
                char text[64];
                const std::int32_t address = in.int32();
                // The longest number, -2147483648, makes 56 characters plus the NUL, so 64 bytes
                // suffice.
                std::snprintf(text, sizeof text, "<c><parameter name='address'>%d</parameter></c>",
                              static_cast<int>(address));
                // The old instance goes before its host record is reset in place; the new one gets
                // the same context pointer.
                zelvodll_release(handles[camera]);
                host = fuzz::CheckedHost{};
                // Creation does not correct the address: 300 is expected as 0x2C, -3 as 0xFD.
                host.expectedAddress = static_cast<std::uint8_t>(static_cast<std::uint32_t>(address) & 0xFFU);
                handles[camera] = zelvodll_init(&host, camera, text, &fuzz::checkFrame, &fuzz::checkReport);
                fuzz::require(handles[camera] != nullptr, "init gives an instance");
                break;
            }
            default: {
                fuzz::require(zelvodll_getIcon(nullptr, in.int32(), nullptr) == 0, "no icons");
                // Tied to the document's exact length; update the number when its text changes.
                fuzz::require(std::strlen(zelvodll_getCapabilities(nullptr)) == 555,
                              "the document is constant");
                break;
            }
        }
    }
    // Case 3 overwrites the handle it released, so each remaining instance is released once.
    for (ZelvoHandle handle : handles) zelvodll_release(handle);
    return 0;
}
