/*
 * Keeps the test's end of a terminal pair and gathers what comes out of it. Waiting and draining
 * both append to one buffer, which nothing here empties, and frames are cut from that buffer's
 * start.
 */
#include "pseudo_terminal.hpp"

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>

#include "child_process.hpp"
#include "driver_output.hpp"
#include "pelco_decoder.hpp"

namespace zelvo::test {

PseudoTerminal::PseudoTerminal() {
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) == 0) {
        device = name;
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    }
}

PseudoTerminal::~PseudoTerminal() {
    hangUp();
    if (slave >= 0) ::close(slave);
}

bool PseudoTerminal::send(const std::string& bytes) const {
    return ::write(master, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

bool PseudoTerminal::waitForBytes(std::size_t count, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    // Bytes from earlier reads count too. Reading in turns of 20 ms lets the deadline be checked
    // in between.
    while (received.size() < count && std::chrono::steady_clock::now() < until) {
        if (readAvailable(master, received, 20) < 0) break;
    }
    return received.size() >= count;
}

void PseudoTerminal::drain(int quietMs) {
    while (master >= 0 && readAvailable(master, received, quietMs) > 0) {
    }
}

std::vector<std::string> PseudoTerminal::frames() const {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < received.size(); at += tools::kPelcoFrameSize) {
        // The last piece may be short: 16 bytes give frames of 7, 7 and 2.
        const std::size_t count = std::min(tools::kPelcoFrameSize, received.size() - at);
        out.push_back(
            tools::frameText(reinterpret_cast<const std::uint8_t*>(received.data() + at), count).line());
    }
    return out;
}

void PseudoTerminal::hangUp() {
    if (master >= 0) ::close(master);
    // With -1 here a second call, such as the destructor's, closes nothing, and drain ends at
    // once.
    master = -1;
}

}  // namespace zelvo::test
