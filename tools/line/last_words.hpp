// What a device server said before it closed or reset the connection (ser2net
// with another client on its port: "Port already in use"), for the message
// of the lost line, and the one wording of that message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "telnet/framing.hpp"

namespace zelvo::line::net {

class LastWords {
public:
    // The peer speaks Telnet: its commands are no part of what it said.
    void speaksTelnet() { telnet_ = true; }

    // Everything received, in order; only the last few hundred bytes are kept.
    void hear(const std::uint8_t* bytes, std::size_t count);

    // The text the peer ended with, after any line data, its spaces and
    // line ends folded; empty when it said nothing to read.
    std::string words() const;

private:
    bool telnet_ = false;
    telnet::Reader reader_;
    std::string heard_;
};

// Why the line is lost when the peer closed or reset the connection: one
// wording whichever call noticed it, with the peer's words where it gave any.
std::string peerLeft(const std::string& words);

// Why the line is lost on another failure of the socket.
std::string socketFailed(const std::string& why, const std::string& words);

}  // namespace zelvo::line::net
