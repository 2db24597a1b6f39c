// The line doctor: when bytes come but frames do not, it compares what
// arrives with what receivers at this port's speed get from camera traffic
// sent at each standard speed, on rightly wired and on swapped A/B wires,
// and with noise (fingerprints.hpp); and says, in words an installer acts
// on, which fits best and how sure it is. Where two causes fit alike it
// names both, and what tells them apart.
//
// A run of bytes without frames starts with the first such byte; the bytes
// of a valid frame are not part of it. It ends after a second of silence or
// when frames come again (kFramesEndingRun valid frames in a row). In a run
// of 32 bytes or more the doctor speaks as soon as it is sure, and again
// only when the best fit changes; a run that ends before it is sure gets its
// best guess. A later statement never silently contradicts an earlier one:
// it tells apart a pair said before ("now told apart: ..."), or it takes the
// earlier one back ("earlier statement withdrawn: ...").
//
// Each character counts by its value and by its place in its burst; where a
// burst comes faster than the line carries (bytes from a file, a late
// read), the run's places are left out and its values alone count.
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fingerprints.hpp"
#include "uart_model.hpp"

namespace zelvo::camsim {

class LineDoctor {
public:
    using Fit = LineFit;
    struct Diagnosis {
        Fit fit;
        std::optional<Fit> orFit;  // the other of a pair that fits alike
        double certainty = 0;      // 0 to 1, of the fit (or of the pair)
        std::size_t bytes = 0;     // in the run so far
        bool sure = false;
        std::string text;  // the line the simulator prints

        bool operator==(const Diagnosis&) const = default;
    };

    static constexpr std::size_t kRunBeforeSpeaking = 32;
    static constexpr double kSilenceEndsRun = 1.0;
    static constexpr std::size_t kFramesEndingRun = 8;
    // One frame of the other protocol, with its checksum, is near enough
    // never chance; the second makes sure.
    static constexpr std::size_t kPelcoPFramesToName = 2;
    static constexpr double kSure = 0.95;
    // The fingerprints are not the real adapter: never more sure than this.
    static constexpr double kMostSure = 0.99;

    // For a port at this speed and framing. marked: the port marks framing
    // errors, parity errors and breaks in the byte stream; otherwise it
    // delivers such a byte as 00 or as its value.
    LineDoctor(int baud, const tools::UartFraming& framing, bool marked);

    // One character received, not the last of a valid frame, at time
    // (seconds).
    std::optional<Diagnosis> character(const tools::UartCharacter& character, double time);
    // The character received made a valid frame with the six before it.
    std::optional<Diagnosis> frame();
    // The character received made a frame of Pelco P with the seven before
    // it: the host speaks the other protocol, which the doctor says at the
    // second such frame.
    std::optional<Diagnosis> pelcoPFrame();
    // The line has been quiet since time; after silence the doctor speaks
    // again only when the best fit changes.
    std::optional<Diagnosis> quiet(double time);
    // The input ended.
    std::optional<Diagnosis> end();

    int baud() const { return baud_; }

private:
    struct Hypothesis {
        Fit fit;
        double prior = 1;
        const std::vector<double>* logP = nullptr;
        const std::vector<double>* logPlace = nullptr;
        double score = 0;       // of the current run's bytes
        double placeScore = 0;  // of their places in their bursts
    };
    struct Held {
        std::size_t symbol;
        std::size_t place;  // in its burst
        std::uint8_t byte;
    };

    void learn();
    // The last count characters are a frame's, not the run's.
    void takeBack(std::size_t count);
    static void weigh(Hypothesis& hypothesis, const Held& held, double sign);
    void add(const Held& held, double sign);
    std::optional<Diagnosis> endRun(bool afterFrames);
    Diagnosis best(bool ending) const;
    bool alike(const Fit& a, const Fit& b) const;
    std::string describe(const Diagnosis& diagnosis) const;
    std::string said(const Fit& fit) const;

    int baud_;
    tools::UartFraming framing_;
    bool marked_;
    std::shared_ptr<const std::vector<Fingerprint>> fingerprints_;
    BurstPlaces places_;
    bool timed_ = true;  // the run's times are the line's
    std::vector<Hypothesis> hypotheses_;
    std::size_t run_ = 0;
    double last_ = -1e9;
    std::array<std::size_t, 256> counts_{};
    std::vector<Held> pending_;     // the run's characters until the fingerprints are learnt
    std::deque<Held> recent_;       // the last seven, which a frame takes back out of the run
    std::size_t pelcoPFrames_ = 0;  // since the last valid frame
    std::size_t sinceFrame_ = 0;    // characters since the last valid frame
    std::size_t framesInARow_ = 0;
    std::optional<Diagnosis> spoken_;  // what the doctor last spoke of (fit and pair)
    bool spokenInRun_ = false;
};

}  // namespace zelvo::camsim
