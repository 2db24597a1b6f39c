// Telnet's framing as the RFC 2217 line reads it: data apart from commands,
// however the bytes are cut into reads.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "telnet/framing.hpp"

namespace zelvo::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using line::telnet::Event;

// Events written as text for compact comparison: "DO 44", "SB 44 65 00".
std::string describe(const Event& event) {
    // The text keeps only what the tables compare. A subnegotiation becomes its option and then
    // each body byte in decimal, so option 0x2C with body 0x65 reads "SB 44 101".
    std::string text;
    if (event.kind == Event::Kind::Subnegotiation) {
        text = "SB " + std::to_string(event.option);
        for (const std::uint8_t byte : event.body) text += " " + std::to_string(byte);
        return text;
    }
    // Whatever is not WILL, WONT or DO falls through to DONT, so an unknown verb would show up
    // under that name.
    const char* verb = event.verb == line::telnet::kWill   ? "WILL"
                       : event.verb == line::telnet::kWont ? "WONT"
                       : event.verb == line::telnet::kDo   ? "DO"
                                                           : "DONT";
    return std::string(verb) + " " + std::to_string(event.option);
}

// Data and events are compared as two separate lists, so a row says nothing about how the two
// interleave.
struct ReaderCase {
    const char* what;
    Bytes input;
    Bytes data;
    std::vector<std::string> events;
};

// In the subnegotiation row the body's FF FF gives the single byte 255, and the FF F0 after it
// ends the body. A reader that paired those bytes differently would lose the end and swallow the
// 0x08.
const ReaderCase kReaderCases[] = {
    {"plain data", {0x01, 0x02, 0x0D, 0x00, 0x0A}, {0x01, 0x02, 0x0D, 0x00, 0x0A}, {}},
    {"doubled 0xFF is one data byte", {0xFF, 0xFF, 0x01, 0xFF, 0xFF}, {0xFF, 0x01, 0xFF}, {}},
    {"options between data",
     {0x01, 0xFF, 0xFD, 0x2C, 0x02, 0xFF, 0xFB, 0x00, 0xFF, 0xFE, 0x01, 0xFF, 0xFC, 0x03},
     {0x01, 0x02},
     {"DO 44", "WILL 0", "DONT 1", "WONT 3"}},
    {"subnegotiation with a doubled 0xFF inside",
     {0x07, 0xFF, 0xFA, 0x2C, 0x65, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xF0, 0x08},
     {0x07, 0x08},
     {"SB 44 101 0 0 255"}},
    {"other commands dropped", {0xFF, 0xF1, 0x05, 0xFF, 0xF9, 0x06}, {0x05, 0x06}, {}},
    {"a broken subnegotiation end goes back to data", {0xFF, 0xFA, 0x2C, 0x01, 0xFF, 0x09, 0x0A}, {0x0A}, {}},
};

class TelnetReaderTable : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(TelnetReaderTable, SeparatesDataFromCommandsAtEveryCut) {
    const ReaderCase& c = GetParam();
    // Whole, and cut in two at every place: a command split between two
    // reads comes out the same.
    for (std::size_t cut = 0; cut <= c.input.size(); ++cut) {
        // A new reader for each cut, because a half-read command stays in the reader between feeds
        // and must not leak into the next round.
        line::telnet::Reader reader;
        Bytes data;
        std::vector<Event> events;
        // At cut 0 this feed is empty, and at the last cut the second one is, so zero-length reads
        // are covered too. Both feeds add to the same two vectors.
        reader.feed(c.input.data(), cut, data, events);
        reader.feed(c.input.data() + cut, c.input.size() - cut, data, events);
        EXPECT_EQ(data, c.data) << c.what << ", cut at " << cut;
        std::vector<std::string> described;
        for (const Event& event : events) described.push_back(describe(event));
        EXPECT_EQ(described, c.events) << c.what << ", cut at " << cut;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TelnetReaderTable, ::testing::ValuesIn(kReaderCases));

TEST(Telnet, DoublesEvery0xFFInData) {
    const Bytes data{0xFF, 0x01, 0xFF, 0xFF, 0x00};
    Bytes out{0x42};
    // The output starts with 0x42 to show that escaping appends and does not clear. Five input
    // bytes, three of them 0xFF, become eight.
    line::telnet::appendEscaped(out, data.data(), data.size());
    EXPECT_EQ(out, (Bytes{0x42, 0xFF, 0xFF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}));
}

}  // namespace
}  // namespace zelvo::test
