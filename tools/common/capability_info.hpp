// Reads what a host needs from a driver's capability document: the preset
// range, the declared support for pan/tilt/zoom and the lens, the
// parameters with their defaults, the buttons and the line.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelvo::tools {

struct CapabilityInfo {
    struct Parameter {
        std::string name;
        std::string defaultValue;
    };
    struct Button {
        std::string id;
        std::string label;
        std::string icon;
        std::string pos;  // "x,y" as written
        int x = 0;        // pos read as numbers; 0 where it does not read
        int y = 0;
        bool checked = false;
    };
    // "1-255" as written, and its bounds when it reads as two numbers.
    std::string presetRange;
    std::optional<std::pair<int, int>> presetBounds;
    // The supports element's attributes in document order: ptz, focus, iris.
    std::vector<std::pair<std::string, std::string>> supports;
    std::vector<Parameter> parameters;
    std::vector<Button> buttons;
    std::string lineType;
    std::string lineSettings;
    // Set when the document is not well-formed XML; the rest is then empty.
    std::string error;

    // The value of a supports attribute, or "" when it is not declared.
    std::string support(const std::string& name) const;
};

CapabilityInfo readCapabilities(const std::string& document);

}  // namespace zelvo::tools
