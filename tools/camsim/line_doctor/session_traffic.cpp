/*
 * Makes up random camera control traffic and plays it onto a simulated UART signal. sessionTraffic
 * draws each frame's camera, command and preceding pause from the caller's generator, advancing
 * its state; putOnLine then turns that list into idle time and bytes, in list order. The pause
 * travels with its frame, so the two functions share nothing but the list.
 */
#include "session_traffic.hpp"

#include "pelco_decoder.hpp"

namespace zelvo::camsim {

namespace {

// Both ends are inclusive, and low must not exceed high.
int uniform(std::mt19937& random, int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
}

}  // namespace

std::vector<TrafficFrame> sessionTraffic(std::mt19937& random, int count) {
    // A few cameras, some more used than others.
    std::vector<int> addresses;
    const int cameras = uniform(random, 1, 4);
    // Draws may repeat an address, which then gets a larger share of the frames.
    for (int i = 0; i < cameras; ++i) addresses.push_back(uniform(random, 1, 32));
    std::vector<TrafficFrame> frames;
    while (static_cast<int>(frames.size()) < count) {
        const int address = addresses[static_cast<std::size_t>(uniform(random, 0, cameras - 1))];
        // One draw sets both the pause and the command, and the two ranges overlap on purpose of
        // neither bound: 52 gives a move after a long pause.
        const int kind = uniform(random, 0, 99);
        TrafficFrame next;
        // Held keys repeat a move every few tens of milliseconds; new
        // commands come after an operator's pause.
        next.gapBefore = kind < 50 ? uniform(random, 20, 120) / 1000.0 : uniform(random, 100, 900) / 1000.0;
        tools::PelcoBytes bytes;
        if (kind < 55) {
            const int pan = uniform(random, 0, 2);
            const int tilt = uniform(random, 0, 2);
            const int zoom = uniform(random, 0, 5);
            // The directions use separate bits, so they combine: pan 1, tilt 2 and zoom 4 give
            // 0x02 | 0x10 = 0x12. Zoom values 3 to 5 mean no zoom; with pan and tilt also 0, the
            // frame equals a stop.
            const int command2 = (pan == 1   ? 0x02
                                  : pan == 2 ? 0x04
                                             : 0) |
                                 (tilt == 1   ? 0x08
                                  : tilt == 2 ? 0x10
                                              : 0) |
                                 (zoom == 1   ? 0x20
                                  : zoom == 2 ? 0x40
                                              : 0);
            bytes = tools::pelcoFrame(address, 0, command2, pan != 0 ? uniform(random, 0, 63) : 0,
                                      tilt != 0 ? uniform(random, 0, 63) : 0);
        } else if (kind < 80) {
            bytes = tools::pelcoFrame(address, 0, 0, 0, 0);  // stop
        } else if (kind < 88) {
            bytes = tools::pelcoFrame(address, 0, 0x07, 0, uniform(random, 1, 64));  // go to preset
        } else if (kind < 92) {
            bytes = tools::pelcoFrame(address, 0, 0x03, 0, uniform(random, 1, 64));  // set preset
        } else if (kind < 96) {
            const int lens = uniform(random, 0, 3);
            // Exactly one bit is set: 1, 2 or 4 in the second argument, or 0x80 in the third.
            bytes = tools::pelcoFrame(address,
                                      lens == 0   ? 1
                                      : lens == 1 ? 2
                                      : lens == 2 ? 4
                                                  : 0,
                                      lens == 3 ? 0x80 : 0, 0, 0);
        } else {
            bytes = tools::pelcoFrame(address, 0, uniform(random, 0, 1) != 0 ? 0x09 : 0x0B, 0,
                                      uniform(random, 1, 4));
        }
        next.bytes.assign(bytes.begin(), bytes.end());
        frames.push_back(std::move(next));
    }
    return frames;
}

void putOnLine(tools::UartSignal& signal, const std::vector<TrafficFrame>& frames) {
    for (const TrafficFrame& frame : frames) {
        // Gaps are in seconds, and the first frame has one too.
        signal.idle(frame.gapBefore);
        signal.send(frame.bytes);
    }
    signal.idle(0.01);
}

}  // namespace zelvo::camsim
