// The serial line at bit level: what a 16550-style receiver makes of
// characters sent at its own speed, at another, on swapped wires, and of a
// line held low.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "uart_model.hpp"

namespace zelvo::tools {
namespace {

using Flag = UartCharacter::Flag;

std::vector<UartCharacter> chars(std::initializer_list<std::pair<int, Flag>> list) {
    std::vector<UartCharacter> out;
    for (const auto& [byte, flag] : list) out.push_back({static_cast<std::uint8_t>(byte), flag, 0});
    return out;
}

std::string text(const std::vector<UartCharacter>& received) {
    std::string out;
    for (const UartCharacter& c : received) {
        char part[16];
        const char* flag = c.flag == Flag::None           ? ""
                           : c.flag == Flag::FramingError ? "/frame"
                           : c.flag == Flag::ParityError  ? "/parity"
                                                          : "/break";
        std::snprintf(part, sizeof part, "%s%02X%s", out.empty() ? "" : " ", c.byte, flag);
        out += part;
    }
    return out;
}

UartSignal::Sender sender(int baud, UartFraming framing = {}, bool inverted = false) {
    UartSignal::Sender made;
    made.baud = baud;
    made.framing = framing;
    made.inverted = inverted;
    return made;
}

UartReceiver receiver(int baud, UartFraming framing = {}, double phase = 0.0) {
    UartReceiver made;
    made.baud = baud;
    made.framing = framing;
    made.phase = phase;
    return made;
}

const std::vector<std::uint8_t> kFrames = {0xFF, 0x01, 0x00, 0x07, 0x00, 0x05, 0x0D,
                                           0xFF, 0x01, 0x00, 0x02, 0x3F, 0x00, 0x42};

struct SameSpeedCase {
    double clockError;
    double phase;
};

TEST(UartModel, AtItsOwnSpeedTheReceiverGetsEveryByteWhateverItsPhaseAndASmallClockError) {
    const SameSpeedCase cases[] = {{0.0, 0.0}, {0.0, 0.5}, {0.02, 0.3}, {-0.02, 0.9}, {0.03, 0.0}};
    for (const int baud : {1200, 4800, 115200}) {
        for (const SameSpeedCase& c : cases) {
            UartSignal::Sender with = sender(baud);
            with.clockError = c.clockError;
            UartSignal signal(with);
            signal.idle(0.001);
            signal.send(kFrames);
            signal.idle(0.01);
            signal.send(kFrames.data(), 3);
            const auto received = receive(signal, receiver(baud, {}, c.phase));
            std::vector<std::uint8_t> bytes;
            for (const UartCharacter& character : received) {
                EXPECT_EQ(character.flag, Flag::None);
                bytes.push_back(character.byte);
            }
            std::vector<std::uint8_t> expected = kFrames;
            expected.insert(expected.end(), kFrames.begin(), kFrames.begin() + 3);
            EXPECT_EQ(bytes, expected) << baud << " " << c.clockError << " " << c.phase;
        }
    }
}

// Receivers of other makes: 8 samples a bit read once, a sample point off
// the middle, a clock of their own. Within what a UART tolerates they read
// every byte; a clock 4 % slow that reads late in the bit misreads.
struct VariantCase {
    int samplesPerBit;
    double samplePoint;
    bool majorityOfThree;
    double clockError;
    bool readsAll;
};

TEST(UartModel, ReceiversOfOtherMakesReadTheirOwnSpeedWithinTheTolerance) {
    const VariantCase cases[] = {
        {8, 0.375, false, 0.0, true},   {8, 0.625, false, 0.04, true},   {16, 0.375, true, 0.04, true},
        {16, 0.625, true, -0.02, true}, {8, 0.625, false, -0.04, false}, {16, 0.625, true, -0.06, false},
    };
    for (const VariantCase& c : cases) {
        UartSignal signal(sender(4800));
        signal.idle(0.001);
        signal.send(kFrames);
        signal.idle(0.01);
        UartReceiver made = receiver(4800, {}, 0.4);
        made.samplesPerBit = c.samplesPerBit;
        made.samplePoint = c.samplePoint;
        made.majorityOfThree = c.majorityOfThree;
        made.clockError = c.clockError;
        std::vector<std::uint8_t> bytes;
        bool errors = false;
        for (const UartCharacter& character : receive(signal, made)) {
            bytes.push_back(character.byte);
            errors = errors || character.flag != Flag::None;
        }
        EXPECT_EQ(bytes == kFrames && !errors, c.readsAll)
            << c.samplesPerBit << " samples, read at " << c.samplePoint << ", clock " << c.clockError << ": "
            << text(receive(signal, made));
    }
}

struct Case {
    const char* name;
    UartSignal::Sender sender;
    UartReceiver receiver;
    std::vector<std::uint8_t> bytes;
    std::string received;
};

TEST(UartModel, WhatAReceiverDeliversForOtherSpeedsWiresAndFraming) {
    const UartFraming even{8, 'E', 1};
    const UartFraming odd{8, 'O', 1};
    const Case cases[] = {
        // Each sent bit lasts two received bits: 0x0F reads as 0xFE, and its
        // low data bits start a second character.
        {"half the speed", sender(2400), receiver(4800), {0x0F}, "FE 80"},
        // Nine low bits at half speed cover a whole received character.
        {"half the speed, a long low run", sender(2400), receiver(4800), {0xF0}, "00/break"},
        // Twice the speed: the start bit is over before the receiver's
        // middle sample, so the receiver finds no start at all.
        {"twice the speed, all ones", sender(9600), receiver(4800), {0xFF}, ""},
        // Swapped wires at the same speed: the idle level reads low (a
        // break) and every bit is inverted.
        {"swapped wires, idle", sender(4800, {}, true), receiver(4800), {}, "00/break"},
        {"parity bit read as the stop bit's place",
         sender(4800),
         receiver(4800, even),
         {0x00, 0x00},
         "00/frame"},
        {"wrong parity", sender(4800, even), receiver(4800, odd), {0x01}, "01/parity"},
        {"right parity", sender(4800, even), receiver(4800, even), {0x01, 0x03}, "01 03"},
    };
    for (const Case& c : cases) {
        UartSignal signal(c.sender);
        signal.send(c.bytes);
        signal.idle(0.01);
        const auto received = receive(signal, c.receiver);
        if (c.bytes.size() == 2 && c.received == "00/frame") {
            // Only the first character is defined by the framing alone.
            ASSERT_FALSE(received.empty()) << c.name;
            EXPECT_EQ(text({received.front()}), c.received) << c.name;
        } else {
            EXPECT_EQ(text(received), c.received) << c.name;
        }
    }
}

// A spike one sample wide in the middle of a bit is outvoted by the other
// two middle samples.
TEST(UartModel, EachBitIsTheMajorityOfItsMiddleThreeSamples) {
    const double bit = 1.0 / 4800;
    const double sample = bit / 16;
    // 0x00 by hand: start and eight data bits low, the stop bit high, with a
    // high spike on the middle sample (the 8th) of data bit 2.
    UartSignal high(sender(4800));
    high.hold(3 * bit + 7.5 * sample);
    high.idle(sample);
    high.hold(6 * bit - 8.5 * sample);
    high.idle(0.01);
    EXPECT_EQ(text(receive(high, receiver(4800))), "00");
    // 0xFF with a low spike on the middle sample of data bit 5.
    UartSignal low(sender(4800));
    low.hold(bit);
    low.idle(5 * bit + 7.5 * sample);
    low.hold(sample);
    low.idle(0.01);
    EXPECT_EQ(text(receive(low, receiver(4800))), "FF");
    // Two of the three middle samples decide.
    UartSignal wide(sender(4800));
    wide.hold(3 * bit + 6.5 * sample);
    wide.idle(2 * sample);
    wide.hold(6 * bit - 8.5 * sample);
    wide.idle(0.01);
    EXPECT_EQ(text(receive(wide, receiver(4800))), "04");
}

TEST(UartModel, ALineHeldLowIsOneBreakAndTheReceiverWaitsForItToEnd) {
    UartSignal signal(sender(4800));
    signal.send({0x41});
    signal.hold(0.02);  // ten character times
    signal.idle(0.001);
    signal.send({0x42});
    const auto received = receive(signal, receiver(4800, {}, 0.25));
    EXPECT_EQ(received, chars({{0x41, Flag::None}, {0x00, Flag::Break}, {0x42, Flag::None}}));
    ASSERT_EQ(received.size(), 3U);
    EXPECT_LT(received[0].time, received[1].time);
    EXPECT_GT(received[2].time, 0.02);
}

}  // namespace
}  // namespace zelvo::tools
