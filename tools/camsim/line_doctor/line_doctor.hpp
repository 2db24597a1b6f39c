// The line doctor: when bytes come but no frame does, it compares what
// arrives with what the serial line model says a receiver at this port's
// speed gets from camera traffic sent at each standard speed, on rightly
// wired and on swapped A/B wires, and with noise; and says, in words an
// installer acts on, which fits best and how sure it is.
//
// A run of bytes without a valid frame starts with the first such byte and
// ends at a valid frame or after a second of silence. In a run of 32 bytes
// or more the doctor speaks as soon as it is sure, and again only when the
// best fit changes; a run that ends before it is sure gets its best guess.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "uart_model.hpp"

namespace zelvo::camsim {

constexpr std::array<int, 8> kStandardSpeeds = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

class LineDoctor {
public:
    struct Fit {
        enum class Kind { Speed, SwappedWires, Noise, NoFit };
        Kind kind = Kind::NoFit;
        int baud = 0;  // the sender's speed (Speed, SwappedWires)
        bool operator==(const Fit&) const = default;
    };
    struct Diagnosis {
        Fit fit;
        double certainty = 0;   // 0 to 1
        std::size_t bytes = 0;  // in the run so far
        bool sure = false;
        std::string text;  // the line the simulator prints
    };

    static constexpr std::size_t kRunBeforeSpeaking = 32;
    static constexpr double kSilenceEndsRun = 1.0;
    static constexpr double kSure = 0.95;

    // For a port at this speed and framing. marked: the port reports
    // framing errors, parity errors and breaks.
    LineDoctor(int baud, const tools::UartFraming& framing, bool marked);

    // One character not part of a valid frame, arriving at time (seconds).
    std::optional<Diagnosis> character(const tools::UartCharacter& character, double time);
    // A valid frame came, or the line has been quiet since time: the run
    // ends, with a best guess if the doctor had not spoken. After a valid
    // frame a later run is diagnosed afresh; after silence the doctor
    // speaks again only when the best fit changes.
    std::optional<Diagnosis> frame();
    std::optional<Diagnosis> quiet(double time);

    int baud() const { return baud_; }

private:
    struct Hypothesis {
        Fit fit;
        std::vector<double> logP;  // per symbol
        double score = 0;          // of the current run
    };

    void learn();
    std::size_t symbolOf(const tools::UartCharacter& character) const;
    std::optional<Diagnosis> endRun();
    Diagnosis best() const;
    std::string describe(const Diagnosis& diagnosis) const;

    int baud_;
    tools::UartFraming framing_;
    bool marked_;
    std::vector<Hypothesis> hypotheses_;
    std::size_t run_ = 0;
    double last_ = -1e9;
    std::array<std::size_t, 256> counts_{};
    std::vector<std::size_t> pending_;  // the run's symbols until the model is learnt
    std::optional<Fit> spoken_;         // the last fit the doctor spoke of
    bool spokenInRun_ = false;
};

}  // namespace zelvo::camsim
