// How the operator learns the panel's address: the URL with the token in
// its fragment on standard output, and, on a bind other than loopback, a
// QR code of it per address a phone on site may reach, with a warning.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace zelvo::panel {

// The URL a browser opens: the token in the fragment, never sent.
std::string panelUrl(const std::string& host, int port, const std::string& token);

// The machine's own addresses other than loopback, IPv4 and IPv6.
std::vector<std::string> interfaceAddresses();

// A QR code of text in block characters for a terminal, with its quiet
// zone; empty when none can be made.
std::string terminalQrCode(const std::string& text);

// The URLs the panel prints: the first for this machine itself, then, on a
// bind other than loopback, one per address a phone on site may reach
// (interfaces: the machine's addresses, for a wildcard bind).
struct PanelUrls {
    std::string local;
    std::vector<std::string> onSite;
};
PanelUrls panelUrls(const std::string& boundHost, int port, const std::string& token,
                    const std::vector<std::string>& interfaces);

// The URLs for this machine's own addresses.
PanelUrls machineUrls(const std::string& boundHost, int port, const std::string& token);

// Prints the URLs (and their QR codes), with a warning off loopback.
void announce(const std::string& boundHost, int port, const PanelUrls& urls, std::FILE* out, std::FILE* err);

}  // namespace zelvo::panel
