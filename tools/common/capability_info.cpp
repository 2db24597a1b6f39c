/*
 * Parses a driver's XML capability document with pugixml and copies out what a host uses as plain
 * strings and numbers. Only a failed parse sets error and returns early. An absent element or
 * attribute reads as an empty string, so a well-formed document without a caps element gives an
 * empty result and no error.
 */
#include "capability_info.hpp"

#include <pugixml.hpp>

#include "number_text.hpp"

namespace zelvo::tools {

namespace {

// "a<sep>b" as two 32-bit numbers.
std::optional<std::pair<int, int>> numberPair(const std::string& text, char separator) {
    // Splits at the first separator, so "1-255" gives 1 and 255; both halves must read as numbers
    // or there is no pair.
    const std::size_t at = text.find(separator);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    const auto first = tools::parseInt32(text.substr(0, at));
    const auto second = tools::parseInt32(text.substr(at + 1));
    if (!first || !second) {
        return std::nullopt;
    }
    return std::pair<int, int>{*first, *second};
}

}  // namespace

std::string CapabilityInfo::support(const std::string& name) const {
    // The first attribute of that name wins; one declared with an empty value looks the same as
    // one not declared.
    for (const auto& [attribute, value] : supports) {
        if (attribute == name) {
            return value;
        }
    }
    return {};
}

CapabilityInfo readCapabilities(const std::string& document) {
    CapabilityInfo info;
    pugi::xml_document xml;
    const pugi::xml_parse_result parsed = xml.load_buffer(document.data(), document.size());
    if (!parsed) {
        info.error = std::string(parsed.description()) + " at offset " + std::to_string(parsed.offset);
        return info;
    }
    const pugi::xml_node caps = xml.child("caps");

    info.presetRange = caps.child("presetRange").text().as_string();
    info.presetBounds = numberPair(info.presetRange, '-');
    for (const pugi::xml_attribute attribute : caps.child("supports").attributes()) {
        info.supports.emplace_back(attribute.name(), attribute.value());
    }
    for (const pugi::xml_node parameter : caps.children("parameter")) {
        info.parameters.push_back({parameter.attribute("name").value(), parameter.text().as_string()});
    }
    for (const pugi::xml_node element : caps.children("element")) {
        // For a missing attribute value() gives "", not null, which string_view needs.
        if (std::string_view(element.attribute("type").value()) != "button") {
            continue;
        }
        CapabilityInfo::Button button;
        button.id = element.attribute("id").value();
        button.label = element.attribute("label").value();
        button.icon = element.attribute("icon").value();
        button.pos = element.attribute("pos").value();
        // Both are set or neither: "10,20" gives x 10 and y 20, other text leaves both at 0.
        if (const auto position = numberPair(button.pos, ',')) {
            button.x = position->first;
            button.y = position->second;
        }
        // Read as a number, so a missing attribute counts as 0, not checked.
        button.checked = element.attribute("checked").as_int() != 0;
        info.buttons.push_back(std::move(button));
    }
    const pugi::xml_node line = caps.child("interface");
    info.lineType = line.child("type").text().as_string();
    info.lineSettings = line.child("settings").text().as_string();
    return info;
}

}  // namespace zelvo::tools
