// What a run of the simulator came to, for the installer and for a script:
// per address the frames decoded, those refused and why, those no camera
// knew, the camera's last state; for the line the bad checksums and bytes
// that held no frame; and the line doctor's last word. Fed the events the
// simulator prints, it keeps counts only: its size follows the addresses
// and refusal reasons seen, never the length of the run.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "camera_bus.hpp"

namespace zelvo::camsim {

class RunSummary {
public:
    static constexpr double kRateSpan = 1.0;  // seconds

    // An event the simulator printed, at time (seconds on the run's clock).
    void note(const CameraBus::Event& event, double time);

    struct Address {
        int address = 0;
        bool simulated = false;
        std::size_t frames = 0;   // with a right checksum, for this address
        std::size_t refused = 0;  // of those, refused by the camera
        std::map<std::string, std::size_t> reasons;
        std::size_t unknown = 0;  // of those, commands the camera does not know
        // Over its first to its last frame; 0 when they are less than
        // kRateSpan apart (a burst read from a pipe gives no rate).
        double perSecond = 0;
        std::string state;  // the camera's state now; empty when nobody simulates it
        bool moving = false;
    };
    struct Figures {
        double seconds = 0;
        std::size_t frames = 0;
        std::size_t badChecksums = 0;
        std::size_t skippedBytes = 0;
        std::size_t skippedRuns = 0;
        std::string doctor;  // the doctor's last word; empty when it said nothing
        std::vector<Address> addresses;
    };

    // The figures now, with the cameras' states from the bus.
    Figures figures(const CameraBus& bus, double seconds) const;

    // The lines of the summary, without the message prefix.
    static std::vector<std::string> lines(const Figures& figures);
    // The same as a JSON document (docs/camsim-summary.schema.json).
    static std::string json(const Figures& figures);

private:
    struct Counts {
        std::size_t frames = 0;
        std::size_t refused = 0;
        std::size_t unknown = 0;
        std::map<std::string, std::size_t> reasons;
        double first = 0;
        double last = 0;
    };
    std::map<int, Counts> counts_;
    std::size_t frames_ = 0;
    std::size_t badChecksums_ = 0;
    std::size_t skippedBytes_ = 0;
    std::size_t skippedRuns_ = 0;
    std::string doctor_;
};

}  // namespace zelvo::camsim
