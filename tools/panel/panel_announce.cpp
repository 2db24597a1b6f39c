/*
 * Works out which URLs reach the panel and prints them, with terminal QR codes for the ones usable
 * from other devices. machineUrls gathers the interface addresses when the bind is a wildcard and
 * leaves the choice to panelUrls, which does no system calls of its own. announce then takes the
 * finished PanelUrls and writes URLs and codes to one stream and the warning to the other.
 */
#include "panel_announce.hpp"

#include <qrcodegen.hpp>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#if defined(_WIN32)
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
// clang-format on
#else
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#endif

namespace zelvo::panel {

namespace {

// Compares the text of a numeric address; names are not resolved.
bool isLoopback(const std::string& host) { return host.rfind("127.", 0) == 0 || host == "::1"; }
bool isAnyAddress(const std::string& host) { return host == "0.0.0.0" || host == "::"; }

// A colon marks an IPv6 address, which needs brackets in a URL to keep its colons apart from the
// one before the port: ::1 becomes [::1].
std::string bracketed(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// The address text of one socket address, or "" for loopback and link-local
// ones (a phone cannot open those).
std::string shownAddress(const sockaddr* address) {
    // Longer than the longest IPv6 text, and zeroed so that a failed conversion gives an empty
    // string, which interfaceAddresses drops.
    char text[64] = {};
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    } else if (address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        if (IN6_IS_ADDR_LINKLOCAL(&v6->sin6_addr) || IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr)) return {};
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    } else {
        return {};
    }
    const std::string shown = text;
    return isLoopback(shown) || shown.rfind("169.254.", 0) == 0 ? std::string() : shown;
}

}  // namespace

std::string panelUrl(const std::string& host, int port, const std::string& token) {
    return "http://" + bracketed(host) + ":" + std::to_string(port) + "/#token=" + token;
}

std::vector<std::string> interfaceAddresses() {
    std::vector<std::string> found;
    // An interface entry may come without an address, hence the null test. Duplicates are dropped
    // and the system's order is kept.
    auto add = [&](const sockaddr* address) {
        const std::string shown = address != nullptr ? shownAddress(address) : std::string();
        if (!shown.empty() && std::find(found.begin(), found.end(), shown) == found.end())
            found.push_back(shown);
    };
#if defined(_WIN32)
    ULONG size = 16 * 1024;
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[size]);
    // The adapter list and all it points to lie inside buffer, so there is nothing else to free.
    // If the call fails, no address is added.
    auto* adapters = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get());
    if (GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST, nullptr, adapters,
                             &size) == NO_ERROR) {
        for (auto* adapter = adapters; adapter != nullptr; adapter = adapter->Next) {
            if (adapter->OperStatus != IfOperStatusUp) continue;
            for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr; unicast = unicast->Next) {
                add(unicast->Address.lpSockaddr);
            }
        }
    }
#else
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* each = list; each != nullptr; each = each->ifa_next) {
            if ((each->ifa_flags & IFF_UP) != 0) add(each->ifa_addr);
        }
        // add has copied each address into a string by now, so the list can go.
        freeifaddrs(list);
    }
#endif
    return found;
}

std::string terminalQrCode(const std::string& text) {
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    try {
        // Low error correction gives the smallest symbol, which helps it fit in a terminal.
        const auto code = qrcodegen::QrCode::encodeBinary(bytes, qrcodegen::QrCode::Ecc::LOW);
        const int width = code.getSize();
        constexpr int kQuiet = 2;
        // getModule is light outside the symbol, as the quiet zone is.
        auto dark = [&](int x, int y) { return code.getModule(x, y); };
        // Two rows of modules per line of text, light on dark terminals too:
        // the light modules are drawn, the dark ones left blank.
        std::string shown;
        // A symbol's width is odd, so the last text line has only an upper row. At width 21, y
        // runs from -2 to 22: 25 rows in 13 lines.
        for (int y = -kQuiet; y < width + kQuiet; y += 2) {
            for (int x = -kQuiet; x < width + kQuiet; ++x) {
                const bool top = !dark(x, y);
                // Keeps the lower half of that last line blank: at width 21, y + 1 is 23, just
                // past the quiet zone.
                const bool bottom = !dark(x, y + 1) && y + 1 < width + kQuiet;
                shown += top && bottom ? "\u2588" : top ? "\u2580" : bottom ? "\u2584" : " ";
            }
            shown += "\n";
        }
        return shown;
    } catch (const std::length_error&) {
        return {};  // too long for any QR code
    }
}

PanelUrls panelUrls(const std::string& boundHost, int port, const std::string& token,
                    const std::vector<std::string>& interfaces) {
    PanelUrls urls;
    // The first line names this machine's own address for it; tests and
    // scripts read that one.
    const std::string local = isAnyAddress(boundHost) ? (boundHost == "::" ? "::1" : "127.0.0.1") : boundHost;
    urls.local = panelUrl(local, port, token);
    if (isLoopback(boundHost)) return urls;
    // A bind to one specific address is listed both as the local URL and as the on-site one, since
    // the same address serves both.
    if (!isAnyAddress(boundHost)) {
        urls.onSite.push_back(panelUrl(boundHost, port, token));
        return urls;
    }
    for (const std::string& address : interfaces) {
        const bool v6 = address.find(':') != std::string::npos;
        if ((boundHost == "::") == v6 && !isLoopback(address))
            urls.onSite.push_back(panelUrl(address, port, token));
    }
    return urls;
}

PanelUrls machineUrls(const std::string& boundHost, int port, const std::string& token) {
    // The system is asked for addresses only on a wildcard bind, the one case where panelUrls
    // reads them.
    return panelUrls(boundHost, port, token,
                     isAnyAddress(boundHost) ? interfaceAddresses() : std::vector<std::string>{});
}

void announce(const std::string& boundHost, int port, const PanelUrls& urls, std::FILE* out, std::FILE* err) {
    // Stays the first line on out, since scripts read it from there; the warning goes to err and
    // cannot get in between.
    std::fprintf(out, "panel: %s\n", urls.local.c_str());
    if (!isLoopback(boundHost)) {
        std::fprintf(
            err,
            "zelvo-host: warning: the panel listens on %s port %d, not only on this machine. It is plain "
            "HTTP: anyone on the network path can read the token, and the URL and its QR code carry the "
            "token: whoever has them can move the cameras.\n",
            boundHost.c_str(), port);
        for (const std::string& url : urls.onSite) {
            // If no QR code can be made, its text is empty and the URL still stands alone.
            std::fprintf(out, "panel on site: %s\n%s", url.c_str(), terminalQrCode(url).c_str());
        }
    }
    // Output to a pipe or file is buffered, so without the flush a waiting reader might not see
    // the URL while the panel runs.
    std::fflush(out);
    std::fflush(err);
}

}  // namespace zelvo::panel
