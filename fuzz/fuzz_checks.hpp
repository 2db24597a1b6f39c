// What every fuzz target checks of what the driver hands back: each frame
// is whole and correct for the instance that sent it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "zelvodll.h"

namespace zelvo::fuzz {

// A host context that checks each frame as it arrives.
struct CheckedHost {
    std::uint8_t expectedAddress = 1;  // low 8 bits of the address the instance should hold
    int frames = 0;
    int reports = 0;
    const char* lastReportName = nullptr;
    char lastReport[16] = {};
};

[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

inline void require(bool condition, const char* what) {
    if (!condition) fail(what);
}

inline std::int32_t checkFrame(void* context, const std::uint8_t* data, std::int32_t length) {
    auto* host = static_cast<CheckedHost*>(context);
    require(length == 7, "a frame is 7 bytes");
    require(data[0] == 0xFF, "a frame starts with the sync byte");
    require(data[1] == host->expectedAddress, "a frame carries the instance's address");
    std::uint8_t sum = 0;
    for (int i = 1; i <= 5; ++i) sum = static_cast<std::uint8_t>(sum + data[i]);
    require(data[6] == sum, "the checksum is the sum of bytes 1 to 5");
    ++host->frames;
    return 0;
}

inline std::int32_t checkReport(void* context, const char* name, const char* value) {
    auto* host = static_cast<CheckedHost*>(context);
    require(name != nullptr && value != nullptr, "a report has a name and a value");
    int n = 0;
    while (value[n] != '\0' && n < 15) {
        host->lastReport[n] = value[n];
        ++n;
    }
    host->lastReport[n] = '\0';
    host->lastReportName = name;
    ++host->reports;
    return 0;
}

// The address an address event leaves the instance at: the reported
// correction if the event made one, else the value as given. Either way it
// must lie within 1 to 127.
inline std::uint8_t addressAfterEvent(const CheckedHost& host, int reportsBefore, const char* value) {
    const int address = host.reports > reportsBefore ? std::atoi(host.lastReport) : std::atoi(value);
    require(address >= 1 && address <= 127, "an address event leaves the address in 1 to 127");
    return static_cast<std::uint8_t>(address);
}

}  // namespace zelvo::fuzz
