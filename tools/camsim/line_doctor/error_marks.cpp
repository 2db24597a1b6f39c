/*
 * Converts between received characters with error flags and the marked byte stream, in both
 * directions. The reader keeps its place within a mark in state_, so a mark may be split across
 * calls to feed.
 */
#include "error_marks.hpp"

namespace zelvo::camsim {

using tools::UartCharacter;

void ErrorMarkReader::feed(std::uint8_t byte, double time, std::vector<UartCharacter>& out) {
    switch (state_) {
        case State::Plain:
            if (byte == 0xFF) {
                state_ = State::AfterFF;
            } else {
                out.push_back({byte, UartCharacter::Flag::None, time});
            }
            return;
        case State::AfterFF:
            if (byte == 0x00) {
                state_ = State::AfterMark;
                return;
            }
            // FF FF is one data FF; a lone FF before another byte (a port
            // that does not mark) is taken as it came.
            out.push_back({0xFF, UartCharacter::Flag::None, time});
            // The state has to be Plain before the byte is fed again, or the call would land in
            // this case once more. FF 41 thus gives two characters, FF and 41.
            state_ = State::Plain;
            if (byte != 0xFF) feed(byte, time, out);
            return;
        case State::AfterMark:
            out.push_back(
                {byte, byte == 0 ? UartCharacter::Flag::Break : UartCharacter::Flag::FramingError, time});
            state_ = State::Plain;
            return;
    }
}

// A parity error is written like a framing error, so reading it back gives FramingError. A flagged
// FF becomes FF 00 FF; only an unflagged one is doubled.
std::vector<std::uint8_t> markErrors(const std::vector<UartCharacter>& characters) {
    std::vector<std::uint8_t> bytes;
    for (const UartCharacter& character : characters) {
        if (character.flag != UartCharacter::Flag::None) {
            bytes.push_back(0xFF);
            bytes.push_back(0x00);
            bytes.push_back(character.flag == UartCharacter::Flag::Break ? 0x00 : character.byte);
        } else {
            bytes.push_back(character.byte);
            if (character.byte == 0xFF) bytes.push_back(0xFF);
        }
    }
    return bytes;
}

}  // namespace zelvo::camsim
