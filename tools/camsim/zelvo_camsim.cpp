// zelvo-camsim: a camera on the other end of the line. Reads a byte stream
// (a serial device or standard input), finds Pelco D frames, answers only
// to its own address, keeps the camera's state and says what it does.

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "camera_model.hpp"
#include "exit_status.hpp"
#include "line.hpp"
#include "number_text.hpp"
#include "pelco_decoder.hpp"
#include "stop_signals.hpp"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#endif

namespace {

volatile std::sig_atomic_t gSignal = 0;

extern "C" void onSignal(int signal) { gSignal = signal; }

class Camera {
public:
    explicit Camera(int address) : address_(address) {}

    void frame(const zelvo::tools::FrameFinder::Found& found) {
        if (found.garbageBefore > 0) {
            std::printf("skipped %zu bytes before a sync byte\n", found.garbageBefore);
        }
        const std::string bytes = zelvo::tools::hexBytes(found.bytes.data(), found.bytes.size());
        if (!found.checksumOk) {
            std::printf("%s  dropped: bad checksum\n", bytes.c_str());
        } else if (found.bytes[1] != address_) {
            std::printf("%s  ignored: for address %d\n", bytes.c_str(), static_cast<int>(found.bytes[1]));
        } else {
            std::printf("%s  %s\n", bytes.c_str(),
                        model_.act(zelvo::tools::decodeCommand(found.bytes)).c_str());
        }
        // One line per frame as it happens: the simulator doubles as a line monitor.
        std::fflush(stdout);
    }

    void printState() const {
        std::printf("state: %s\n", model_.stateText().c_str());
        std::fflush(stdout);
    }

private:
    int address_;
    zelvo::camsim::CameraModel model_;
};

int usageError(const std::string& why) {
    std::fprintf(stderr,
                 "zelvo-camsim: %s\nusage: zelvo-camsim [--address N] [--port DEVICE [--line SETTINGS]]\n",
                 why.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int address = 1;
    std::string device;
    std::string line = "4800,8N1";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--address" && hasValue) {
            const auto value = zelvo::tools::parseInt32(argv[++i]);
            if (!value || *value < 0 || *value > 255) return usageError("the address is 0 to 255");
            address = *value;
        } else if (arg == "--port" && hasValue) {
            device = argv[++i];
        } else if (arg == "--line" && hasValue) {
            line = argv[++i];
        } else {
            return usageError("unexpected argument " + arg);
        }
    }

    std::unique_ptr<zelvo::line::Line> port;
    if (!device.empty()) {
        const auto settings = zelvo::line::parseLineSettings(line);
        if (!settings) return usageError(zelvo::line::unusableLineSettings(line));
        zelvo::line::OpenedLine opened = zelvo::line::openLine(device, *settings);
        if (!opened.line) {
            std::fprintf(stderr, "zelvo-camsim: %s\n", opened.error.c_str());
            return opened.lineFailed ? zelvo::tools::kExitLineFailed : zelvo::tools::kExitUsage;
        }
        for (const std::string& warning : opened.warnings) {
            std::fprintf(stderr, "zelvo-camsim: warning: %s\n", warning.c_str());
        }
        port = std::move(opened.line);
        // Says when the port is ready, so that a peer knows it may send.
        std::printf("camera at address %d listening on %s (%s)\n", address, port->name().c_str(),
                    settings->text().c_str());
        std::fflush(stdout);
    }
#if defined(_WIN32)
    _setmode(0, _O_BINARY);
#endif
    zelvo::host::installStopSignals(onSignal);

    Camera camera(address);
    zelvo::tools::FrameFinder finder;
    std::vector<zelvo::tools::FrameFinder::Found> found;
    unsigned char buffer[256];
    while (gSignal == 0) {
        std::size_t count = 0;
        if (port) {
            const auto result = port->read(buffer, sizeof buffer, 200);
            if (result.status == zelvo::line::Line::ReadStatus::Timeout) {
                continue;
            }
            if (result.status != zelvo::line::Line::ReadStatus::Data) {
                break;
            }
            count = result.count;
        } else {
#if defined(_WIN32)
            const long got = _read(0, buffer, sizeof buffer);
#else
            const long got = static_cast<long>(read(0, buffer, sizeof buffer));
            if (got < 0 && errno == EINTR) {
                continue;
            }
#endif
            // End of input.
            if (got <= 0) {
                break;
            }
            count = static_cast<std::size_t>(got);
        }
        for (std::size_t i = 0; i < count; ++i) {
            finder.feed(buffer[i], found);
        }
        for (const auto& frame : found) {
            camera.frame(frame);
        }
        found.clear();
    }
    if (finder.pendingGarbage() > 0) {
        std::printf("skipped %zu bytes at the end\n", finder.pendingGarbage());
    }
    camera.printState();
    return 0;
}
