// What each cause of a line without frames looks like to a receiver the
// simulator does not control: the share of each byte (and, where the port
// marks errors, of each byte with its error) that a receiver at the port's
// speed gets from camera traffic sent at each standard speed, on rightly
// wired and on swapped A/B wires, and the share of characters at each place
// in a burst. The receivers allowed for are data: how often they sample a
// bit, where in the bit they read it, how far their clock is from the
// sender's, how the port delivers a byte received with an error. One
// builder makes every cause's fingerprint from all of them.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "uart_model.hpp"

namespace zelvo::camsim {

constexpr std::array<int, 8> kStandardSpeeds = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

// What the bytes may come from.
struct LineFit {
    enum class Kind {
        Speed,
        SwappedWires,
        Noise,
        NoFit,
        PelcoP
    };  // PelcoP: the other protocol at this speed
    Kind kind = Kind::NoFit;
    int baud = 0;  // the sender's speed (Speed, SwappedWires)
    bool operator==(const LineFit&) const = default;
};

// How the port hands over a byte received with an error: marked (FF 00 X,
// a break FF 00 00), as 00, as the value read, or not at all (a driver set
// to drop such bytes).
enum class ErrorDelivery { Marked, Zero, Value, Dropped };

struct ReceiverVariant {
    int samplesPerBit;
    double samplePoint;  // share of a bit
    bool majorityOfThree;
};

// The receivers' ways of sampling, and the clock errors between the two
// ends, that the fingerprints cover.
constexpr ReceiverVariant kReceiverVariants[] = {
    {16, 0.5, true},   {16, 0.375, true}, {16, 0.625, true},
    {8, 0.375, false}, {8, 0.5, false},   {8, 0.625, false},
};
constexpr double kClockErrors[] = {-0.04, -0.02, 0.0, 0.02, 0.04};
// How often the port hands over what it has received: each character as it
// comes, or in reads this far apart (a USB adapter's latency timer).
constexpr double kReadIntervals[] = {0.0, 0.016};

// A symbol is a byte, with its error class where the port marks errors.
constexpr std::size_t kErrorClasses = 3;  // none, framing or parity error, break
std::size_t symbolCount(bool marked);
std::size_t symbolOf(const tools::UartCharacter& character, bool marked);

// Where a character stands in its burst: the characters that came less
// than kBurstGap character times apart. Camera frames come in bursts of a
// frame or a few, noise as long as it lasts. Times from reads of a few
// characters at once serve as well; bytes from a file or a pipe come all
// at once, and their times tell nothing.
constexpr std::size_t kBurstPlaces = 40;  // the last: that far in or further
constexpr double kBurstGap = 8;
// Characters a burst may be ahead of the line's pace before its times are
// taken as not the line's: a read of a few characters at once is a port's,
// a read of more may hold several bursts (the reader was late), whose
// places it does not tell.
constexpr double kBurstAhead = 4;

class BurstPlaces {
public:
    BurstPlaces(int baud, const tools::UartFraming& framing)
        : character_(static_cast<double>(framing.bitsPerCharacter()) / baud) {}
    std::size_t place(double time);
    // The burst so far came no faster than the line carries.
    bool atLinePace() const {
        return static_cast<double>(count_) - (last_ - start_) / character_ <= kBurstAhead;
    }

private:
    double character_;  // seconds
    double start_ = 0;
    double last_ = -1e9;
    std::size_t count_ = 0;
};

// What one cause gives to one kind of receiver (a delivery of error bytes,
// a number of samples a bit); a cause has one for each kind.
struct Fingerprint {
    LineFit fit;
    double prior = 1;              // the kind's share of the cause
    std::vector<double> logP;      // per symbol
    std::vector<double> logPlace;  // per place in a burst
};

// Every sender's fingerprints for a port at this speed and framing, and
// noise's (frames at the port's own speed, whole or damaged on the way, are
// noise too). marked: the port marks errors; otherwise it delivers them as
// 00, as their value or not at all, any of these.
std::vector<Fingerprint> buildFingerprints(int baud, const tools::UartFraming& framing, bool marked);

}  // namespace zelvo::camsim
