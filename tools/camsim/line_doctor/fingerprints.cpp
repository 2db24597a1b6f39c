#include "fingerprints.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <random>

#include "session_traffic.hpp"

namespace zelvo::camsim {

namespace {

using tools::UartCharacter;

// Traffic the fingerprints are made from: this many sessions for each
// receiver and clock error, and one more of frames back to back.
constexpr int kSessionsPerReceiver = 4;
constexpr int kFramesPerSession = 20;
// A fixed seed repeats the same random sequence on each call, so equal arguments do not give
// tables that vary from run to run.
constexpr std::uint32_t kTrainingSeed = 4800;
// How badly frames at the port's own speed are damaged: shares of bits.
constexpr double kDamage[] = {0.01, 0.03, 0.06};

// Framing and parity errors share a class because the marked stream writes both in the same way.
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

// The character as the port hands it over, if it does.
std::optional<UartCharacter> delivered(UartCharacter character, ErrorDelivery delivery) {
    if (character.flag == UartCharacter::Flag::None || delivery == ErrorDelivery::Marked) return character;
    if (delivery == ErrorDelivery::Dropped) return std::nullopt;
    if (delivery == ErrorDelivery::Zero) character.byte = 0;
    character.flag = UartCharacter::Flag::None;
    return character;
}

}  // namespace

// A gap longer than kBurstGap characters, measured from the previous character and not from the
// start of the burst, begins a new burst at place 0. Characters beyond the last place are all
// counted in that one.
std::size_t BurstPlaces::place(double time) {
    if (time - last_ > kBurstGap * character_) {
        count_ = 0;
        start_ = time;
    }
    last_ = time;
    return std::min(count_++, kBurstPlaces - 1);
}

std::size_t symbolCount(bool marked) { return marked ? 256 * kErrorClasses : 256; }

// The error class selects a block of 256 symbols. With marks, 0x41 is symbol 65 when clean and 256
// + 65 = 321 with a framing error; a break with byte 0 is 512.
std::size_t symbolOf(const UartCharacter& character, bool marked) {
    return character.byte + (marked ? 256 * errorClass(character.flag) : 0);
}

std::vector<Fingerprint> buildFingerprints(int baud, const tools::UartFraming& framing, bool marked) {
    const std::size_t symbols = symbolCount(marked);
    const std::vector<ErrorDelivery> deliveries =
        marked
            ? std::vector<ErrorDelivery>{ErrorDelivery::Marked}
            : std::vector<ErrorDelivery>{ErrorDelivery::Zero, ErrorDelivery::Value, ErrorDelivery::Dropped};
    // A kind of receiver: its delivery, how many samples a bit it takes and
    // how often it hands over what it has.
    std::vector<int> sampleCounts;
    for (const ReceiverVariant& variant : kReceiverVariants) {
        if (std::find(sampleCounts.begin(), sampleCounts.end(), variant.samplesPerBit) == sampleCounts.end())
            sampleCounts.push_back(variant.samplesPerBit);
    }
    constexpr std::size_t kReads = std::size(kReadIntervals);
    const std::size_t kinds = deliveries.size() * sampleCounts.size() * kReads;
    const auto kindOf = [&](std::size_t delivery, int samplesPerBit, std::size_t reads) {
        const auto at = std::find(sampleCounts.begin(), sampleCounts.end(), samplesPerBit);
        return (delivery * sampleCounts.size() + static_cast<std::size_t>(at - sampleCounts.begin())) *
                   kReads +
               reads;
    };
    std::mt19937 random(kTrainingSeed);
    std::mt19937 streamingRandom(kTrainingSeed + 1);
    struct Session {
        std::vector<TrafficFrame> frames;
        tools::UartReceiver receiver;
        // A host that sends its frames back to back: counted for the places
        // in a burst alone, so that the bytes' shares stay those of hosts
        // that pause between frames.
        bool streaming = false;
    };
    std::vector<Session> sessions;
    for (const bool streaming : {false, true}) {
        std::mt19937& from = streaming ? streamingRandom : random;
        for (const ReceiverVariant& variant : kReceiverVariants) {
            for (const double clockError : kClockErrors) {
                for (int i = 0; i < (streaming ? 1 : kSessionsPerReceiver); ++i) {
                    Session session;
                    session.streaming = streaming;
                    session.frames = sessionTraffic(from, kFramesPerSession);
                    if (streaming) {
                        for (TrafficFrame& frame : session.frames) frame.gapBefore = 0;
                    }
                    session.receiver.baud = baud;
                    session.receiver.framing = framing;
                    session.receiver.phase = std::uniform_real_distribution<double>(0.0, 1.0)(from);
                    session.receiver.samplesPerBit = variant.samplesPerBit;
                    session.receiver.samplePoint = variant.samplePoint;
                    session.receiver.majorityOfThree = variant.majorityOfThree;
                    session.receiver.clockError = clockError;
                    sessions.push_back(std::move(session));
                }
            }
        }
    }
    // Per kind of receiver: per symbol, then per place in a burst.
    using Counts = std::vector<std::vector<double>>;
    const auto count = [&](const tools::UartSignal& signal, const Session& session, Counts& counts) {
        const tools::UartReceiver& receiver = session.receiver;
        // Each delivery and way of reading makes its own bursts: a dropped
        // character is no part of one, a read hands over its characters at
        // once.
        std::vector<BurstPlaces> places(deliveries.size() * kReads, BurstPlaces(baud, framing));
        for (const UartCharacter& character : tools::receive(signal, receiver)) {
            for (std::size_t d = 0; d < deliveries.size(); ++d) {
                const std::optional<UartCharacter> handed = delivered(character, deliveries[d]);
                if (!handed) continue;
                for (std::size_t r = 0; r < kReads; ++r) {
                    const double every = kReadIntervals[r];
                    const double time =
                        every > 0 ? std::ceil(character.time / every) * every : character.time;
                    std::vector<double>& kind = counts[kindOf(d, receiver.samplesPerBit, r)];
                    if (!session.streaming) kind[symbolOf(*handed, marked)] += 1.0;
                    kind[symbols + places[d * kReads + r].place(time)] += 1.0;
                }
            }
        }
    };
    std::vector<Fingerprint> fingerprints;
    const auto add = [&](const LineFit& fit, Counts& counts) {
        for (std::vector<double>& kind : counts) {
            const auto shares = [&](std::size_t from, std::size_t to) {
                double total = 0;
                for (std::size_t s = from; s < to; ++s) total += kind[s];
                std::vector<double> logs;
                for (std::size_t s = from; s < to; ++s) logs.push_back(std::log(kind[s] / total));
                return logs;
            };
            Fingerprint fingerprint;
            fingerprint.fit = fit;
            fingerprint.prior = 1.0 / static_cast<double>(kinds);
            fingerprint.logP = shares(0, symbols);
            fingerprint.logPlace = shares(symbols, symbols + kBurstPlaces);
            fingerprints.push_back(std::move(fingerprint));
        }
    };
    const auto fresh = [&] { return Counts(kinds, std::vector<double>(symbols + kBurstPlaces, 0.5)); };
    for (const bool inverted : {false, true}) {
        for (const int speed : kStandardSpeeds) {
            Counts counts = fresh();
            const bool own = speed == baud && !inverted;
            for (std::size_t i = 0; i < sessions.size(); ++i) {
                tools::UartSignal::Sender sender;
                sender.baud = speed;
                sender.framing = framing;
                sender.inverted = inverted;
                // At the port's own speed frames that reach the doctor were
                // damaged on the way.
                if (own) {
                    sender.damage = kDamage[i % std::size(kDamage)];
                    sender.damageSeed = static_cast<std::uint32_t>(i + 1);
                }
                tools::UartSignal signal(sender);
                putOnLine(signal, sessions[i].frames);
                count(signal, sessions[i], counts);
            }
            add(own ? LineFit{LineFit::Kind::Noise, 0}
                    : LineFit{inverted ? LineFit::Kind::SwappedWires : LineFit::Kind::Speed, speed},
                counts);
        }
    }
    // Noise: the line at random levels for random times, as each receiver
    // reads it, and as much again of any byte (where errors are marked,
    // many of them).
    Counts counts = fresh();
    const double bit = 1.0 / baud;
    std::exponential_distribution<double> level(1.0 / bit);
    for (const Session& session : sessions) {
        if (session.streaming) continue;
        tools::UartSignal signal(tools::UartSignal::Sender{});
        for (int i = 0; i < kFramesPerSession * 40; ++i) {
            signal.hold(level(random));
            signal.idle(level(random));
        }
        count(signal, session, counts);
    }
    for (std::vector<double>& kind : counts) {
        double modelled = 0;
        for (std::size_t s = 0; s < symbols; ++s) modelled += kind[s];
        for (std::size_t s = 0; s < symbols; ++s) {
            const double share = !marked ? 1.0 / 256 : (s < 256 ? 0.5 : s < 512 ? 0.45 : 0.05) / 256;
            kind[s] += modelled * share;
        }
    }
    add({LineFit::Kind::Noise, 0}, counts);
    return fingerprints;
}

}  // namespace zelvo::camsim
