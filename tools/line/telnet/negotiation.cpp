/*
 * Tracks two independent states per option code, one for this side and one for the peer. The
 * constructor records what is supported, offers() marks what it requests as Asked, and answer()
 * moves the states as the peer's verbs arrive. Both methods only build bytes; the caller sends
 * them. Offers come first, because Asked is what lets an agreement pass as an answer instead of
 * drawing another reply.
 */
#include "negotiation.hpp"

#include "framing.hpp"

namespace zelvo::line::telnet {

Negotiation::Negotiation(std::initializer_list<OptionWanted> wanted) : wanted_(wanted) {
    for (const OptionWanted& option : wanted_) {
        // Unlisted options stay false and get refused; for an option listed twice, the last entry
        // wins.
        oursSupported_[option.option] = option.ours;
        theirsSupported_[option.option] = option.theirs;
    }
}

std::vector<std::uint8_t> Negotiation::offers() {
    std::vector<std::uint8_t> out;
    for (const OptionWanted& option : wanted_) {
        if (option.ours) {
            out.insert(out.end(), {kIac, kWill, option.option});
            ours_[option.option] = OptionState::Asked;
        }
        if (option.theirs) {
            out.insert(out.end(), {kIac, kDo, option.option});
            theirs_[option.option] = OptionState::Asked;
        }
    }
    return out;
}

void Negotiation::answer(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& replies) {
    // DO and DONT concern this side's options, WILL and WONT the peer's. A reply uses the other
    // pair: DO is answered with WILL or WONT.
    const bool aboutOurs = verb == kDo || verb == kDont;
    const bool supported = aboutOurs ? oursSupported_[option] : theirsSupported_[option];
    OptionState& state = aboutOurs ? ours_[option] : theirs_[option];
    const bool enable = verb == kDo || verb == kWill;
    const std::uint8_t yes = aboutOurs ? kWill : kDo;
    const std::uint8_t no = aboutOurs ? kWont : kDont;
    if (enable) {
        if (!supported) {
            replies.insert(replies.end(), {kIac, no, option});
        } else if (state == OptionState::No) {
            replies.insert(replies.end(), {kIac, yes, option});
            state = OptionState::Yes;
        } else {
            // A repeated WILL or DO while already Yes also lands here and gets no reply.
            state = OptionState::Yes;  // the answer to our own offer
        }
    } else if (state != OptionState::No) {
        // Switched off after agreement: said back once; a refusal of our
        // offer needs no answer.
        if (state == OptionState::Yes) replies.insert(replies.end(), {kIac, no, option});
        state = OptionState::No;
    }
}

}  // namespace zelvo::line::telnet
