// The Telnet framing a serial device server's RFC 2217 mode speaks: data
// with 0xFF doubled, option negotiation and subnegotiations in between.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zelvo::line::telnet {

constexpr std::uint8_t kIac = 255;
constexpr std::uint8_t kDont = 254;
constexpr std::uint8_t kDo = 253;
constexpr std::uint8_t kWont = 252;
constexpr std::uint8_t kWill = 251;
constexpr std::uint8_t kSb = 250;
constexpr std::uint8_t kSe = 240;

constexpr std::uint8_t kBinary = 0;
constexpr std::uint8_t kSuppressGoAhead = 3;
constexpr std::uint8_t kComPort = 44;

// Appends data as Telnet carries it: each 0xFF doubled.
void appendEscaped(std::vector<std::uint8_t>& out, const std::uint8_t* data, std::size_t count);

struct Event {
    enum class Kind { Option, Subnegotiation };
    Kind kind = Kind::Option;
    std::uint8_t verb = 0;           // kWill, kWont, kDo or kDont, for an option
    std::uint8_t option = 0;         // the option it is about
    std::vector<std::uint8_t> body;  // after the option, for a subnegotiation
};

// Splits what a Telnet peer sends into the data and the commands between
// it; a command cut between two reads is completed by the next feed.
// Commands other than options and subnegotiations (NOP, GA, ...) are
// dropped.
class Reader {
public:
    void feed(const std::uint8_t* bytes, std::size_t count, std::vector<std::uint8_t>& data,
              std::vector<Event>& events);

private:
    enum class State { Data, Command, Option, Sub, SubCommand };
    State state_ = State::Data;
    std::uint8_t verb_ = 0;
    std::vector<std::uint8_t> sub_;
};

}  // namespace zelvo::line::telnet
