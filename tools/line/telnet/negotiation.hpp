// Telnet option negotiation (RFC 854, with RFC 1143's states without the
// queue): offers what this side wants, agrees to what it supports, refuses
// the rest, and answers each change of state once, so that two peers never
// loop.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace zelvo::line::telnet {

enum class OptionState { No, Asked, Yes };

struct OptionWanted {
    std::uint8_t option;
    bool ours;    // this side offers it (WILL)
    bool theirs;  // this side asks the peer for it (DO)
};

class Negotiation {
public:
    explicit Negotiation(std::initializer_list<OptionWanted> wanted);

    // The offers and requests to send first, in the order given.
    std::vector<std::uint8_t> offers();

    // Answers a WILL, WONT, DO or DONT from the peer (appended to replies).
    void answer(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& replies);

    OptionState ours(std::uint8_t option) const { return ours_[option]; }
    OptionState theirs(std::uint8_t option) const { return theirs_[option]; }

private:
    std::vector<OptionWanted> wanted_;
    std::array<bool, 256> oursSupported_{};
    std::array<bool, 256> theirsSupported_{};
    std::array<OptionState, 256> ours_{};
    std::array<OptionState, 256> theirs_{};
};

}  // namespace zelvo::line::telnet
