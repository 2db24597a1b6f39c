// Reads a byte stream in which the port marks what it received with errors
// as Linux does with PARMRK (and the Windows line writes it from the error
// counts): a byte with a framing or parity error as FF 00 X, a break as
// FF 00 00, and a data byte FF doubled as FF FF.
#pragma once

#include <cstdint>
#include <vector>

#include "uart_model.hpp"

namespace zelvo::camsim {

class ErrorMarkReader {
public:
    // Appends the characters the bytes complete, each with its flag.
    void feed(std::uint8_t byte, double time, std::vector<tools::UartCharacter>& out);

private:
    enum class State { Plain, AfterFF, AfterMark };
    State state_ = State::Plain;
};

// The marked form of characters, as such a port delivers them.
std::vector<std::uint8_t> markErrors(const std::vector<tools::UartCharacter>& characters);

}  // namespace zelvo::camsim
