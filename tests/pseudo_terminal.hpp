// A pseudo-terminal standing in for the line to the cameras: the tool under
// test opens the device by its name; the test keeps the far end, where it
// writes what the line brings and reads what reaches it. POSIX only.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace zelvo::test {

struct PseudoTerminal {
    int master = -1;  // the far end, the test's
    int slave = -1;   // the device's own end, kept open so the line stays up
    std::string device;
    std::string received;  // every byte read from the far end so far

    // Neither end is inherited by a child: closing master hangs the line up.
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // Writes bytes at the far end, as a peer on the line would.
    bool send(const std::string& bytes) const;
    // Reads until count bytes in all have arrived or the time runs out.
    bool waitForBytes(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Reads what arrives until the line is quiet for quietMs.
    void drain(int quietMs = 200);
    std::vector<std::uint8_t> bytes() const { return {received.begin(), received.end()}; }
    // Each 7-byte frame received, as the bench host prints a frame.
    std::vector<std::string> frames() const;
    // Closes the far end: the tool's side of the line hangs up.
    void hangUp();
};

}  // namespace zelvo::test
