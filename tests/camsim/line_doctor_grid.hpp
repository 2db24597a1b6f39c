// The grid that measures the line doctor: camera lines at every standard
// speed, on swapped wires, damaged and noisy, read by receivers the
// simulator does not control (test_receiver.hpp: 8 or 16 samples a bit,
// read anywhere from 0.35 to 0.65 of a bit, clocks up to 3.5 % apart, error
// bytes marked, as 00, as their value or dropped) and fed to the
// simulator's line monitor as a port at 2400, 4800 or 9600 baud hands them
// over, each character as it comes or in reads 16 ms apart (a USB
// adapter's latency timer); the doctor's words taken back apart and judged.
// Shared by the grid's tests and the table in the documentation.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "line_monitor.hpp"
#include "pelco_decoder.hpp"
#include "test_receiver.hpp"

namespace zelvo::camsim::grid {

using Fit = LineDoctor::Fit;
using Kind = Fit::Kind;
using test::TestDelivery;

constexpr int kPorts[] = {2400, 4800, 9600};
// A USB adapter's latency timer: what it has received, every 16 ms.
constexpr double kUsbReads = 0.016;

// A host's traffic, made for these tests alone: a few cameras, moves,
// stops, presets and lens commands with an operator's pauses.
struct TestFrame {
    double gap;
    tools::PelcoBytes bytes;
};

inline std::vector<TestFrame> testTraffic(std::mt19937& random, int count) {
    const auto pick = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    const int first = pick(1, 16);
    const int cameras = pick(1, 3);
    std::vector<TestFrame> frames;
    for (int i = 0; i < count; ++i) {
        TestFrame frame;
        frame.gap = pick(0, 3) == 0 ? pick(200, 800) / 1000.0 : pick(30, 90) / 1000.0;
        const int address = first + pick(0, cameras - 1);
        const int what = pick(0, 9);
        int command1 = 0;
        int command2 = 0;
        int data1 = 0;
        int data2 = 0;
        if (what < 5) {
            command2 = (pick(0, 1) != 0 ? 0x02 : 0x04) | (pick(0, 2) == 0 ? 0x08 : 0);
            data1 = pick(1, 63);
            data2 = (command2 & 0x08) != 0 ? pick(1, 63) : 0;
        } else if (what < 7) {
            // a stop
        } else if (what < 8) {
            command2 = pick(0, 1) != 0 ? 0x07 : 0x03;
            data2 = pick(1, 40);
        } else {
            command2 = pick(0, 1) != 0 ? 0x20 : 0x40;
        }
        frame.bytes = tools::pelcoFrame(address, command1, command2, data1, data2);
        frames.push_back(frame);
    }
    return frames;
}

// What is on the line.
struct LineCase {
    const char* name;
    Fit truth;
    int senderBaud = 0;  // 0: random levels
    bool swapped = false;
    double flip = 0;      // the share of bits the line turns over
    bool pelcoP = false;  // the host speaks the other protocol (pelco_p_test.cpp)
};

// A frame of the other protocol with the same fields: A0, the address
// counted from 0, the four command bytes, AF, the XOR of the seven.
inline std::vector<std::uint8_t> asPelcoP(const tools::PelcoBytes& d) {
    std::vector<std::uint8_t> p = {0xA0, static_cast<std::uint8_t>(d[1] - 1), d[2], d[3], d[4], d[5], 0xAF};
    std::uint8_t sum = 0;
    for (const std::uint8_t byte : p) sum = static_cast<std::uint8_t>(sum ^ byte);
    p.push_back(sum);
    return p;
}

struct Receiver {
    int samplesPerBit;
    int sampleAt;
    bool majority;
};

struct Conditions {
    Receiver receiver;
    double clockError;  // the sender's clock against the receiver's
    TestDelivery delivery;
    int port = 4800;
    // The port hands over what it has received in reads this many seconds
    // apart; 0: each character as it comes.
    double readEvery = 0;
};

inline test::TestLine lineFor(const LineCase& c, int port, double clockError, std::mt19937& random) {
    test::TestLine line(c.swapped);
    if (c.senderBaud == 0) {
        std::uniform_real_distribution<double> bits(0.2, 3.0);
        line.idle(0.05);
        for (int i = 0; i < 400; ++i) {
            line.hold(false, bits(random) / port);
            line.hold(true, bits(random) / port);
        }
        line.idle(0.05);
        return line;
    }
    const double bitTime = 1.0 / (c.senderBaud * (1.0 + clockError));
    for (const TestFrame& frame : testTraffic(random, 40)) {
        line.idle(frame.gap);
        const std::vector<std::uint8_t> bytes =
            c.pelcoP ? asPelcoP(frame.bytes)
                     : std::vector<std::uint8_t>(frame.bytes.begin(), frame.bytes.end());
        for (const std::uint8_t byte : bytes) line.character(byte, bitTime, c.flip, random);
    }
    line.idle(0.05);
    return line;
}

// The doctor's words taken back apart: the causes it names, and whether sure.
struct Named {
    std::set<std::pair<int, int>> fits;  // (kind, baud)
    bool sure = false;
};

inline std::pair<int, int> key(const Fit& fit) { return {static_cast<int>(fit.kind), fit.baud}; }

inline std::vector<Fit> parseCause(const std::string& part, int port) {
    if (part.rfind("noise", 0) == 0) return {{Kind::Noise, 0}};
    if (part.rfind("no fit", 0) == 0) return {{Kind::NoFit, 0}};
    if (part == "frames on swapped A/B wires") return {{Kind::SwappedWires, port}};
    const bool swapped = part.find("swapped A/B wires") != std::string::npos;
    const Kind kind = swapped ? Kind::SwappedWires : Kind::Speed;
    int a = 0;
    int b = 0;
    if (std::sscanf(part.c_str(), "frames sent at %d or %d baud", &a, &b) == 2) return {{kind, a}, {kind, b}};
    if (part.find("on straight or swapped A/B wires") != std::string::npos &&
        std::sscanf(part.c_str(), "frames sent at %d baud", &a) == 1)
        return {{Kind::Speed, a}, {Kind::SwappedWires, a}};
    if (std::sscanf(part.c_str(), "frames sent at %d baud", &a) == 1) return {{kind, a}};
    return {};
}

inline Named parse(const std::string& text, int port) {
    Named named;
    const std::string prefix = "line doctor: ";
    std::string head = text.substr(prefix.size());
    for (const std::string relation : {"now told apart: ", "earlier statement withdrawn: "}) {
        if (head.rfind(relation, 0) == 0) head = head.substr(relation.size());
    }
    head = head.substr(0, std::min(head.find(" ("), head.find(';')));
    const std::size_t orAt = head.find(", or ");
    for (const std::string& part :
         orAt == std::string::npos ? std::vector<std::string>{head}
                                   : std::vector<std::string>{head.substr(0, orAt), head.substr(orAt + 5)}) {
        for (const Fit& fit : parseCause(part, port)) named.fits.insert(key(fit));
    }
    named.sure = text.find("best guess") == std::string::npos;
    return named;
}

// What the doctor said on one case under one set of conditions, in order.
inline std::vector<std::string> diagnoses(const LineCase& c, const Conditions& conditions,
                                          std::uint32_t seed) {
    std::mt19937 random(seed);
    const test::TestLine line = lineFor(c, conditions.port, conditions.clockError, random);
    const double readEvery = conditions.readEvery;
    test::TestReceiverSetup setup;
    setup.baud = conditions.port;
    setup.samplesPerBit = conditions.receiver.samplesPerBit;
    setup.sampleAt = conditions.receiver.sampleAt;
    setup.majority = conditions.receiver.majority;
    setup.phase = std::uniform_real_distribution<double>(0.0, 1.0)(random);
    const bool marks = conditions.delivery == TestDelivery::Marks;
    LineMonitor monitor({1}, conditions.port, {}, marks, marks);
    std::vector<CameraBus::Event> events;
    std::vector<std::uint8_t> read;
    double readAt = 0;
    const auto handOver = [&] {
        monitor.quiet(readAt, events);
        monitor.feed(read.data(), read.size(), readAt, events);
        read.clear();
    };
    for (const test::TestCharacter& received : test::testReceive(line, setup)) {
        const double at = readEvery > 0 ? std::ceil(received.time / readEvery) * readEvery : received.time;
        if (!read.empty() && at != readAt) handOver();
        readAt = at;
        const std::vector<std::uint8_t> bytes = test::delivered(received, conditions.delivery);
        read.insert(read.end(), bytes.begin(), bytes.end());
    }
    if (!read.empty()) handOver();
    monitor.end(CameraBus::End::InputEnded, events);
    std::vector<std::string> said;
    for (const CameraBus::Event& event : events) {
        if (event.kind == CameraBus::Event::Kind::Diagnosis) said.push_back(event.line);
    }
    return said;
}

// The doctor's sure diagnoses for one case under one set of conditions.
inline std::vector<std::string> sureDiagnoses(const LineCase& c, const Conditions& conditions,
                                              std::uint32_t seed) {
    std::vector<std::string> sure;
    for (const std::string& text : diagnoses(c, conditions, seed)) {
        if (parse(text, conditions.port).sure) sure.push_back(text);
    }
    return sure;
}

inline std::vector<LineCase> lineCases(int port) {
    std::vector<LineCase> cases;
    for (const bool swapped : {false, true}) {
        for (const int speed : kStandardSpeeds) {
            if (speed == port && !swapped) continue;
            LineCase c;
            c.name = swapped ? "swapped" : "straight";
            c.truth = {swapped ? Kind::SwappedWires : Kind::Speed, speed};
            c.senderBaud = speed;
            c.swapped = swapped;
            cases.push_back(c);
        }
    }
    cases.push_back({"random levels", {Kind::Noise, 0}});
    cases.push_back({"5 % of bits turned over", {Kind::Noise, 0}, port, false, 0.05});
    cases.push_back({"1 % of bits turned over", {Kind::Noise, 0}, port, false, 0.01});
    return cases;
}

// The pairs of causes that these receivers make alike, as at a 4800-baud
// port (speeds scaled to a port's: 9600 at 4800 is 19200 at 9600; a pair
// scaled to a speed no line has is none): the only ones the doctor may name
// together.
inline std::pair<int, int> speed(int baud) { return {static_cast<int>(Kind::Speed), baud}; }
inline std::pair<int, int> swapped(int baud) { return {static_cast<int>(Kind::SwappedWires), baud}; }
inline const std::set<std::set<std::pair<int, int>>> kAlikeAt4800 = {
    {speed(1200), swapped(1200)},      {speed(2400), swapped(2400)},   {speed(9600), speed(19200)},
    {speed(19200), speed(57600)},      {speed(19200), swapped(19200)}, {swapped(19200), swapped(38400)},
    {swapped(19200), swapped(115200)},
};

inline std::set<std::set<std::pair<int, int>>> alikeAt(int port) {
    std::set<std::set<std::pair<int, int>>> pairs;
    for (const auto& pair : kAlikeAt4800) {
        std::set<std::pair<int, int>> scaled;
        for (const auto& [kind, baud] : pair) {
            const int at = static_cast<int>(static_cast<long long>(baud) * port / 4800);
            // A pair with a speed no line has (28800 at a 2400-baud port) is none.
            if (std::find(kStandardSpeeds.begin(), kStandardSpeeds.end(), at) != kStandardSpeeds.end())
                scaled.insert({kind, at});
        }
        if (scaled.size() == 2) pairs.insert(scaled);
    }
    return pairs;
}

inline bool readsItsOwnSpeed(const Conditions& conditions) {
    std::mt19937 random(1);
    test::TestLine line(false);
    const std::vector<TestFrame> frames = testTraffic(random, 20);
    for (const TestFrame& frame : frames) {
        line.idle(0.002);
        for (const std::uint8_t byte : frame.bytes)
            line.character(byte, 1.0 / (conditions.port * (1.0 + conditions.clockError)), 0, random);
    }
    line.idle(0.01);
    test::TestReceiverSetup setup;
    setup.baud = conditions.port;
    setup.samplesPerBit = conditions.receiver.samplesPerBit;
    setup.sampleAt = conditions.receiver.sampleAt;
    setup.majority = conditions.receiver.majority;
    std::vector<std::uint8_t> sent;
    for (const TestFrame& frame : frames) sent.insert(sent.end(), frame.bytes.begin(), frame.bytes.end());
    std::vector<std::uint8_t> read;
    for (const test::TestCharacter& received : test::testReceive(line, setup)) {
        if (received.framingError) return false;
        read.push_back(received.byte);
    }
    return read == sent;
}

inline std::vector<Conditions> conditionsGrid(bool full) {
    std::vector<Receiver> receivers;
    for (int at = 6; at <= 10; ++at) receivers.push_back({16, at, true});  // 0.375 to 0.625
    for (int at = 3; at <= 5; ++at) receivers.push_back({8, at, false});
    std::vector<Conditions> grid;
    for (const int port : kPorts) {
        for (const double readEvery : {0.0, kUsbReads}) {
            for (const Receiver& receiver : receivers) {
                for (const double clock : {-0.035, -0.025, 0.0, 0.025, 0.035}) {
                    for (const TestDelivery delivery :
                         {TestDelivery::Marks, TestDelivery::Zero, TestDelivery::Value, TestDelivery::Drop}) {
                        grid.push_back({receiver, clock, delivery, port, readEvery});
                    }
                }
            }
        }
    }
    // A receiver that cannot read frames at its own speed (its clock and
    // sample point together put the stop bit's reading half a bit late) is
    // no port's: left out.
    std::vector<Conditions> working;
    for (const Conditions& conditions : grid) {
        if (readsItsOwnSpeed(conditions)) working.push_back(conditions);
    }
    grid = working;
    if (full) return grid;
    // Every seventh, which still takes in each port, receiver, clock,
    // delivery and way of reading.
    std::vector<Conditions> some;
    for (std::size_t i = 0; i < grid.size(); i += 7) some.push_back(grid[i]);
    return some;
}

// What the doctor's sure words on one case come to.
enum class Outcome { Unsure, Right, Pair, Wrong };

inline bool inAlikePair(const Fit& truth, int port) {
    const auto pairs = alikeAt(port);
    return std::any_of(pairs.begin(), pairs.end(),
                       [&](const auto& pair) { return pair.count(key(truth)) != 0; });
}

// Wrong: any sure diagnosis that misses the truth, or names a pair not
// listed as alike. Right: all sure ones name the truth alone, or (where
// the truth is in a listed pair) with its partner; Pair: a listed pair
// named for a truth that is in none.
inline Outcome judge(const Fit& truth, int port, const std::vector<std::string>& said,
                     std::string& wrongText) {
    if (said.empty()) return Outcome::Unsure;
    bool paired = false;
    const auto alike = alikeAt(port);
    for (const std::string& text : said) {
        const Named named = parse(text, port);
        const bool names = named.fits.count(key(truth)) != 0;
        const bool allowedPair = named.fits.size() == 2 && alike.count(named.fits) != 0;
        if (!names || named.fits.size() > 2 || (named.fits.size() == 2 && !allowedPair)) {
            wrongText = text;
            return Outcome::Wrong;
        }
        paired = paired || named.fits.size() == 2;
    }
    return paired && !inAlikePair(truth, port) ? Outcome::Pair : Outcome::Right;
}

inline std::string describe(const LineCase& c, const Conditions& conditions) {
    return std::string(c.name) + " " + std::to_string(c.senderBaud) + " into " +
           std::to_string(conditions.port) +
           (conditions.readEvery > 0
                ? " in reads " + std::to_string(static_cast<int>(conditions.readEvery * 1000)) + " ms apart"
                : "") +
           " (" + std::to_string(conditions.receiver.samplesPerBit) + " samples a bit, read at the " +
           std::to_string(conditions.receiver.sampleAt) + "th, clock " +
           std::to_string(conditions.clockError * 100) + " %, delivery " +
           std::to_string(static_cast<int>(conditions.delivery)) + ")";
}

}  // namespace zelvo::camsim::grid
