/*
 * Encodes and decodes Telnet's byte stream. Outgoing bytes need only 0xFF doubled; incoming bytes
 * pass one at a time through a state machine that puts plain bytes in data and finished commands
 * in events. State, verb and gathered subnegotiation live in the Reader, so a command may be cut
 * at any byte, and each stream needs its own Reader. Data and events go to separate lists, so
 * their order relative to each other is not kept.
 */
#include "framing.hpp"

namespace zelvo::line::telnet {

// 01 FF 02 goes out as 01 FF FF 02. data must not point into out, whose storage may move as it
// grows.
void appendEscaped(std::vector<std::uint8_t>& out, const std::uint8_t* data, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(data[i]);
        if (data[i] == kIac) {
            out.push_back(kIac);
        }
    }
}

void Reader::feed(const std::uint8_t* bytes, std::size_t count, std::vector<std::uint8_t>& data,
                  std::vector<Event>& events) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t byte = bytes[i];
        switch (state_) {
            case State::Data:
                if (byte == kIac) {
                    state_ = State::Command;
                } else {
                    data.push_back(byte);
                }
                break;
            case State::Command:
                if (byte == kIac) {
                    data.push_back(kIac);
                    state_ = State::Data;
                } else if (byte == kWill || byte == kWont || byte == kDo || byte == kDont) {
                    verb_ = byte;
                    state_ = State::Option;
                } else if (byte == kSb) {
                    // Cleared at the start, so leftovers of an abandoned subnegotiation cannot
                    // leak into this one.
                    sub_.clear();
                    state_ = State::Sub;
                } else {
                    state_ = State::Data;
                }
                break;
            case State::Option:
                events.push_back({Event::Kind::Option, verb_, byte, {}});
                state_ = State::Data;
                break;
            case State::Sub:
                if (byte == kIac) {
                    state_ = State::SubCommand;
                } else {
                    sub_.push_back(byte);
                }
                break;
            case State::SubCommand:
                if (byte == kIac) {
                    sub_.push_back(kIac);
                    state_ = State::Sub;
                } else if (byte == kSe) {
                    // An empty subnegotiation has no option byte to read, so it reports nothing.
                    // FF FA 2C 01 FF F0 gives option 44 with body 01.
                    if (!sub_.empty()) {
                        events.push_back({Event::Kind::Subnegotiation, 0, sub_[0],
                                          std::vector<std::uint8_t>(sub_.begin() + 1, sub_.end())});
                    }
                    state_ = State::Data;
                } else {
                    // Not a valid end: drop what was gathered and go on as data.
                    state_ = State::Data;
                }
                break;
        }
    }
}

}  // namespace zelvo::line::telnet
