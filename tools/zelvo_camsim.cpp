// zelvo-camsim: a camera on the other end of the line. Reads a byte stream
// (a serial device or standard input), finds Pelco D frames, answers only
// to its own address, keeps the camera's state and says what it does.

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "host_commands.hpp"
#include "pelco_decoder.hpp"
#include "serial_line.hpp"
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

using zelvo::tools::PelcoCommand;

// sig_atomic_t is a type that a signal handler may write; main checks it before each read, and a
// non-zero value ends the loop.
volatile std::sig_atomic_t gSignal = 0;

extern "C" void onSignal(int signal) { gSignal = signal; }

// State of one simulated camera. frame decides whether a frame counts, act changes the state, and
// printState reports what the accepted commands have left behind.
class Camera {
public:
    explicit Camera(int address) : address_(address) {}

    void frame(const zelvo::tools::FrameFinder::Found& found) {
        if (found.garbageBefore > 0) {
            std::printf("skipped %zu bytes before a sync byte\n", found.garbageBefore);
        }
        const std::string bytes = zelvo::tools::hexBytes(found.bytes.data(), found.bytes.size());
        // The checksum comes before the address, since in a damaged frame the address byte may
        // itself be wrong. Only a frame that passes both tests reaches act.
        if (!found.checksumOk) {
            std::printf("%s  dropped: bad checksum\n", bytes.c_str());
        } else if (found.bytes[1] != address_) {
            std::printf("%s  ignored: for address %d\n", bytes.c_str(), static_cast<int>(found.bytes[1]));
        } else {
            std::printf("%s  %s\n", bytes.c_str(), act(zelvo::tools::decodeCommand(found.bytes)).c_str());
        }
        // One line per frame as it happens: the simulator doubles as a line monitor.
        std::fflush(stdout);
    }

    void printState() const {
        std::string presets;
        for (const int preset : presets_) {
            // The set runs in ascending order without duplicates, so storing 7, 2 and 7 prints as
            // 2 7.
            presets += (presets.empty() ? "" : " ") + std::to_string(preset);
        }
        std::string outputs;
        for (const int output : auxiliary_) {
            outputs += (outputs.empty() ? "" : " ") + std::to_string(output);
        }
        std::printf("state: %s; presets stored: %s; auxiliary on: %s\n",
                    zelvo::tools::describeCommand(drive_).c_str(), presets.empty() ? "none" : presets.c_str(),
                    outputs.empty() ? "none" : outputs.c_str());
        std::fflush(stdout);
    }

private:
    // Applies one command to the state and returns the text for its line. Storing a preset twice
    // or clearing one that is not stored changes nothing.
    std::string act(const PelcoCommand& command) {
        const std::string number = std::to_string(command.number);
        switch (command.kind) {
            case PelcoCommand::Kind::Motion:
                drive_ = command;
                return zelvo::tools::describeCommand(command);
            case PelcoCommand::Kind::SetPreset:
                presets_.insert(command.number);
                return "store preset " + number;
            case PelcoCommand::Kind::ClearPreset:
                presets_.erase(command.number);
                return "clear preset " + number;
            case PelcoCommand::Kind::GoToPreset:
                // An unknown preset returns before drive_ is touched, so a motion under way
                // continues.
                if (presets_.count(command.number) == 0) {
                    return "recall preset " + number + ": not stored, staying put";
                }
                // Moving to a preset ends any continuous motion.
                drive_ = PelcoCommand{};
                // printState describes drive_ as a command, so the cleared one must be marked as
                // Motion.
                drive_.kind = PelcoCommand::Kind::Motion;
                return "recall preset " + number;
            case PelcoCommand::Kind::SetAuxiliary:
                auxiliary_.insert(command.number);
                return "auxiliary " + number + " on";
            case PelcoCommand::Kind::ClearAuxiliary:
                auxiliary_.erase(command.number);
                return "auxiliary " + number + " off";
            case PelcoCommand::Kind::Other:
                break;
        }
        return "unknown command, ignored";
    }

    int address_;
    // The last motion command taken, or a cleared one at the start and after a preset recall.
    PelcoCommand drive_{PelcoCommand::Kind::Motion};
    std::set<int> presets_;
    std::set<int> auxiliary_;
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
        // An option without its value fails this test and ends in the last branch: a closing
        // --port is reported as an unexpected argument.
        const bool hasValue = i + 1 < argc;
        if (arg == "--address" && hasValue) {
            const auto value = zelvo::host::parseInt32(argv[++i]);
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

    // Descriptor 0 is standard input, read unless --port names a device; --line is only looked at
    // with a device.
    int input = 0;
    zelvo::host::SerialPort port;
    if (!device.empty()) {
        const auto settings = zelvo::host::parseLineSettings(line);
        if (!settings) return usageError("unusable line settings '" + line + "'");
        if (!port.open(device, *settings)) {
            std::fprintf(stderr, "zelvo-camsim: %s\n", port.error().c_str());
            return 2;
        }
        input = port.descriptor();
        // Says when the port is ready, so that a peer knows it may send.
        std::printf("camera at address %d listening on %s (%s)\n", address, device.c_str(),
                    settings->text().c_str());
        std::fflush(stdout);
    }
#if defined(_WIN32)
    // In text mode Windows would turn CR LF into LF and take byte 0x1A as the end of input, which
    // would damage binary frames.
    _setmode(input, _O_BINARY);
#endif
    zelvo::host::installStopSignals(onSignal);

    Camera camera(address);
    // finder lives outside the loop, so what it holds of a frame carries over when the frame is
    // split between two reads.
    zelvo::tools::FrameFinder finder;
    std::vector<zelvo::tools::FrameFinder::Found> found;
    unsigned char buffer[256];
    while (gSignal == 0) {
#if defined(_WIN32)
        const long count = _read(input, buffer, sizeof buffer);
#else
        const long count = static_cast<long>(read(input, buffer, sizeof buffer));
        // An interrupted read goes back to the loop condition, which sees gSignal if onSignal set
        // it.
        if (count < 0 && errno == EINTR) {
            continue;
        }
#endif
        // End of input, or the line hung up.
        if (count <= 0) {
            break;
        }
        for (long i = 0; i < count; ++i) {
            finder.feed(buffer[i], found);
        }
        for (const auto& frame : found) {
            camera.frame(frame);
        }
        // feed appends to found, so without this the next round would pass the same frames to the
        // camera again.
        found.clear();
    }
    if (finder.pendingGarbage() > 0) {
        std::printf("skipped %zu bytes at the end\n", finder.pendingGarbage());
    }
    // Reached at the end of input and after a stop signal alike, so the final state is printed in
    // both cases.
    camera.printState();
    return 0;
}
