/*
 * Simulates a serial line in two halves. UartSignal turns characters, gaps and breaks into a list
 * of timed level changes, each call starting where the last one ended. receive() then walks a
 * sampling clock over the finished signal, asking levelAt for the samples and nextLow and nextHigh
 * to jump over stretches without a change. The list holds the levels as sent; inversion is applied
 * only when the line is read.
 */
#include "uart_model.hpp"

#include <algorithm>
#include <cmath>

namespace zelvo::tools {

namespace {

// The bit that makes the number of ones, itself included, even for 'E' and odd otherwise: 0x07 has
// three ones, so 'E' gives true and 'O' false.
bool parityBit(std::uint8_t byte, int dataBits, char parity) {
    int ones = 0;
    for (int bit = 0; bit < dataBits; ++bit) {
        ones += (byte >> bit) & 1;
    }
    return parity == 'E' ? (ones % 2) != 0 : (ones % 2) == 0;
}

}  // namespace

UartSignal::UartSignal(const Sender& sender)
    : sender_(sender), damage_(sender.damageSeed), bitTime_(1.0 / (sender.baud * (1.0 + sender.clockError))) {
    // level() looks at the last edge without testing for an empty list, so there must be one from
    // the start.
    edges_.push_back({0.0, true});
}

void UartSignal::level(bool high, double seconds) {
    if (edges_.back().high != high) {
        // An edge at this very instant belongs to a level that lasted no time. It goes, and a new
        // one is added only if the level before it differs, so neighbouring edges alternate. A
        // send() at time 0 replaces the initial high edge with a low one this way.
        if (edges_.back().time == now_) {
            edges_.pop_back();
        }
        if (edges_.empty() || edges_.back().high != high) {
            edges_.push_back({now_, high});
        }
    }
    now_ += seconds;
}

void UartSignal::send(const std::uint8_t* bytes, std::size_t count) {
    const UartFraming& framing = sender_.framing;
    std::bernoulli_distribution damaged(sender_.damage);
    const auto bit = [&](bool high, double seconds) {
        level(sender_.damage > 0 && damaged(damage_) ? !high : high, seconds);
    };
    for (std::size_t i = 0; i < count; ++i) {
        bit(false, bitTime_);
        for (int index = 0; index < framing.dataBits; ++index) {
            bit(((bytes[i] >> index) & 1) != 0, bitTime_);
        }
        if (framing.parity != 'N') {
            bit(parityBit(bytes[i], framing.dataBits, framing.parity), bitTime_);
        }
        // All stop bits are one call, so a single damage draw turns them over together.
        bit(true, bitTime_ * framing.stopBits);
    }
}

void UartSignal::idle(double seconds) { level(true, seconds); }

void UartSignal::hold(double seconds) { level(false, seconds); }

bool UartSignal::levelAt(double t) const {
    // The last edge at or before t.
    const auto after = std::upper_bound(edges_.begin(), edges_.end(), t,
                                        [](double time, const Edge& edge) { return time < edge.time; });
    const bool sent = after == edges_.begin() ? true : std::prev(after)->high;
    // From the end on the line idles, even when the last thing sent was a hold().
    const bool high = t >= now_ ? true : sent;
    return high != sender_.inverted;
}

double UartSignal::nextLow(double t) const {
    if (!levelAt(t)) {
        return t;
    }
    const bool lowAs = sender_.inverted;  // the sent level that reads low
    auto edge = std::upper_bound(edges_.begin(), edges_.end(), t,
                                 [](double time, const Edge& e) { return time < e.time; });
    for (; edge != edges_.end() && edge->time < now_; ++edge) {
        if (edge->high == lowAs) {
            return edge->time;
        }
    }
    // After the end the line idles: low for ever on swapped wires.
    return sender_.inverted ? std::max(t, now_) : std::max(t, now_) + 1e9;
}

double UartSignal::nextHigh(double t) const {
    if (levelAt(t)) {
        return t;
    }
    const bool highAs = !sender_.inverted;
    auto edge = std::upper_bound(edges_.begin(), edges_.end(), t,
                                 [](double time, const Edge& e) { return time < e.time; });
    for (; edge != edges_.end() && edge->time < now_; ++edge) {
        if (edge->high == highAs) {
            return edge->time;
        }
    }
    // Swapped wires idle low, so after the end no high ever comes: a time 1e9 s away stands for
    // never and takes receive() past its stop time.
    return sender_.inverted ? std::max(t, now_) + 1e9 : std::max(t, now_);
}

std::vector<UartCharacter> receive(const UartSignal& signal, const UartReceiver& receiver) {
    std::vector<UartCharacter> out;
    // Must be at least 3, or the clamp below gets a lower bound above its upper one.
    const int samplesPerBit = receiver.samplesPerBit;
    const double sample = 1.0 / (receiver.baud * (1.0 + receiver.clockError) * samplesPerBit);
    // The sample read for a bit, counted from its first sample.
    const long long point =
        std::clamp(static_cast<long long>(std::lround(receiver.samplePoint * samplesPerBit)), 1LL,
                   static_cast<long long>(samplesPerBit) - 2);
    const double origin = receiver.phase * sample;
    // The small allowance keeps a time that lies on a tick, but for rounding, from being moved to
    // the next tick.
    const auto tickAtOrAfter = [&](double t) {
        return static_cast<long long>(std::ceil((t - origin) / sample - 1e-9));
    };
    const auto timeOf = [&](long long tick) { return origin + static_cast<double>(tick) * sample; };
    // The clamp on point keeps both neighbours inside the bit: with 16 samples and a sample point
    // of 0.5, samples 7, 8 and 9 vote.
    const auto bitValue = [&](long long firstSample) {
        if (!receiver.majorityOfThree) return signal.levelAt(timeOf(firstSample + point));
        int high = 0;
        for (long long offset = point - 1; offset <= point + 1; ++offset) {
            high += signal.levelAt(timeOf(firstSample + offset)) ? 1 : 0;
        }
        return high >= 2;
    };
    const UartFraming& framing = receiver.framing;
    const int bits =
        framing.bitsPerCharacter() - framing.stopBits + 1;  // the first stop bit ends a character
    // Two character times past the end let the last character complete, and let the low idle level
    // of swapped wires show up as a break.
    const double stop = signal.end() + 2.0 * bits * samplesPerBit * sample;
    long long tick = tickAtOrAfter(0.0);
    while (timeOf(tick) < stop) {
        // Hunting for a start bit: the first low sample.
        const double low = signal.nextLow(timeOf(tick));
        if (low >= stop) {
            break;
        }
        const long long start = std::max(tick, tickAtOrAfter(low));
        if (signal.levelAt(timeOf(start))) {
            tick = start + 1;  // the low level fell between two samples
            continue;
        }
        // The hunt resumes one sample later, not one bit later, so a real start bit close behind a
        // glitch is still found.
        if (bitValue(start)) {
            tick = start + 1;  // a glitch, not a start bit
            continue;
        }
        std::uint8_t byte = 0;
        bool allLow = true;
        int ones = 0;
        for (int bit = 0; bit < framing.dataBits; ++bit) {
            // Every bit is counted from the start sample with no resynchronising, so a speed
            // difference adds up: at 5 % the sampling is off by 9.5 x 0.05, nearly half a bit, at
            // the stop bit of an 8N1 character.
            if (bitValue(start + static_cast<long long>((bit + 1) * samplesPerBit))) {
                byte = static_cast<std::uint8_t>(byte | (1U << bit));
                allLow = false;
                ++ones;
            }
        }
        int next = framing.dataBits + 1;
        bool parityOk = true;
        if (framing.parity != 'N') {
            const bool parity = bitValue(start + static_cast<long long>(next * samplesPerBit));
            allLow = allLow && !parity;
            ones += parity ? 1 : 0;
            parityOk = framing.parity == 'E' ? ones % 2 == 0 : ones % 2 == 1;
            ++next;
        }
        const long long stopSample = start + static_cast<long long>(next * samplesPerBit);
        const bool stopHigh = bitValue(stopSample);
        UartCharacter character;
        character.byte = byte;
        character.time = timeOf(stopSample + point);
        // The character ends in the middle of its stop bit.
        tick = stopSample + point + 1;
        // One high data or parity bit makes a low stop bit a framing error instead of a break.
        // Either of them hides a parity error.
        if (!stopHigh && allLow) {
            character.flag = UartCharacter::Flag::Break;
            // After a break the receiver waits for the line to go high.
            const double high = signal.nextHigh(timeOf(tick));
            tick = std::max(tick, tickAtOrAfter(high));
        } else if (!stopHigh) {
            // Unlike after a break, there is no wait for high: a line still low can be taken as
            // the next start bit at once.
            character.flag = UartCharacter::Flag::FramingError;
        } else if (!parityOk) {
            character.flag = UartCharacter::Flag::ParityError;
        }
        out.push_back(character);
    }
    return out;
}

}  // namespace zelvo::tools
