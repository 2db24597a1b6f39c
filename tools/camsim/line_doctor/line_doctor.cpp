#include "line_doctor.hpp"

#include <algorithm>
#include <cmath>
#include <random>

#include "session_traffic.hpp"

namespace zelvo::camsim {

namespace {

using tools::UartCharacter;

// A symbol is a byte, with its error class where the port reports them.
constexpr std::size_t kClasses = 3;  // none, framing or parity error, break
// The model is not the real adapter: each byte counts for less than a
// perfect model's would, so that certainty grows as real evidence does.
constexpr double kTemper = 8.0;
// A byte's share of a run this much above its share in the fit: no fit.
constexpr double kDominanceMargin = 0.3;
constexpr double kDominantShare = 0.8;
// Traffic the fingerprints are made from.
constexpr int kTrainingSessions = 100;
constexpr int kFramesPerSession = 20;
constexpr std::uint32_t kTrainingSeed = 4800;

std::size_t errorClass(UartCharacter::Flag flag) {
    switch (flag) {
        case UartCharacter::Flag::None:
            return 0;
        case UartCharacter::Flag::FramingError:
        case UartCharacter::Flag::ParityError:
            return 1;
        case UartCharacter::Flag::Break:
            break;
    }
    return 2;
}

std::string percent(double certainty) {
    const int value = std::min(99, static_cast<int>(std::floor(certainty * 100.0)));
    return std::to_string(value) + " %";
}

}  // namespace

LineDoctor::LineDoctor(int baud, const tools::UartFraming& framing, bool marked)
    : baud_(baud), framing_(framing), marked_(marked) {}

void LineDoctor::learn() {
    const std::size_t symbols = marked_ ? 256 * kClasses : 256;
    std::mt19937 random(kTrainingSeed);
    std::vector<std::vector<TrafficFrame>> sessions;
    std::vector<double> phases;
    for (int i = 0; i < kTrainingSessions; ++i) {
        sessions.push_back(sessionTraffic(random, kFramesPerSession));
        phases.push_back(std::uniform_real_distribution<double>(0.0, 1.0)(random));
    }
    for (const bool inverted : {false, true}) {
        for (const int speed : kStandardSpeeds) {
            Hypothesis hypothesis;
            hypothesis.fit = {inverted ? Fit::Kind::SwappedWires : Fit::Kind::Speed, speed};
            std::vector<double> counts(symbols, 0.5);
            for (std::size_t i = 0; i < sessions.size(); ++i) {
                tools::UartSignal::Sender sender;
                sender.baud = speed;
                sender.framing = framing_;
                sender.inverted = inverted;
                tools::UartSignal signal(sender);
                putOnLine(signal, sessions[i]);
                tools::UartReceiver receiver;
                receiver.baud = baud_;
                receiver.framing = framing_;
                receiver.phase = phases[i];
                for (const UartCharacter& character : tools::receive(signal, receiver)) {
                    counts[symbolOf(character)] += 1.0;
                }
            }
            double total = 0;
            for (const double count : counts) total += count;
            hypothesis.logP.resize(symbols);
            for (std::size_t s = 0; s < symbols; ++s) {
                const double p = counts[s] / total;
                hypothesis.logP[s] = std::log(p);
            }
            hypotheses_.push_back(std::move(hypothesis));
        }
    }
    // Noise: any byte; where errors are reported, many of them.
    Hypothesis noise;
    noise.fit = {Fit::Kind::Noise, 0};
    noise.logP.resize(symbols);
    for (std::size_t s = 0; s < symbols; ++s) {
        const double p = !marked_ ? 1.0 / 256 : (s < 256 ? 0.5 : s < 512 ? 0.45 : 0.05) / 256;
        noise.logP[s] = std::log(p);
    }
    hypotheses_.push_back(std::move(noise));
}

std::size_t LineDoctor::symbolOf(const UartCharacter& character) const {
    return character.byte + (marked_ ? 256 * errorClass(character.flag) : 0);
}

std::optional<LineDoctor::Diagnosis> LineDoctor::character(const UartCharacter& character, double time) {
    std::optional<Diagnosis> ended;
    if (run_ > 0 && time - last_ >= kSilenceEndsRun) ended = endRun();
    last_ = time;
    ++run_;
    ++counts_[character.byte];
    const std::size_t symbol = symbolOf(character);
    if (hypotheses_.empty()) {
        // What each line gives is learnt from the model only when a run is
        // long enough to speak of, so that a working line never waits for it.
        pending_.push_back(symbol);
        if (run_ < kRunBeforeSpeaking) return ended;
        learn();
        for (const std::size_t held : pending_) {
            for (Hypothesis& hypothesis : hypotheses_) hypothesis.score += hypothesis.logP[held];
        }
        pending_.clear();
    } else {
        for (Hypothesis& hypothesis : hypotheses_) hypothesis.score += hypothesis.logP[symbol];
    }
    if (ended || run_ < kRunBeforeSpeaking) return ended;
    Diagnosis diagnosis = best();
    if (!diagnosis.sure || (spoken_ && *spoken_ == diagnosis.fit)) return std::nullopt;
    spoken_ = diagnosis.fit;
    spokenInRun_ = true;
    diagnosis.text = describe(diagnosis);
    return diagnosis;
}

std::optional<LineDoctor::Diagnosis> LineDoctor::frame() {
    std::optional<Diagnosis> guess = endRun();
    spoken_.reset();
    return guess;
}

std::optional<LineDoctor::Diagnosis> LineDoctor::quiet(double time) {
    if (run_ > 0 && time - last_ >= kSilenceEndsRun) return endRun();
    return std::nullopt;
}

std::optional<LineDoctor::Diagnosis> LineDoctor::endRun() {
    std::optional<Diagnosis> guess;
    if (run_ >= kRunBeforeSpeaking && !spokenInRun_) {
        guess = best();
        if (spoken_ && *spoken_ == guess->fit) {
            guess.reset();
        } else {
            guess->text = describe(*guess);
            spoken_ = guess->fit;
        }
    }
    run_ = 0;
    counts_.fill(0);
    pending_.clear();
    spokenInRun_ = false;
    for (Hypothesis& hypothesis : hypotheses_) hypothesis.score = 0;
    return guess;
}

LineDoctor::Diagnosis LineDoctor::best() const {
    std::size_t top = 0;
    for (std::size_t i = 1; i < hypotheses_.size(); ++i) {
        if (hypotheses_[i].score > hypotheses_[top].score) top = i;
    }
    double sum = 0;
    for (const Hypothesis& hypothesis : hypotheses_) {
        sum += std::exp((hypothesis.score - hypotheses_[top].score) / kTemper);
    }
    Diagnosis diagnosis;
    diagnosis.fit = hypotheses_[top].fit;
    diagnosis.certainty = 1.0 / sum;
    diagnosis.bytes = run_;
    const Hypothesis& fit = hypotheses_[top];
    // One byte far more often than the fit has it: a run that keeps to a
    // few values (another device, a stuck line) fits nothing.
    const auto most = std::max_element(counts_.begin(), counts_.end());
    const std::size_t byte = static_cast<std::size_t>(most - counts_.begin());
    double expectedShare = 0;
    for (std::size_t s = byte; s < fit.logP.size(); s += 256) expectedShare += std::exp(fit.logP[s]);
    const double share = static_cast<double>(*most) / static_cast<double>(run_);
    const bool poor = share > std::max(kDominantShare, expectedShare + kDominanceMargin);
    // Frames at this port's own speed that fail their checksums are damaged
    // on the way: noise.
    if (diagnosis.fit == Fit{Fit::Kind::Speed, baud_}) diagnosis.fit = {Fit::Kind::Noise, 0};
    diagnosis.sure = diagnosis.certainty >= kSure;
    if (poor) {
        // Sure of that much: nothing here fits.
        diagnosis.fit = {Fit::Kind::NoFit, 0};
        diagnosis.sure = true;
    }
    return diagnosis;
}

std::string LineDoctor::describe(const Diagnosis& diagnosis) const {
    const std::string speed = std::to_string(diagnosis.fit.baud);
    const std::string here = std::to_string(baud_);
    std::string text = "line doctor: ";
    switch (diagnosis.fit.kind) {
        case Fit::Kind::Speed:
            text += "frames sent at " + speed + " baud (set --line " + speed + "," +
                    std::to_string(framing_.dataBits) + framing_.parity + std::to_string(framing_.stopBits) +
                    ", or the camera's switches to " + here + ")";
            break;
        case Fit::Kind::SwappedWires:
            text += diagnosis.fit.baud == baud_
                        ? "frames on swapped A/B wires (swap the A and B wires)"
                        : "frames sent at " + speed +
                              " baud on swapped A/B wires (swap the A and B wires, and set --line " + speed +
                              " or the camera's switches to " + here + ")";
            break;
        case Fit::Kind::Noise:
            text += "noise, not frames (check the line's termination and ground)";
            break;
        case Fit::Kind::NoFit:
            text += "no fit: these bytes match no speed or wiring of camera frames (is it a camera line?)";
            break;
    }
    if (diagnosis.fit.kind == Fit::Kind::NoFit)
        return text + "; after " + std::to_string(diagnosis.bytes) + " bytes";
    text += diagnosis.sure ? "; " + percent(diagnosis.certainty) + " sure after " +
                                 std::to_string(diagnosis.bytes) + " bytes"
                           : "; best guess, only " + percent(diagnosis.certainty) + " sure after " +
                                 std::to_string(diagnosis.bytes) + " bytes";
    return text;
}

}  // namespace zelvo::camsim
