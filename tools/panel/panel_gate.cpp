/*
 * Decides whether one HTTP request may go on, and to which route. admit runs its checks in a fixed
 * order: header counts, encoding, Host, Origin, path, method, and last the token; the first one
 * that fails returns through refuse with its status. Later checks lean on earlier ones, so the
 * order matters. Nothing is kept between calls, and a 200 alone does not mean the token was seen:
 * the caller must also read authenticated and helloNeeded.
 */
#include "panel_gate.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace zelvo::panel {

namespace {

// Cuts spaces and tabs from both ends. The result is a view into the same characters, so it lives
// no longer than they do.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The sizes are compared first because std::equal reads as many characters from b as a has.
bool sameNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The casts matter: std::tolower is undefined for a negative char other than EOF,
               // which a byte above 0x7F can be.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The route stays at its default, Page, in a refusal, so it means nothing unless the status is
// 200.
Admission refuse(int status, std::string reason) {
    Admission admission;
    admission.status = status;
    admission.reason = std::move(reason);
    return admission;
}

struct RouteEntry {
    std::string_view path;
    std::string_view method;
    Route route;
    bool tokenNeeded;
};

// Paths match exactly and case counts. tokenNeeded also decides two other things in admit: whether
// HEAD may stand in for GET and whether a query string is refused.
constexpr RouteEntry kRoutes[] = {
    {"/", "GET", Route::Page, false},
    {"/panel.js", "GET", Route::Script, false},
    {"/panel.css", "GET", Route::Style, false},
    {"/api/page", "GET", Route::PageData, true},
    {"/api/action", "POST", Route::Action, true},
    {"/api/socket", "GET", Route::Socket, true},
};

// The token of "Bearer T", or nothing.
std::optional<std::string_view> bearer(std::string_view header) {
    header = trim(header);
    constexpr std::string_view scheme = "Bearer ";
    // The header is already trimmed, so "Bearer " with no token has shrunk to six characters and
    // fails the length test. A token returned from here is therefore never empty.
    if (header.size() <= scheme.size() || !sameNoCase(header.substr(0, scheme.size()), scheme)) {
        return std::nullopt;
    }
    return trim(header.substr(scheme.size()));
}

}  // namespace

// Differences are gathered with OR and there is no early return, so the number of rounds depends
// on the real token alone. An empty real token matches nothing, not even an empty given one.
bool sameToken(std::string_view given, std::string_view real) {
    unsigned difference = given.size() == real.size() ? 0U : 1U;
    for (std::size_t i = 0; i < real.size(); ++i) {
        const auto mine = static_cast<unsigned char>(real[i]);
        const auto theirs = static_cast<unsigned char>(i < given.size() ? given[i] : 0);
        difference |= static_cast<unsigned>(mine ^ theirs);
    }
    return difference == 0 && !real.empty();
}

// Walks the text one character at a time: the lead byte gives the length and the first bits, and
// each following byte adds six more. C3 A9 starts with 3, then (3 << 6) | 0x29 gives 0xE9.
bool validUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1FU;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0FU;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07U;
        } else {
            return false;
        }
        // Must come before the loop below, which would otherwise read past the end of a text cut
        // off in mid-character.
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3FU);
        }
        // Indexed by length: the smallest code that needs that many bytes. C0 80 decodes to 0,
        // below 0x80, and is refused as an overlong form; surrogates and codes above 0x10FFFF fail
        // too.
        constexpr std::uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kShortest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

bool isJsonType(std::string_view contentType) {
    // Without a semicolon find gives npos, and substr then takes the whole text.
    const std::size_t semicolon = contentType.find(';');
    return sameNoCase(trim(contentType.substr(0, semicolon)), "application/json");
}

Admission admit(const GateRequest& request, const GateSetup& setup) {
    // These counts come first because front() is called on host below, and front() on an empty
    // vector is undefined.
    if (request.host.size() != 1 || request.origin.size() > 1 || request.authorization.size() > 1) {
        return refuse(400, "one Host header, at most one Origin and one Authorization");
    }
    const std::string_view host = request.host.front();
    if (!validUtf8(host) || !validUtf8(request.target)) return refuse(400, "malformed request");
    // A host name is compared without regard to case, as DNS does.
    if (std::none_of(setup.hosts.begin(), setup.hosts.end(),
                     [&](const std::string& ours) { return sameNoCase(ours, host); })) {
        return refuse(403, "the Host header does not name this panel's address and port");
    }
    if (!request.origin.empty() && !sameNoCase(request.origin.front(), "http://" + std::string(host))) {
        return refuse(403, "requests from another site are refused");
    }
    const std::string_view target = request.target;
    const std::size_t question = target.find('?');
    const std::string_view path = target.substr(0, question);
    const RouteEntry* found = nullptr;
    for (const RouteEntry& entry : kRoutes) {
        if (entry.path == path) found = &entry;
    }
    if (found == nullptr) return refuse(404, "nothing is served at this path");
    // HEAD counts as GET only where no token is needed; on /api/page it gets a 405 that names GET.
    const std::string_view method = request.method == "HEAD" && !found->tokenNeeded ? "GET" : request.method;
    if (method != found->method) {
        Admission admission = refuse(405, "this path takes another method");
        admission.allow = found->method;
        return admission;
    }
    Admission admission;
    admission.route = found->route;
    if (!found->tokenNeeded) return admission;
    // Reached only by token routes, so "/?x=1" still serves the page, while even a bare "?" after
    // /api/page is refused.
    if (question != std::string_view::npos) {
        return refuse(400, "the panel takes no query string: the token goes in the Authorization header");
    }
    if (found->route == Route::Socket) {
        if (!request.upgrade) return refuse(400, "the socket needs a WebSocket upgrade");
        bool named = false;
        std::optional<std::string_view> token;
        // The entries may be spread over several headers or joined by commas in one: "zelvo-panel,
        // token.abc" sets named and gives the token "abc". If there are several token entries, the
        // last one counts.
        for (std::string_view header : request.protocols) {
            while (!header.empty()) {
                const std::size_t comma = header.find(',');
                const std::string_view entry = trim(header.substr(0, comma));
                if (entry == kSocketProtocol) {
                    named = true;
                } else if (entry.substr(0, kTokenProtocolPrefix.size()) == kTokenProtocolPrefix) {
                    token = entry.substr(kTokenProtocolPrefix.size());
                }
                // The npos case has to be caught: npos + 1 wraps to 0, and the loop would read the
                // same header forever.
                header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
            }
        }
        if (!named) return refuse(400, "the socket speaks the zelvo-panel subprotocol only");
        if (!token && !request.authorization.empty()) token = bearer(request.authorization.front());
        if (!token) {
            // The status stays 200 with authenticated false; the caller has to hold the socket to
            // its hello before treating it as admitted.
            admission.helloNeeded = true;
            return admission;
        }
        if (!sameToken(*token, setup.token)) return refuse(403, "wrong token");
        admission.authenticated = true;
        return admission;
    }
    if (request.authorization.empty()) {
        return refuse(401, "the panel's token is missing: open the URL that zelvo-host printed");
    }
    const auto token = bearer(request.authorization.front());
    // A missing header was a 401 above; a header that is not a Bearer token, or holds the wrong
    // one, is a 403.
    if (!token || !sameToken(*token, setup.token)) return refuse(403, "wrong token");
    admission.authenticated = true;
    return admission;
}

}  // namespace zelvo::panel
