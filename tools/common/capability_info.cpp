#include "capability_info.hpp"

#include <string_view>

namespace zelvo::host {

namespace {

// The text between <tag ...> and </tag>, starting the search at from.
std::string elementText(const std::string& document, std::string_view tag, std::size_t from = 0) {
    const std::string open = "<" + std::string(tag);
    std::size_t at = document.find(open, from);
    while (at != std::string::npos) {
        const char next = at + open.size() < document.size() ? document[at + open.size()] : '\0';
        if (next == '>' || next == ' ') {
            break;
        }
        at = document.find(open, at + 1);
    }
    if (at == std::string::npos) {
        return {};
    }
    const std::size_t start = document.find('>', at);
    const std::size_t end = document.find("</" + std::string(tag) + ">", start);
    if (start == std::string::npos || end == std::string::npos) {
        return {};
    }
    return document.substr(start + 1, end - start - 1);
}

// The value of name='...' (or "...") inside one start tag.
std::string attribute(std::string_view tag, std::string_view name) {
    const std::string key = " " + std::string(name) + "=";
    const std::size_t at = tag.find(key);
    if (at == std::string_view::npos || at + key.size() >= tag.size()) {
        return {};
    }
    const char quote = tag[at + key.size()];
    const std::size_t start = at + key.size() + 1;
    const std::size_t end = tag.find(quote, start);
    if (end == std::string_view::npos) {
        return {};
    }
    return std::string(tag.substr(start, end - start));
}

// Calls visit(startTag, offsetAfterStartTag) for every <tag ...> in the document.
template <typename Visit>
void eachStartTag(const std::string& document, std::string_view tag, Visit visit) {
    const std::string open = "<" + std::string(tag) + " ";
    for (std::size_t at = document.find(open); at != std::string::npos; at = document.find(open, at + 1)) {
        const std::size_t end = document.find('>', at);
        if (end == std::string::npos) {
            return;
        }
        visit(std::string_view(document).substr(at, end - at + 1), end + 1);
    }
}

}  // namespace

CapabilityInfo readCapabilities(const std::string& document) {
    CapabilityInfo info;
    info.presetRange = elementText(document, "presetRange");
    eachStartTag(document, "parameter", [&](std::string_view tag, std::size_t after) {
        const std::size_t close = document.find("</parameter>", after);
        info.parameters.push_back({attribute(tag, "name"),
                                   close == std::string::npos ? "" : document.substr(after, close - after)});
    });
    eachStartTag(document, "element", [&](std::string_view tag, std::size_t) {
        if (attribute(tag, "type") == "button") {
            info.buttons.push_back({attribute(tag, "id"), attribute(tag, "label")});
        }
    });
    const std::string line = elementText(document, "interface");
    info.lineType = elementText(line, "type");
    info.lineSettings = elementText(line, "settings");
    return info;
}

}  // namespace zelvo::host
