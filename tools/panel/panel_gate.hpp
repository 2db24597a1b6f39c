// The panel's gate: whether one request may go on, from its method, path,
// Host, Origin and token alone. No sockets, no state: the transport asks,
// the gate answers with a status and a fixed reason.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo::panel {

enum class Route { Page, Script, Style, PageData, Action, Socket };

// The headers that decide, each as often as the request carried it.
struct GateRequest {
    std::string_view method;
    std::string_view target;  // path and query as sent
    std::vector<std::string_view> host;
    std::vector<std::string_view> origin;
    std::vector<std::string_view> authorization;
    std::vector<std::string_view> protocols;  // Sec-WebSocket-Protocol
    bool upgrade = false;                     // a WebSocket upgrade
};

struct GateSetup {
    // The Host values this connection may name, each "NAME:PORT" (the name
    // without regard to case): the address the connection came in on, and
    // localhost when that address is loopback.
    std::vector<std::string> hosts;
    std::string token;
};

struct Admission {
    int status = 200;  // 200: go on to route
    std::string reason;
    Route route = Route::Page;
    bool authenticated = false;  // the full token was presented
    bool helloNeeded = false;    // a socket that will send its token first
    std::string allow;           // the method a 405 names
};

// The subprotocol a page names, and the prefix its token entry carries.
constexpr std::string_view kSocketProtocol = "zelvo-panel";
constexpr std::string_view kTokenProtocolPrefix = "token.";

Admission admit(const GateRequest& request, const GateSetup& setup);

// Compares every byte of the real token whatever the given one is.
bool sameToken(std::string_view given, std::string_view real);

bool validUtf8(std::string_view text);

// "application/json", any case, with or without parameters.
bool isJsonType(std::string_view contentType);

}  // namespace zelvo::panel
