// A serial line at bit level, to say what a receiver makes of characters
// sent at another speed or on swapped wires: a sender puts characters on
// the line (its own speed and clock, either polarity, back to back or with
// gaps), and a receiver samples the line at a multiple of its own speed: a
// start bit found on the first low sample (and confirmed at its sample
// point), each bit read at its sample point (the common 16550-style UARTs:
// 16 samples a bit, the majority of the middle three), a framing error when
// the stop bit reads low, a break when the whole character time reads low.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace zelvo::tools {

struct UartFraming {
    int dataBits = 8;
    char parity = 'N';  // N, E or O
    int stopBits = 1;

    int bitsPerCharacter() const { return 1 + dataBits + (parity == 'N' ? 0 : 1) + stopBits; }
};

// What a receiver delivers for one character.
struct UartCharacter {
    enum class Flag : std::uint8_t { None, FramingError, ParityError, Break };
    std::uint8_t byte = 0;
    Flag flag = Flag::None;
    double time = 0;  // seconds from the line's start, when the character was complete

    bool operator==(const UartCharacter& other) const { return byte == other.byte && flag == other.flag; }
};

// The levels on the line over time, as a sender makes them. High is the
// idle (mark) level of a rightly wired line; swapped wires invert it all,
// idle included.
class UartSignal {
public:
    struct Sender {
        int baud = 4800;
        UartFraming framing;
        bool inverted = false;    // swapped A/B wires
        double clockError = 0.0;  // +0.02: the sender's bit clock 2 % fast
        double damage = 0.0;      // the share of bits the line turns over on the way
        std::uint32_t damageSeed = 1;
    };

    explicit UartSignal(const Sender& sender);

    // Characters back to back, then the idle level.
    void send(const std::uint8_t* bytes, std::size_t count);
    void send(const std::vector<std::uint8_t>& bytes) { send(bytes.data(), bytes.size()); }
    // The idle level for this long.
    void idle(double seconds);
    // The line held at the space (low) level for this long: a break.
    void hold(double seconds);

    double end() const { return now_; }
    // The level at time t (idle after the end).
    bool levelAt(double t) const;
    // The first time at or after t where the line is low; end() when none.
    double nextLow(double t) const;
    // The first time at or after t where the line is high.
    double nextHigh(double t) const;

private:
    void level(bool high, double seconds);

    Sender sender_;
    std::mt19937 damage_;
    double bitTime_;
    double now_ = 0;
    // Each change of level: the time it starts and the new level (as sent,
    // before any inversion). The line starts at the idle level.
    struct Edge {
        double time;
        bool high;
    };
    std::vector<Edge> edges_;
};

struct UartReceiver {
    int baud = 4800;
    UartFraming framing;
    double phase = 0.0;  // where in its first sample period the sampling clock starts, 0 to 1
    int samplesPerBit = 16;
    double samplePoint = 0.5;     // where in a bit it is read, as a share of the bit
    bool majorityOfThree = true;  // the majority of the samples at and beside the point, or that one alone
    double clockError = 0.0;      // +0.02: the receiver's clock 2 % fast
};

// Everything the receiver delivers for the signal, in order.
std::vector<UartCharacter> receive(const UartSignal& signal, const UartReceiver& receiver);

}  // namespace zelvo::tools
