// Fuzzes event names and values: at most one frame, a report only for a
// corrected address, and the address always within 1 to 127 afterwards.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zelvo;
    // Name and value are split at the first NUL; each ends at the next.
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t split = bytes.find('\0');
    const std::string name = bytes.substr(0, split);
    const std::string value = split == std::string::npos ? std::string() : bytes.substr(split + 1);

    fuzz::CheckedHost host;
    host.expectedAddress = 50;
    ZelvoHandle handle = zelvodll_init(&host, 0, "<parameter name='address'>50</parameter>",
                                       &fuzz::checkFrame, &fuzz::checkReport);
    fuzz::require(handle != nullptr, "init gives an instance");

    zelvodll_handleEvent(handle, name.c_str(), value.c_str());
    fuzz::require(host.frames <= 1, "an event sends at most one frame");
    const bool isAddress = std::strcmp(name.c_str(), "address") == 0;
    const bool isButton =
        name.size() == 4 && name.compare(0, 3, "AUX") == 0 && name[3] >= '1' && name[3] <= '4';
    fuzz::require(host.frames == 0 || isButton, "only a button event sends a frame");
    fuzz::require(host.reports == 0 || isAddress, "only an address event reports");
    if (host.reports > 0) {
        fuzz::require(host.lastReportName == name.c_str(), "the report passes the host's own name pointer");
    }

    // Whatever the event, the next frame shows the address the instance holds.
    if (isAddress) {
        host.expectedAddress = fuzz::addressAfterEvent(host, 0, value.c_str());
    }
    zelvodll_movePtz(handle, 0, 0, 0);
    zelvodll_release(handle);
    return 0;
}
