#include "line_doctor.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <string_view>
#include <tuple>

namespace zelvo::camsim {

namespace {

using tools::UartCharacter;

// The fingerprints are not the real adapter: each byte counts for less
// than a perfect model's would, so that certainty grows as real evidence
// does.
constexpr double kTemper = 12.0;
// Without error marks a byte tells less, and the ports differ more (error
// bytes as 00, as their value or dropped): more bytes are needed for as
// much.
constexpr double kTemperUnmarked = 16.0;
constexpr std::size_t kPairAfter = 128;
// A byte's share of a run this much above its share in any fit: no fit.
constexpr double kDominanceMargin = 0.6;
constexpr double kDominantShare = 0.9;
// The bytes of a valid frame before its last, which the run gives back; and
// of a frame of the other protocol.
constexpr std::size_t kFrameHead = 6;
constexpr std::size_t kPelcoPHead = 7;

std::string percent(double certainty) {
    return std::to_string(static_cast<int>(std::floor(certainty * 100.0))) + " %";
}

// Fingerprints take a while to make: once per port speed, framing and
// marking in a process.
std::shared_ptr<const std::vector<Fingerprint>> fingerprintsFor(int baud, const tools::UartFraming& framing,
                                                                bool marked) {
    static std::mutex mutex;
    static std::map<std::tuple<int, int, char, int, bool>, std::shared_ptr<const std::vector<Fingerprint>>>
        made;
    const std::lock_guard<std::mutex> lock(mutex);
    auto& entry = made[{baud, framing.dataBits, framing.parity, framing.stopBits, marked}];
    if (!entry)
        entry = std::make_shared<const std::vector<Fingerprint>>(buildFingerprints(baud, framing, marked));
    return entry;
}

// The causes that receivers make alike, for a port at 4800 baud (the same
// at other speeds, scaled): from the grid of receivers in the tests.
struct AlikePair {
    LineFit a;
    LineFit b;
};
constexpr int kAlikePort = 4800;
const AlikePair kAlikePairs[] = {
    {{LineFit::Kind::Speed, 1200}, {LineFit::Kind::SwappedWires, 1200}},
    {{LineFit::Kind::Speed, 2400}, {LineFit::Kind::SwappedWires, 2400}},
    {{LineFit::Kind::Speed, 9600}, {LineFit::Kind::Speed, 19200}},
    {{LineFit::Kind::Speed, 19200}, {LineFit::Kind::Speed, 57600}},
    {{LineFit::Kind::Speed, 19200}, {LineFit::Kind::SwappedWires, 19200}},
    {{LineFit::Kind::SwappedWires, 19200}, {LineFit::Kind::SwappedWires, 38400}},
    {{LineFit::Kind::SwappedWires, 19200}, {LineFit::Kind::SwappedWires, 115200}},
};

// Whether saying next adds nothing to what was said: the same, or a pair
// that holds the one cause said.
bool sameNaming(const LineDoctor::Diagnosis& said, const LineDoctor::Diagnosis& next) {
    if (said.fit == next.fit && said.orFit == next.orFit) return true;
    return !said.orFit && next.orFit && (next.fit == said.fit || *next.orFit == said.fit);
}

// How a new statement stands to the one said before (which it does not
// repeat): one of a pair said, now told apart from the other; or anything
// else, which takes back what was said.
const char* relationTo(const LineDoctor::Diagnosis& said, const LineDoctor::Diagnosis& next) {
    if (said.orFit && !next.orFit && (next.fit == said.fit || next.fit == *said.orFit))
        return "now told apart: ";
    return "earlier statement withdrawn: ";
}

// The line with how it stands to what was said before, if anything was.
std::string related(const std::optional<LineDoctor::Diagnosis>& said, const LineDoctor::Diagnosis& next,
                    std::string text) {
    constexpr std::string_view prefix = "line doctor: ";
    if (said) text.insert(prefix.size(), relationTo(*said, next));
    return text;
}

}  // namespace

LineDoctor::LineDoctor(int baud, const tools::UartFraming& framing, bool marked)
    : baud_(baud), framing_(framing), marked_(marked), places_(baud, framing) {}

void LineDoctor::learn() {
    fingerprints_ = fingerprintsFor(baud_, framing_, marked_);
    for (const Fingerprint& fingerprint : *fingerprints_) {
        Hypothesis hypothesis;
        hypothesis.fit = fingerprint.fit;
        hypothesis.prior = fingerprint.prior;
        hypothesis.logP = &fingerprint.logP;
        hypothesis.logPlace = &fingerprint.logPlace;
        hypotheses_.push_back(hypothesis);
    }
}

void LineDoctor::weigh(Hypothesis& hypothesis, const Held& held, double sign) {
    hypothesis.score += sign * (*hypothesis.logP)[held.symbol];
    hypothesis.placeScore += sign * (*hypothesis.logPlace)[held.place];
}

void LineDoctor::add(const Held& held, double sign) {
    if (sign > 0) {
        ++run_;
        ++counts_[held.byte];
    } else {
        --run_;
        --counts_[held.byte];
    }
    if (hypotheses_.empty()) {
        if (sign > 0) {
            pending_.push_back(held);
        } else {
            pending_.pop_back();
        }
        return;
    }
    for (Hypothesis& hypothesis : hypotheses_) weigh(hypothesis, held, sign);
}

std::optional<LineDoctor::Diagnosis> LineDoctor::character(const UartCharacter& character, double time) {
    std::optional<Diagnosis> ended;
    if (run_ > 0 && time - last_ >= kSilenceEndsRun) ended = endRun(false);
    last_ = time;
    ++sinceFrame_;
    const Held held{symbolOf(character, marked_), places_.place(time), character.byte};
    timed_ = timed_ && places_.atLinePace();
    recent_.push_back(held);
    if (recent_.size() > kPelcoPHead) recent_.pop_front();
    add(held, 1.0);
    if (hypotheses_.empty()) {
        // The fingerprints are made only when a run is long enough to speak
        // of, so that a working line never waits for them.
        if (run_ < kRunBeforeSpeaking) return ended;
        learn();
        for (const Held& each : pending_) {
            for (Hypothesis& hypothesis : hypotheses_) weigh(hypothesis, each, 1.0);
        }
        pending_.clear();
    }
    if (ended || run_ < kRunBeforeSpeaking) return ended;
    Diagnosis diagnosis = best(false);
    if (!diagnosis.sure || (spoken_ && sameNaming(*spoken_, diagnosis))) return std::nullopt;
    diagnosis.text = related(spoken_, diagnosis, describe(diagnosis));
    spoken_ = diagnosis;
    spokenInRun_ = true;
    return diagnosis;
}

std::optional<LineDoctor::Diagnosis> LineDoctor::frame() {
    // The frame's first six bytes came as characters: they are not the run's.
    const bool backToBack = sinceFrame_ <= kFrameHead;
    sinceFrame_ = 0;
    takeBack(kFrameHead);
    pelcoPFrames_ = 0;
    framesInARow_ = backToBack ? framesInARow_ + 1 : 1;
    if (framesInARow_ < kFramesEndingRun && run_ > 0) return std::nullopt;
    return endRun(true);
}

void LineDoctor::takeBack(std::size_t count) {
    for (std::size_t i = 0; i < count && !recent_.empty() && run_ > 0; ++i) {
        add(recent_.back(), -1.0);
        recent_.pop_back();
    }
    recent_.clear();
}

std::optional<LineDoctor::Diagnosis> LineDoctor::pelcoPFrame() {
    // Its first seven bytes came as characters: they are not the run's.
    takeBack(kPelcoPHead);
    sinceFrame_ = 0;
    if (++pelcoPFrames_ != kPelcoPFramesToName) return std::nullopt;
    Diagnosis diagnosis;
    diagnosis.fit = {Fit::Kind::PelcoP, baud_};
    diagnosis.certainty = kMostSure;
    diagnosis.sure = true;
    diagnosis.text = "line doctor: the host speaks Pelco P (set it to D, or the camera to P)";
    return diagnosis;
}

std::optional<LineDoctor::Diagnosis> LineDoctor::quiet(double time) {
    if (run_ > 0 && time - last_ >= kSilenceEndsRun) return endRun(false);
    return std::nullopt;
}

std::optional<LineDoctor::Diagnosis> LineDoctor::end() { return endRun(true); }

std::optional<LineDoctor::Diagnosis> LineDoctor::endRun(bool afterFrames) {
    std::optional<Diagnosis> guess;
    if (run_ >= kRunBeforeSpeaking && !spokenInRun_ && !hypotheses_.empty()) {
        guess = best(true);
        if (spoken_ && sameNaming(*spoken_, *guess)) {
            guess.reset();
        } else {
            guess->text = related(spoken_, *guess, describe(*guess));
            spoken_ = guess;
        }
    }
    run_ = 0;
    counts_.fill(0);
    pending_.clear();
    recent_.clear();
    spokenInRun_ = false;
    timed_ = true;
    for (Hypothesis& hypothesis : hypotheses_) hypothesis.score = hypothesis.placeScore = 0;
    // After frames a later run is diagnosed afresh.
    if (afterFrames) spoken_.reset();
    return guess;
}

bool LineDoctor::alike(const Fit& a, const Fit& b) const {
    const auto scaled = [&](Fit fit) {
        fit.baud = static_cast<int>(static_cast<long long>(fit.baud) * kAlikePort / baud_);
        return fit;
    };
    for (const AlikePair& pair : kAlikePairs) {
        if ((scaled(a) == pair.a && scaled(b) == pair.b) || (scaled(a) == pair.b && scaled(b) == pair.a))
            return true;
    }
    return false;
}

LineDoctor::Diagnosis LineDoctor::best(bool ending) const {
    const auto scoreOf = [&](const Hypothesis& hypothesis) {
        return hypothesis.score + (timed_ ? hypothesis.placeScore : 0.0);
    };
    double top = scoreOf(hypotheses_.front());
    for (const Hypothesis& hypothesis : hypotheses_) top = std::max(top, scoreOf(hypothesis));
    // Each cause's weight, its own and that of what reads as the same.
    std::vector<std::pair<double, Fit>> weights;
    double sum = 0;
    for (const Hypothesis& hypothesis : hypotheses_) {
        const double weight =
            hypothesis.prior * std::exp((scoreOf(hypothesis) - top) / (marked_ ? kTemper : kTemperUnmarked));
        sum += weight;
        const auto same = std::find_if(weights.begin(), weights.end(),
                                       [&](const auto& each) { return each.second == hypothesis.fit; });
        if (same != weights.end()) {
            same->first += weight;
        } else {
            weights.emplace_back(weight, hypothesis.fit);
        }
    }
    std::stable_sort(weights.begin(), weights.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    Diagnosis diagnosis;
    diagnosis.fit = weights[0].second;
    diagnosis.certainty = weights[0].first / sum;
    diagnosis.bytes = run_;
    // Two causes that receivers make alike are named together, once the
    // bytes have had time to tell them apart, or when the run ends.
    if (diagnosis.certainty < kSure && (ending || run_ >= kPairAfter)) {
        for (std::size_t i = 1; i < weights.size(); ++i) {
            if (!alike(weights[0].second, weights[i].second)) continue;
            const double both = (weights[0].first + weights[i].first) / sum;
            if (both < kSure) break;
            diagnosis.orFit = weights[i].second;
            diagnosis.certainty = both;
            // Noise is named last, rightly wired before swapped, two speeds
            // from the slower.
            const Fit& other = *diagnosis.orFit;
            const bool swap =
                diagnosis.fit.kind == Fit::Kind::Noise ||
                (diagnosis.fit.kind == Fit::Kind::SwappedWires && other.kind == Fit::Kind::Speed) ||
                (other.kind == diagnosis.fit.kind && other.baud < diagnosis.fit.baud);
            if (swap) std::swap(diagnosis.fit, *diagnosis.orFit);
            break;
        }
    }
    diagnosis.certainty = std::min(diagnosis.certainty, kMostSure);
    diagnosis.sure = diagnosis.certainty >= kSure;
    // One byte far more often than any fit has it: a run that keeps to a few
    // values (another device, a stuck line) fits nothing.
    const auto most = std::max_element(counts_.begin(), counts_.end());
    const std::size_t byte = static_cast<std::size_t>(most - counts_.begin());
    double expectedShare = 0;
    for (const Hypothesis& hypothesis : hypotheses_) {
        double share = 0;
        for (std::size_t s = byte; s < hypothesis.logP->size(); s += 256)
            share += std::exp((*hypothesis.logP)[s]);
        expectedShare = std::max(expectedShare, share);
    }
    const double share = static_cast<double>(*most) / static_cast<double>(run_);
    if (share > std::max(kDominantShare, expectedShare + kDominanceMargin)) {
        // Sure of that much: nothing here fits.
        diagnosis = Diagnosis{};
        diagnosis.fit = {Fit::Kind::NoFit, 0};
        diagnosis.bytes = run_;
        diagnosis.sure = true;
    }
    return diagnosis;
}

std::string LineDoctor::said(const Fit& fit) const {
    const std::string speed = std::to_string(fit.baud);
    switch (fit.kind) {
        case Fit::Kind::Speed:
            return "frames sent at " + speed + " baud";
        case Fit::Kind::SwappedWires:
            return fit.baud == baud_ ? "frames on swapped A/B wires"
                                     : "frames sent at " + speed + " baud on swapped A/B wires";
        case Fit::Kind::Noise:
            return "noise, not frames";
        case Fit::Kind::PelcoP:
            return "frames of Pelco P";
        case Fit::Kind::NoFit:
            break;
    }
    return "no fit: these bytes match no speed or wiring of camera frames";
}

std::string LineDoctor::describe(const Diagnosis& diagnosis) const {
    const std::string here = std::to_string(baud_);
    const std::string framing =
        "," + std::to_string(framing_.dataBits) + framing_.parity + std::to_string(framing_.stopBits);
    // What to do about each cause.
    const auto action = [&](const Fit& fit) -> std::string {
        const std::string speed = std::to_string(fit.baud);
        switch (fit.kind) {
            case Fit::Kind::Speed:
                return "set --line " + speed + framing;
            case Fit::Kind::SwappedWires:
                return fit.baud == baud_ ? "swap the A and B wires"
                                         : "swap the A and B wires, and set --line " + speed;
            case Fit::Kind::Noise:
                return "check the line's termination and ground";
            case Fit::Kind::PelcoP:
                return "set the host to D, or the camera to P";
            case Fit::Kind::NoFit:
                break;
        }
        return "is it a camera line?";
    };
    const Fit& fit = diagnosis.fit;
    std::string text = "line doctor: ";
    if (!diagnosis.orFit) {
        text += said(fit) + " (";
        switch (fit.kind) {
            case Fit::Kind::Speed:
                text += action(fit) + ", or the camera's switches to " + here;
                break;
            case Fit::Kind::SwappedWires:
                text += action(fit) + (fit.baud == baud_ ? "" : " or the camera's switches to " + here);
                break;
            case Fit::Kind::Noise:
            case Fit::Kind::PelcoP:
            case Fit::Kind::NoFit:
                text += action(fit);
                break;
        }
        text += ")";
    } else {
        const Fit& other = *diagnosis.orFit;
        const std::string speeds = std::to_string(fit.baud) + " or " + std::to_string(other.baud) + " baud";
        if (fit.kind == Fit::Kind::Speed && other.kind == Fit::Kind::Speed) {
            text += "frames sent at " + speeds + " (set --line " + std::to_string(fit.baud) + framing +
                    " or --line " + std::to_string(other.baud) + framing + ", or the camera's switches to " +
                    here + "; --line auto finds which)";
        } else if (fit.kind == Fit::Kind::SwappedWires && other.kind == Fit::Kind::SwappedWires) {
            text += "frames sent at " + speeds +
                    " on swapped A/B wires (swap the A and B wires; then --line auto finds which speed)";
        } else if (fit.baud == other.baud && fit.kind == Fit::Kind::Speed &&
                   other.kind == Fit::Kind::SwappedWires) {
            text += "frames sent at " + std::to_string(fit.baud) +
                    " baud, on straight or swapped A/B wires (" + action(fit) +
                    "; if no frames come, swap the A and B wires)";
        } else {
            text += said(fit) + ", or " + said(other) + " (" + action(fit) + "; if no frames come, " +
                    action(other) + ")";
        }
    }
    if (fit.kind == Fit::Kind::NoFit) return text + "; after " + std::to_string(diagnosis.bytes) + " bytes";
    text += diagnosis.sure ? "; " + percent(diagnosis.certainty) + " sure after " +
                                 std::to_string(diagnosis.bytes) + " bytes"
                           : "; best guess, only " + percent(diagnosis.certainty) + " sure after " +
                                 std::to_string(diagnosis.bytes) + " bytes";
    return text;
}

}  // namespace zelvo::camsim
