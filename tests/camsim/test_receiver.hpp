// A serial line and a receiver written for the tests from the UART's own
// definition, sharing nothing with the simulator's model: the line idles
// high; a character is a low start bit, the data bits least significant
// first, a high stop bit. A receiver samples the line at a multiple of its
// speed, takes the first low sample as the edge of a start bit, and reads
// each bit at one sample (or the majority of it and its two neighbours) a
// whole number of bits after that edge. A low stop bit is a framing error,
// a character all low a break.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace zelvo::test {

// The line as a list of changes: from each time on, the level until the next.
class TestLine {
public:
    explicit TestLine(bool swapped) : swapped_(swapped) {}

    void hold(bool high, double seconds) {
        const bool level = high != swapped_;
        if (changes_.empty() || changes_.back().level != level) changes_.push_back({end_, level});
        end_ += seconds;
    }
    void idle(double seconds) { hold(true, seconds); }

    // One character at bitTime a bit; each bit turned over with probability
    // flip (a line that damages what it carries).
    void character(std::uint8_t byte, double bitTime, double flip, std::mt19937& random) {
        std::bernoulli_distribution turned(flip);
        hold(turned(random), bitTime);
        for (int bit = 0; bit < 8; ++bit) hold((((byte >> bit) & 1) != 0) != turned(random), bitTime);
        hold(!turned(random), bitTime);
    }

    double end() const { return end_; }
    bool idleLevel() const { return !swapped_; }

    bool at(double t) const {
        if (t >= end_) return idleLevel();
        const auto next =
            std::upper_bound(changes_.begin(), changes_.end(), t,
                             [](double time, const Change& change) { return time < change.time; });
        return next == changes_.begin() ? idleLevel() : std::prev(next)->level;
    }
    // The first time at or after t at which the line is low; a large time if never.
    double nextLow(double t) const {
        if (!at(t)) return t;
        auto next = std::upper_bound(changes_.begin(), changes_.end(), t,
                                     [](double time, const Change& change) { return time < change.time; });
        for (; next != changes_.end(); ++next) {
            if (!next->level) return next->time;
        }
        return idleLevel() ? 1e18 : std::max(t, end_);
    }
    double nextHigh(double t) const {
        if (at(t)) return t;
        auto next = std::upper_bound(changes_.begin(), changes_.end(), t,
                                     [](double time, const Change& change) { return time < change.time; });
        for (; next != changes_.end(); ++next) {
            if (next->level) return next->time;
        }
        return idleLevel() ? std::max(t, end_) : 1e18;
    }

private:
    struct Change {
        double time;
        bool level;
    };
    bool swapped_;
    double end_ = 0;
    std::vector<Change> changes_;
};

struct TestReceiverSetup {
    int baud = 4800;
    int samplesPerBit = 16;
    int sampleAt = 8;  // the sample, counted from 0 at a bit's first
    bool majority = true;
    double phase = 0;  // of the first sample, as a share of a sample
};

struct TestCharacter {
    std::uint8_t byte = 0;
    bool framingError = false;
    bool lineBreak = false;
    double time = 0;
};

inline std::vector<TestCharacter> testReceive(const TestLine& line, const TestReceiverSetup& setup) {
    const double sample = 1.0 / (static_cast<double>(setup.baud) * setup.samplesPerBit);
    const auto timeOf = [&](long long n) { return (static_cast<double>(n) + setup.phase) * sample; };
    const auto read = [&](long long bitStart) {
        const long long at = bitStart + setup.sampleAt;
        if (!setup.majority) return line.at(timeOf(at));
        const int high = line.at(timeOf(at - 1)) + line.at(timeOf(at)) + line.at(timeOf(at + 1));
        return high >= 2;
    };
    std::vector<TestCharacter> out;
    const double last = line.end() + 20.0 / setup.baud;
    long long n = 0;
    while (timeOf(n) < last) {
        const double low = line.nextLow(timeOf(n));
        if (low > last) break;
        n = std::max(n, static_cast<long long>(std::ceil(low / sample - setup.phase)));
        if (line.at(timeOf(n))) {
            ++n;
            continue;
        }
        if (read(n)) {  // not low at the start bit's sample point
            ++n;
            continue;
        }
        TestCharacter received;
        bool anyHigh = false;
        for (int bit = 0; bit < 8; ++bit) {
            if (read(n + static_cast<long long>(bit + 1) * setup.samplesPerBit)) {
                received.byte = static_cast<std::uint8_t>(received.byte | (1 << bit));
                anyHigh = true;
            }
        }
        const long long stopBit = n + 9LL * setup.samplesPerBit;
        const bool stopHigh = read(stopBit);
        received.framingError = !stopHigh;
        received.lineBreak = !stopHigh && !anyHigh;
        received.time = timeOf(stopBit + setup.sampleAt);
        out.push_back(received);
        n = stopBit + setup.sampleAt + 1;
        if (received.lineBreak) {
            // After a break, hunting starts again once the line is high.
            const double high = line.nextHigh(timeOf(n));
            if (high > last) break;
            n = std::max(n, static_cast<long long>(std::ceil(high / sample - setup.phase)));
        }
    }
    return out;
}

// How the port hands over a character received with an error: marked, as
// 00, as the value read, or not at all.
enum class TestDelivery { Marks, Zero, Value, Drop };

// The bytes the port delivers for one character.
inline std::vector<std::uint8_t> delivered(const TestCharacter& received, TestDelivery delivery) {
    if (delivery == TestDelivery::Marks) {
        if (received.lineBreak) return {0xFF, 0x00, 0x00};
        if (received.framingError) {
            return {0xFF, 0x00, received.byte};
        }
        if (received.byte == 0xFF) return {0xFF, 0xFF};
        return {received.byte};
    }
    if (received.framingError && delivery == TestDelivery::Drop) return {};
    if (received.framingError && delivery == TestDelivery::Zero) return {0x00};
    return {received.byte};
}

}  // namespace zelvo::test
